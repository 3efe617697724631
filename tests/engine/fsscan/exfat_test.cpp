// The exFAT walk: entry-set parsing and stray entries, names, the directory tree with
// its depth, loop and size bounds, cancellation per directory, timestamps, geometry.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using namespace sorvel::test;

// An exFAT volume at byte 0 with one-cluster directories placed by hand.
struct ExfatTree {
  Image img;
  ExfatLayout v;
  explicit ExfatTree(const ExfatGeometry& g = {}) : v(exfat_boot(img, 0, g)) {}
  void dir(std::uint32_t c, const std::vector<Entry>& entries) {
    exfat_fat_set(img, v, c, 0xFFFFFFFF);
    put_entries(img, v.cl_off(c), entries);
  }
  void root(const std::vector<Entry>& entries) { dir(v.g.root_cluster, entries); }
};

QuickScanResult scan(const Image& img, const QuickScanOptions& opts = {}) {
  RawDevice dev = memory_device(img);
  return quick_scan(dev, opts);
}

std::vector<Entry> one(const Entry& e) { return {e}; }

// ---- entry sets ----

// A file as a root set lists it; the offset as a cluster number, resolved in the test.
struct Listed {
  std::string name;
  std::string ext;
  std::uint64_t cluster;
  std::uint64_t size;
  bool deleted;
  std::optional<std::string> date;
  RecoveryState state = RecoveryState::intact;
};

struct SetCase {
  const char* name;
  std::vector<Entry> root;
  std::vector<Listed> expected;
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class ExfatSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(ExfatSets, RootEntriesGiveTheseFiles) {
  ExfatTree t;
  t.root(GetParam().root);
  const auto [fs, files, cancelled, volumes] = scan(t.img);
  EXPECT_EQ(fs, FsKind::exfat);
  std::vector<FoundFile> expected;
  for (const Listed& l : GetParam().expected) {
    const std::uint64_t at = t.v.cl_off(l.cluster);
    // One cluster per file, or one run (a deleted file on a volume without a bitmap, a
    // NoFatChain one), cut where the volume ends.
    const std::uint64_t run = std::min(l.size, t.v.volume_end() - at);
    expected.push_back({l.name, l.ext, at, l.size, l.deleted, l.date, "", {{at, run}}, l.state, 0});
  }
  EXPECT_EQ(files, expected);
}

constexpr const char* kDate = "2019-08-17 12:28";

std::vector<Entry> sec_count_overrun() {
  // sec_count 5 with only one name entry: the set still spans six entries, so the next
  // set begins after them.
  std::vector<Entry> set = exfat_set({.name = "short.txt", .first_cluster = 5, .size = 7, .sec_count = 5});
  set.resize(6);
  return set + exfat_set({.name = "next.txt", .first_cluster = 6, .size = 8});
}

std::vector<Entry> secondary_between_names() {
  // A vendor extension entry (0xE0) between the stream and the name is passed over.
  std::vector<Entry> set = exfat_set({.name = "vendor.bin", .first_cluster = 5, .size = 3, .sec_count = 3});
  set.insert(set.begin() + 2, raw_entry(0xE0));
  return set;
}

std::vector<Entry> name_with_lone_surrogate() {
  std::vector<Entry> set = exfat_set({.name = "aXb.txt", .first_cluster = 5, .size = 1, .name_len = 6});
  set[2][4] = 0x00;  // 'X' becomes U+D800
  set[2][5] = 0xD8;
  return set;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ExfatSets,
    ::testing::Values(
        SetCase{"live_set", exfat_set({.name = "Photo.JPG", .first_cluster = 5, .size = 1000}),
                {{"Photo.JPG", "jpg", 5, 1000, false, kDate}}},
        SetCase{"deleted_set", exfat_set({.name = "Photo.JPG", .first_cluster = 5, .size = 1000, .deleted = true}),
                {{"Photo.JPG", "jpg", 5, 1000, true, kDate}}},
        // The deleted flag comes from the file entry alone.
        SetCase{"live_file_with_deleted_secondaries",
                [] {
                  auto s = exfat_set({.name = "mix.txt", .first_cluster = 5, .size = 4});
                  s[1][0] = 0x40;
                  s[2][0] = 0x41;
                  return s;
                }(),
                {{"mix.txt", "txt", 5, 4, false, kDate}}},
        SetCase{"long_name_over_three_entries",
                exfat_set({.name = "A holiday photo with a long name.jpeg", .first_cluster = 9, .size = 5}),
                {{"A holiday photo with a long name.jpeg", "jpeg", 9, 5, false, kDate}}},
        SetCase{"unicode_name", exfat_set({.name = "Ταξίδι ΚΕΙΜΕΝΟΣ.ΚΕΙΜΕΝΟΣ", .first_cluster = 5, .size = 5}),
                {{"Ταξίδι ΚΕΙΜΕΝΟΣ.ΚΕΙΜΕΝΟΣ", "κειμενος", 5, 5, false, kDate}}},
        // name_len counts code points: a surrogate pair is one.
        SetCase{"astral_name", exfat_set({.name = "😀😀.png", .first_cluster = 5, .size = 5, .name_len = 6}),
                {{"😀😀.png", "png", 5, 5, false, kDate}}},
        SetCase{"unpaired_surrogate_dropped", name_with_lone_surrogate(), {{"ab.txt", "txt", 5, 1, false, kDate}}},
        SetCase{"name_len_cuts", exfat_set({.name = "hello.txt", .first_cluster = 5, .size = 5, .name_len = 5}),
                {{"hello", "", 5, 5, false, kDate}}},
        SetCase{"name_len_0_falls_back", exfat_set({.name = "hello.txt", .first_cluster = 12, .size = 5, .name_len = 0}),
                {{"file_12", "", 12, 5, false, kDate}}},
        SetCase{"no_name_entry_falls_back",
                exfat_set({.name = "x", .first_cluster = 7, .size = 5, .name_entries = 0, .sec_count = 1}),
                {{"file_7", "", 7, 5, false, kDate}}},
        SetCase{"name_trimmed", exfat_set({.name = " \xC2\xA0spaced.txt\t", .first_cluster = 5, .size = 5}),
                {{"spaced.txt", "txt", 5, 5, false, kDate}}},
        SetCase{"trailing_nuls_removed", exfat_set({.name = "nul.txt", .first_cluster = 5, .size = 5, .name_len = 12}),
                {{"nul.txt", "txt", 5, 5, false, kDate}}},
        SetCase{"zero_timestamp", exfat_set({.name = "t.txt", .first_cluster = 5, .size = 5, .mtime = 0}),
                {{"t.txt", "txt", 5, 5, false, std::nullopt}}},
        SetCase{"cluster_0_1_and_length_0_not_reported",
                exfat_set({.name = "c0", .first_cluster = 0, .size = 5}) +
                    exfat_set({.name = "c1", .first_cluster = 1, .size = 5}) +
                    exfat_set({.name = "empty", .first_cluster = 5, .size = 0}) +
                    exfat_set({.name = "ok", .first_cluster = 6, .size = 1}),
                {{"ok", "", 6, 1, false, kDate}}},
        // Its one run reaches past the volume's end: damaged.
        SetCase{"large_size_kept",
                exfat_set({.name = "big.mkv", .first_cluster = 5, .size = 0x123456789ABull, .no_fat_chain = true}),
                {{"big.mkv", "mkv", 5, 0x123456789ABull, false, kDate, RecoveryState::damaged}}},
        // Bitmap, up-case table, label, GUID, stray stream and name entries are passed over.
        SetCase{"other_entries_passed_over",
                std::vector<Entry>{raw_entry(0x81), raw_entry(0x82), raw_entry(0x83), raw_entry(0xA0),
                                   raw_entry(0xC0), raw_entry(0xC1), raw_entry(0x40), raw_entry(0x03)} +
                    exfat_set({.name = "after.txt", .first_cluster = 5, .size = 2}),
                {{"after.txt", "txt", 5, 2, false, kDate}}},
        SetCase{"file_entry_without_stream",
                one(raw_entry(0x85)) + exfat_set({.name = "own.txt", .first_cluster = 5, .size = 2}),
                {{"own.txt", "txt", 5, 2, false, kDate}}},
        SetCase{"file_entry_before_name_entry",
                [] {
                  auto s = exfat_set({.name = "x.txt", .first_cluster = 5, .size = 2});
                  return std::vector<Entry>{s[0], s[2]} + exfat_set({.name = "y.txt", .first_cluster = 6, .size = 2});
                }(),
                {{"y.txt", "txt", 6, 2, false, kDate}}},
        SetCase{"sec_count_beyond_names", sec_count_overrun(),
                {{"short.txt", "txt", 5, 7, false, kDate}, {"next.txt", "txt", 6, 8, false, kDate}}},
        SetCase{"other_secondary_in_set", secondary_between_names(), {{"vendor.bin", "bin", 5, 3, false, kDate}}},
        SetCase{"zero_type_ends_directory",
                exfat_set({.name = "a", .first_cluster = 5, .size = 1}) + one(Entry{}) +
                    exfat_set({.name = "b", .first_cluster = 6, .size = 1}),
                {{"a", "", 5, 1, false, kDate}}},
        SetCase{"directory_not_reported",
                exfat_set({.name = "DCIM", .first_cluster = 30, .size = 4096, .directory = true}), {}}),
    [](const auto& i) { return std::string(i.param.name); });

// A set cut by the end of the directory's buffer.
TEST(ExfatSets, SetCutByTheEndOfTheBuffer) {
  ExfatTree t;
  const std::uint64_t per = t.v.cluster_size() / 32;
  {
    // The file entry is the buffer's last: no stream, the parse ends.
    std::vector<Entry> root(per - 1, raw_entry(0x81));
    root.push_back(raw_entry(0x85));
    t.root(root);
    EXPECT_TRUE(scan(t.img).files.empty());
  }
  {
    // File and stream fit, the name entry does not: the fallback name.
    std::vector<Entry> root(per - 2, raw_entry(0x81));
    const auto set = exfat_set({.name = "lost.txt", .first_cluster = 11, .size = 3});
    root.push_back(set[0]);
    root.push_back(set[1]);
    t.root(root);
    const auto files = scan(t.img).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "file_11");
  }
}

// ---- tree ----

// prefix, k in decimal, suffix; appended piecewise, which GCC 12's -Wrestrict accepts
// where operator+ on a one-letter literal draws a false warning.
std::string numbered(const char* prefix, unsigned k, const char* suffix = "") {
  std::string out(prefix);
  out.append(std::to_string(k)).append(suffix);
  return out;
}

std::vector<Entry> dir(const std::string& name, std::uint32_t cluster, bool deleted = false) {
  return exfat_set({.name = name, .first_cluster = cluster, .size = 4096, .deleted = deleted, .directory = true});
}
std::vector<Entry> file(const std::string& name, std::uint32_t cluster = 100, std::uint64_t size = 1) {
  return exfat_set({.name = name, .first_cluster = cluster, .size = size});
}

TEST(ExfatTree, DepthFirstInOnDiskOrder) {
  ExfatTree t;
  t.root(file("a") + dir("D1", 10) + file("b") + dir("D2", 11));
  t.dir(10, file("x") + dir("DEEP", 12) + file("y"));
  t.dir(11, file("z"));
  t.dir(12, file("d"));
  EXPECT_EQ(names_of(scan(t.img).files), (std::vector<std::string>{"a", "x", "d", "y", "b", "z"}));
}

TEST(ExfatTree, DeletedDirectoryIsNeitherWalkedNorReported) {
  ExfatTree t;
  t.root(dir("old", 10, true) + file("live"));
  t.dir(10, file("inside"));
  EXPECT_EQ(names_of(scan(t.img).files), std::vector<std::string>{"live"});
}

TEST(ExfatTree, DirectoryFollowsItsFatChain) {
  ExfatTree t;
  t.root(dir("BIG", 20));
  // 4 KiB clusters hold 128 entries: 100 three-entry sets need clusters 20 -> 31 -> 25.
  exfat_fat_set(t.img, t.v, 20, 31);
  exfat_fat_set(t.img, t.v, 31, 25);
  exfat_fat_set(t.img, t.v, 25, 0xFFFFFFF7);  // a bad-cluster mark ends the chain too
  std::vector<Entry> entries;
  for (int k = 0; k < 100; ++k) entries = entries + file(numbered("n", static_cast<unsigned>(k), ".dat"));
  put_dir(
      t.img, {20, 31, 25}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, entries);
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 100u);
  EXPECT_EQ(files.back().name, "n99.dat");
}

// Contiguous directories written without a FAT chain have FAT entries of 0; only their
// first cluster is read.
TEST(ExfatTree, DirectoryWithoutFatChainReadsOnlyItsFirstCluster) {
  ExfatTree t;
  t.root(dir("NOCHAIN", 20));
  std::vector<Entry> entries;
  for (int k = 0; k < 100; ++k) entries = entries + file(numbered("n", static_cast<unsigned>(k), ".dat"));
  put_dir(
      t.img, {20, 21, 22}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, entries);
  const auto files = scan(t.img).files;
  // 42 whole sets, then one whose name entry lies past the cluster: the fallback name.
  ASSERT_EQ(files.size(), 43u);
  EXPECT_EQ(files[41].name, "n41.dat");
  EXPECT_EQ(files[42].name, "file_100");
}

TEST(ExfatTree, DirectoryAtDepth40IsReadAndNoDeeper) {
  ExfatTree t;
  t.root(file("f0") + dir("d1", 10));
  for (std::uint32_t d = 1; d <= 45; ++d) t.dir(9 + d, file(numbered("f", d)) + dir("d", 10 + d));
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 41u);
  EXPECT_EQ(files.back().name, "f40");
}

TEST(ExfatTree, LoopsAndSharedClustersAreWalkedOnce) {
  ExfatTree t;
  t.root(dir("A", 10) + dir("B", 10) + dir("TOROOT", t.v.g.root_cluster) + file("r"));
  t.dir(10, file("in_a") + dir("SELF", 10) + dir("UP", t.v.g.root_cluster));
  EXPECT_EQ(names_of(scan(t.img).files), (std::vector<std::string>{"in_a", "r"}));
}

// A damaged FAT that loops a directory's chain back: each cluster is read once and the
// directory's files are reported once.
TEST(ExfatTree, LoopingChainEndsAtTheFirstRepeatedCluster) {
  ExfatTree t;
  t.root(dir("LOOP", 10));
  exfat_fat_set(t.img, t.v, 10, 11);
  exfat_fat_set(t.img, t.v, 11, 12);
  exfat_fat_set(t.img, t.v, 12, 11);
  const std::uint64_t per = t.v.cluster_size() / 32;
  for (std::uint32_t c = 10; c <= 12; ++c) {
    std::vector<Entry> entries = file(numbered("c", c));
    entries.resize(per, raw_entry(0x81));  // no zero type: the parse runs to the buffer's end
    put_entries(t.img, t.v.cl_off(c), entries);
  }
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(t.img, &log);
  EXPECT_EQ(names_of(quick_scan(dev).files), (std::vector<std::string>{"c10", "c11", "c12"}));
  EXPECT_EQ(clusters_read(log, {10, 11, 12}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }), 3u);
}

// A chain of distinct clusters stops once more than 64 MiB are taken: 131072 clusters of
// 512 bytes make 64 MiB, one more passes it. Every cluster holds entries, so only the
// bound ends the folder.
TEST(ExfatTree, LongChainStopsPast64MiB) {
  ExfatTree t(ExfatGeometry{9, 0, 128, 2048, 4});  // 512-byte clusters, the FAT has room
  t.root(dir("LONG", 10));
  constexpr std::uint32_t kLast = 10 + 131072;  // the 131073rd cluster of the chain
  for (std::uint32_t c = 10; c < 140000; ++c) exfat_fat_set(t.img, t.v, c, c + 1);
  const std::vector<Entry> filler(16, raw_entry(0x81));
  for (std::uint32_t c = 10; c <= kLast + 1; ++c) put_entries(t.img, t.v.cl_off(c), filler);
  put_entries(t.img, t.v.cl_off(kLast), file("last", 100));
  put_entries(t.img, t.v.cl_off(kLast + 1), file("past", 100));
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(t.img, &log);
  EXPECT_EQ(names_of(quick_scan(dev).files), std::vector<std::string>{"last"});
  EXPECT_EQ(bytes_read_in(log, t.v.cl_off(10), t.v.cl_off(140000)), (67108864u / 512 + 1) * 512);
}

// ---- NoFatChain folders ----

std::vector<Entry> many_files(int n, std::uint32_t cluster = 100) {
  std::vector<Entry> entries;
  for (int k = 0; k < n; ++k) entries = entries + file(numbered("n", static_cast<unsigned>(k), ".dat"), cluster);
  return entries;
}

// A folder written as one run with NoFatChain set and its FAT entries free is read as
// ceil(DataLength / cluster size) clusters from its first one; without the flag the FAT
// rules, and the same free entries give its first cluster alone.
TEST(ExfatTree, NoFatChainFolderIsReadAsItsRun) {
  for (const bool flag : {true, false}) {
    ExfatTree t;
    t.root(exfat_set({.name = "RUN", .first_cluster = 20, .size = 3 * 4096, .directory = true, .no_fat_chain = flag}));
    put_dir(
        t.img, {20, 21, 22}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, many_files(100));
    const auto files = scan(t.img).files;
    ASSERT_EQ(files.size(), flag ? 100u : 43u) << "NoFatChain " << flag;
    EXPECT_EQ(files[41].name, "n41.dat");
    EXPECT_EQ(files[0].folder, "RUN");
  }
}

// The run stops at its length, at the heap's last cluster and at the 64 MiB bound.
TEST(ExfatTree, NoFatChainRunStopsAtItsLengthAndTheHeap) {
  {
    ExfatTree t;
    t.root(exfat_set({.name = "RUN", .first_cluster = 20, .size = 4097, .directory = true, .no_fat_chain = true}));
    put_dir(
        t.img, {20, 21, 22}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, many_files(100));
    EXPECT_EQ(scan(t.img).files.size(), 85u) << "4097 bytes are two clusters: 85 whole sets";
  }
  {
    ExfatGeometry g;
    g.cluster_count = 20;  // clusters 2 to 21
    ExfatTree t(g);
    t.root(exfat_set({.name = "RUN", .first_cluster = 20, .size = 3 * 4096, .directory = true, .no_fat_chain = true}));
    put_dir(
        t.img, {20, 21, 22}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, many_files(100, 5));
    EXPECT_EQ(scan(t.img).files.size(), 85u) << "cluster 22 lies past the heap";
  }
}

// ---- deleted folders ----

// An exFAT volume whose root holds the allocation bitmap at cluster 3 (one cluster).
struct ExfatWithBitmap : ExfatTree {
  ExfatWithBitmap() { exfat_fat_set(img, v, 3, 0xFFFFFFFF); }
  void mark(std::uint32_t c) {
    const std::uint64_t at = v.cl_off(3) + (c - 2) / 8;
    img.grow(at + 1);
    img.bytes()[at] = static_cast<std::uint8_t>(img.bytes()[at] | (1u << ((c - 2) % 8)));
  }
  void root_with_bitmap(const std::vector<Entry>& entries) { root(one(exfat_bitmap_entry(3, 4096)) + entries); }
};

struct DeletedCase {
  const char* name;
  bool bitmap = true;        // the root names an allocation bitmap
  bool in_use = false;       // the folder's first cluster is marked in it
  bool flag_deleted = true;  // the folder's own entry set is deleted
  bool enter = true;         // QuickScanOptions::enter_deleted_folders
  std::vector<std::string> names;
  friend void PrintTo(const DeletedCase& c, std::ostream* os) { *os << c.name; }
};

class ExfatDeletedFolder : public ::testing::TestWithParam<DeletedCase> {};

TEST_P(ExfatDeletedFolder, IsEnteredWhileItsClusterIsFree) {
  const DeletedCase& c = GetParam();
  ExfatWithBitmap t;
  const auto folder = dir("old", 10, c.flag_deleted);
  if (c.bitmap)
    t.root_with_bitmap(folder + file("live"));
  else
    t.root(folder + file("live"));
  if (c.in_use) t.mark(10);
  t.dir(10, file("inside", 101) + dir("sub", 11));
  t.dir(11, file("deeper", 102));
  QuickScanOptions opts;
  opts.enter_deleted_folders = c.enter;
  const auto files = scan(t.img, opts).files;
  EXPECT_EQ(names_of(files), c.names);
  for (const auto& f : files) {
    if (f.name != "live" && c.flag_deleted) {
      EXPECT_TRUE(f.deleted) << f.name;
    }
  }
  if (files.size() == 3 && c.flag_deleted) {
    // The deleted files come once the volume's folders are all read.
    EXPECT_EQ(files[1].folder, "old");
    EXPECT_EQ(files[2].folder, "old/sub") << "a live-flagged folder below a deleted one";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExfatDeletedFolder,
    ::testing::Values(DeletedCase{"free_cluster", true, false, true, true, {"live", "inside", "deeper"}},
                      DeletedCase{"cluster_in_use_again", true, true, true, true, {"live"}},
                      DeletedCase{"no_bitmap", false, false, true, true, {"live"}},
                      DeletedCase{"switched_off", true, false, true, false, {"live"}},
                      // A live folder is entered whatever its bit says.
                      DeletedCase{"live_folder_in_use", true, true, false, true, {"inside", "deeper", "live"}}),
    [](const auto& i) { return std::string(i.param.name); });

// A second bitmap (BitmapFlags bit 0 set) belongs to TexFAT's other FAT and is not read.
TEST(ExfatDeletedFolders, OnlyTheFirstBitmapCounts) {
  ExfatWithBitmap t;
  exfat_fat_set(t.img, t.v, 4, 0xFFFFFFFF);
  t.root(one(exfat_bitmap_entry(30, 4096, 1)) + one(exfat_bitmap_entry(3, 4096)) + dir("old", 10, true));
  t.mark(10);  // in use by the first bitmap; the other one says nothing
  t.dir(10, file("inside", 101));
  EXPECT_TRUE(scan(t.img).files.empty());
}

// Below a deleted folder a set counts only while its checksum matches: the cluster may hold
// other bytes by now. Its own deleted flag is no test, so live-flagged sets count too.
TEST(ExfatDeletedFolders, SetsBelowAreCheckedAgainstTheirChecksum) {
  ExfatWithBitmap t;
  t.root_with_bitmap(dir("old", 10, true));
  auto broken = exfat_set({.name = "broken.jpg", .first_cluster = 101, .size = 5, .deleted = true});
  broken[2][4] ^= 0x01;  // one name byte changed after the checksum was written
  auto cut = exfat_set({.name = "cut.jpg", .first_cluster = 103, .size = 5, .deleted = true});
  // The cut set's name entry would lie past the folder's one cluster: not whole, not taken.
  const std::uint64_t per = t.v.cluster_size() / 32;
  std::vector<Entry> entries = exfat_set({.name = "good.jpg", .first_cluster = 100, .size = 5, .deleted = true}) +
                               broken + exfat_set({.name = "live-flag.jpg", .first_cluster = 102, .size = 5});
  entries.resize(per - 2, raw_entry(0xA0));
  t.dir(10, entries);
  t.img.put_bytes(t.v.cl_off(10) + 32 * (per - 2), cut[0]);
  t.img.put_bytes(t.v.cl_off(10) + 32 * (per - 1), cut[1]);
  const auto files = scan(t.img).files;
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"good.jpg", "live-flag.jpg"}));
}

// A deleted NoFatChain folder is read as its run: deletion frees the clusters, not the
// recorded length.
TEST(ExfatDeletedFolders, DeletedRunIsReadWhole) {
  for (const bool flag : {true, false}) {
    ExfatWithBitmap t;
    t.root_with_bitmap(exfat_set({.name = "old",
                                  .first_cluster = 20,
                                  .size = 3 * 4096,
                                  .deleted = true,
                                  .directory = true,
                                  .no_fat_chain = flag}));
    exfat_fat_set(t.img, t.v, 20, 21);  // a stale chain is not followed for a deleted folder
    exfat_fat_set(t.img, t.v, 21, 22);
    std::vector<Entry> entries;
    for (int k = 0; k < 100; ++k)
      entries = entries + exfat_set({.name = numbered("n", static_cast<unsigned>(k), ".dat"),
                                     .first_cluster = 200,
                                     .size = 1,
                                     .deleted = true});
    put_dir(
        t.img, {20, 21, 22}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, entries);
    EXPECT_EQ(scan(t.img).files.size(), flag ? 100u : 42u) << "NoFatChain " << flag;
  }
}

// ---- extents ----

TEST(ExfatExtents, LiveFilesFollowTheirChainOrTheirRun) {
  ExfatTree t;
  exfat_fat_set(t.img, t.v, 50, 51);
  exfat_fat_set(t.img, t.v, 51, 60);
  exfat_fat_set(t.img, t.v, 60, 0xFFFFFFFF);
  exfat_fat_set(t.img, t.v, 70, 0);  // a chain broken after its first cluster
  t.root(exfat_set({.name = "chain.mov", .first_cluster = 50, .size = 3 * 4096 - 100}) +
         exfat_set({.name = "run.mov", .first_cluster = 80, .size = 3 * 4096, .no_fat_chain = true}) +
         exfat_set({.name = "broken.mov", .first_cluster = 70, .size = 2 * 4096}));
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 3u);
  const auto at = [&](std::uint64_t c) { return t.v.cl_off(c); };
  EXPECT_EQ(files[0].extents, (std::vector<Extent>{{at(50), 2 * 4096}, {at(60), 4096 - 100}}));
  EXPECT_EQ(files[1].extents, (std::vector<Extent>{{at(80), 3 * 4096}}));
  EXPECT_EQ(files[2].extents, (std::vector<Extent>{{at(70), 4096}})) << "a broken chain holds its first cluster";
  EXPECT_EQ(files[0].state, RecoveryState::intact);
  EXPECT_EQ(files[1].state, RecoveryState::intact);
  EXPECT_EQ(files[2].state, RecoveryState::damaged);
}

// What the volume still tells of a deleted file's clusters, over a bitmap in which the
// live clusters 51 and 61 are marked.
// The deleted file is made in the test from plain fields: a std::string inside a table of
// designated initializers draws false uninitialised-use warnings from GCC 12 at -O3.
struct DeletedRunCase {
  const char* name;
  const char* file_name;
  std::uint32_t first_cluster;
  std::uint64_t size;
  bool no_fat_chain;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept_fat;  // entries the driver left
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;      // (first cluster, bytes)
  RecoveryState state;
  friend void PrintTo(const DeletedRunCase& c, std::ostream* os) { *os << c.name; }
};

class ExfatDeletedRuns : public ::testing::TestWithParam<DeletedRunCase> {};

TEST_P(ExfatDeletedRuns, AreWhatTheVolumeStillTells) {
  const DeletedRunCase& c = GetParam();
  ExfatWithBitmap t;
  ExfatFile file{.name = c.file_name, .first_cluster = c.first_cluster, .size = c.size, .deleted = true};
  file.no_fat_chain = c.no_fat_chain;
  t.root_with_bitmap(exfat_set(file));
  t.mark(51);
  t.mark(61);
  for (const auto& [cl, next] : c.kept_fat) exfat_fat_set(t.img, t.v, cl, next);
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 1u);
  std::vector<Extent> want;
  for (const auto& [cl, bytes] : c.runs) want.push_back({t.v.cl_off(cl), bytes});
  EXPECT_EQ(files[0].extents, want);
  EXPECT_EQ(files[0].state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExfatDeletedRuns,
    ::testing::Values(
        // Its chain gone: from its first cluster through the free ones, past 51.
        DeletedRunCase{"free_clusters_from_the_first",
                       "a.mov",
                       50,
                       3 * 4096,
                       false,
                       {},
                       {{50, 4096}, {52, 2 * 4096}},
                       RecoveryState::intact},
        // NoFatChain: one run, whatever lies in it now.
        DeletedRunCase{
            "no_fat_chain_run", "b.mov", 50, 3 * 4096, true, {}, {{50, 3 * 4096}}, RecoveryState::partly_overwritten},
        // The driver left its chain 60 -> 62 -> 64 in the FAT: that is where it lay.
        DeletedRunCase{"chain_left_in_the_fat",
                       "c.mov",
                       60,
                       3 * 4096 - 10,
                       false,
                       {{60, 62}, {62, 64}, {64, 0xFFFFFFFF}},
                       {{60, 4096}, {62, 4096}, {64, 4096 - 10}},
                       RecoveryState::intact},
        // A chain left that runs through a cluster in use, or is shorter than the size, is
        // no longer the file's: the free clusters are.
        DeletedRunCase{"chain_through_a_cluster_in_use",
                       "d.mov",
                       60,
                       2 * 4096,
                       false,
                       {{60, 61}, {61, 0xFFFFFFFF}},
                       {{60, 4096}, {62, 4096}},
                       RecoveryState::intact},
        DeletedRunCase{
            "first_cluster_in_use", "e.mov", 51, 2 * 4096, false, {}, {{51, 2 * 4096}}, RecoveryState::overwritten}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- volume bounds ----

struct VolumeCase {
  const char* name;
  ExfatGeometry g;
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
};

class ExfatVolumeBounds : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ExfatVolumeBounds, AreNoFilesystem) {
  ExfatTree t(GetParam().g);
  t.root(file("a.txt", 5));
  const auto [fs, files, cancelled, volumes] = scan(t.img);
  EXPECT_EQ(fs, std::nullopt);
  EXPECT_TRUE(files.empty());
}

ExfatGeometry with(const std::function<void(ExfatGeometry&)>& change) {
  ExfatGeometry g;
  change(g);
  return g;
}

INSTANTIATE_TEST_SUITE_P(Geometry, ExfatVolumeBounds,
                         ::testing::Values(VolumeCase{"no_cluster",
                                                      with([](ExfatGeometry& g) { g.cluster_count = 0; })},
                                           VolumeCase{"fat_past_the_end", with([](ExfatGeometry& g) {
                                                        g.volume_length = 2048;
                                                        g.cluster_count = 100;
                                                        g.fat_length = 2000;
                                                      })},
                                           VolumeCase{"heap_past_the_end", with([](ExfatGeometry& g) {
                                                        g.cluster_count = 1000;
                                                        g.volume_length = 1024 + 1000 * 8 - 1;
                                                      })}),
                         [](const auto& i) { return std::string(i.param.name); });

// Files and folders whose first cluster lies past the last cluster are not listed; a size
// past the volume keeps its size, and its chain holds what it holds, damaged.
TEST(ExfatVolumeBounds, ClustersPastTheHeapAndSizesPastTheEnd) {
  ExfatGeometry g;
  g.cluster_count = 100;  // clusters 2 to 101
  ExfatTree t(g);
  t.root(file("past", 102) + dir("D", 200) + file("last", 101, 1) + file("huge", 100, 1ull << 40));
  const auto files = scan(t.img).files;
  ASSERT_EQ(names_of(files), (std::vector<std::string>{"last", "huge"}));
  EXPECT_EQ(files[1].size, 1ull << 40);
  EXPECT_EQ(files[1].extents, (std::vector<Extent>{{t.v.cl_off(100), 4096}}));
  EXPECT_EQ(files[1].state, RecoveryState::damaged);
}

// ---- names across entries ----

// A surrogate pair may fall across two name entries (15 code units each): the parts are
// joined before decoding, so no emoji is lost wherever it stands.
TEST(ExfatSets, EmojiAtEveryPositionAcrossNameEntries) {
  for (std::size_t k = 0; k <= 46; ++k) {
    ExfatTree t;
    const std::string name = std::string(k, 'x') + "😀.png";
    t.root(exfat_set({.name = name, .first_cluster = 5, .size = 1}));
    const auto files = scan(t.img).files;
    ASSERT_EQ(files.size(), 1u) << k;
    EXPECT_EQ(files[0].name, name) << k;
  }
}

// ---- memory ----

// A folder of several MiB is read a window at a time: no read of it is larger than the
// window, and every entry is still reached.
TEST(ExfatTree, LargeFolderIsReadInWindows) {
  ExfatTree t(ExfatGeometry{9, 3, 128, 4096, 4});
  t.root(dir("BIG", 20));
  const std::uint32_t clusters = 3 * 256 + 10;  // a little over 3 MiB of 4 KiB clusters
  for (std::uint32_t c = 20; c < 20 + clusters - 1; ++c) exfat_fat_set(t.img, t.v, c, c + 1);
  exfat_fat_set(t.img, t.v, 20 + clusters - 1, 0xFFFFFFFF);
  const std::vector<Entry> filler(128, raw_entry(0xA0));
  for (std::uint32_t c = 20; c < 20 + clusters; ++c) put_entries(t.img, t.v.cl_off(c), filler);
  put_entries(t.img, t.v.cl_off(20 + clusters - 1), file("at the end", 100));
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(t.img, &log);
  EXPECT_EQ(names_of(quick_scan(dev).files), std::vector<std::string>{"at the end"});
  std::size_t largest = 0;
  for (const auto& r : log) largest = std::max(largest, r.length);
  EXPECT_LE(largest, 1048576u);
  EXPECT_EQ(bytes_read_in(log, t.v.cl_off(20), t.v.cl_off(20 + clusters)), std::uint64_t{clusters} * 4096);
}

// ---- cancellation ----

TEST(ExfatCancel, StopsDescendingButReportsTheDirectoriesAlreadyRead) {
  ExfatTree t;
  t.root(file("r1") + dir("D1", 10) + file("r2") + dir("D2", 11) + file("r3"));
  t.dir(10, file("in1"));
  t.dir(11, file("in2"));
  int calls = 0;
  QuickScanOptions opts;
  opts.cancel = [&] { return ++calls >= 2; };
  const auto [fs, files, cancelled, volumes] = scan(t.img, opts);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(calls, 3);  // the root, then D1 and D2, each refused
  EXPECT_TRUE(cancelled);
}

TEST(ExfatCancel, IsAskedOnlyForDirectoriesThatWouldBeRead) {
  ExfatTree t;
  t.root(dir("A", 10) + dir("AGAIN", 10));
  t.dir(10, file("x") + dir("SELF", 10));
  int calls = 0;
  QuickScanOptions opts;
  opts.cancel = [&] {
    ++calls;
    return false;
  };
  EXPECT_EQ(names_of(scan(t.img, opts).files), std::vector<std::string>{"x"});
  EXPECT_EQ(calls, 2);  // root and A; the visited cluster is refused before asking
}

TEST(ExfatCancel, CancelledAtOnceGivesAnEmptyListAndTheName) {
  ExfatTree t;
  t.root(file("r1"));
  QuickScanOptions opts;
  opts.cancel = [] { return true; };
  const auto [fs, files, cancelled, volumes] = scan(t.img, opts);
  EXPECT_EQ(fs, FsKind::exfat);
  EXPECT_TRUE(files.empty());
}

// ---- timestamps ----

struct TsCase {
  const char* name;
  std::uint32_t ts;
  std::optional<std::string> text;
  friend void PrintTo(const TsCase& c, std::ostream* os) { *os << c.name; }
};

class ExfatTimestamp : public ::testing::TestWithParam<TsCase> {};

TEST_P(ExfatTimestamp, GivesDateTextOrAbsent) {
  EXPECT_EQ(fsscan_detail::_exfat_timestamp(GetParam().ts), GetParam().text);
}

constexpr std::uint32_t ts(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2 = 0) {
  return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2;
}

INSTANTIATE_TEST_SUITE_P(Values, ExfatTimestamp,
                         ::testing::Values(TsCase{"zero", 0, std::nullopt},
                                           TsCase{"ordinary", ts(2019, 8, 17, 14, 3, 29), "2019-08-17 14:03"},
                                           TsCase{"epoch", ts(1980, 1, 1, 0, 0), "1980-01-01 00:00"},
                                           TsCase{"latest", ts(2107, 12, 31, 23, 59), "2107-12-31 23:59"},
                                           TsCase{"month_0", ts(2019, 0, 17, 14, 3), std::nullopt},
                                           TsCase{"month_13", ts(2019, 13, 17, 14, 3), std::nullopt},
                                           TsCase{"month_15", ts(2019, 15, 17, 14, 3), std::nullopt},
                                           TsCase{"day_0", ts(2019, 8, 0, 14, 3), std::nullopt},
                                           TsCase{"hour_25_minute_63_shown", ts(2019, 8, 17, 25, 63),
                                                  "2019-08-17 25:63"},
                                           TsCase{"only_seconds", 0x1F, std::nullopt}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- geometry ----

TEST(ExfatGeometry, FourKibSectorsAndTheBaseEnterEveryOffset) {
  Image img;
  const std::uint64_t base = 2048 * 512;
  mbr_entry(img, 0, 0x07, 2048);
  const ExfatLayout v = exfat_boot(img, base, ExfatGeometry{12, 2, 8, 64, 5});
  exfat_fat_set(img, v, 5, 0xFFFFFFFF);
  put_entries(img, v.cl_off(5), exfat_set({.name = "pic.heic", .first_cluster = 9, .size = 77}));
  const auto files = scan(img).files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].offset, base + 64 * 4096 + (9 - 2) * 16384);
}

TEST(ExfatGeometry, OutOfBoundShiftsAreNoFilesystem) {
  for (const ExfatGeometry& g : {ExfatGeometry{13, 0, 128, 1024, 4}, ExfatGeometry{9, 17, 128, 1024, 4}}) {
    Image img;
    exfat_boot(img, 0, g);
    img.grow(1 << 16);
    const auto [fs, files, cancelled, volumes] = scan(img);
    EXPECT_EQ(fs, std::nullopt);
    EXPECT_TRUE(files.empty());
  }
}

TEST(ExfatGeometry, HugeOffsetsAndClustersReadZerosAndEnd) {
  ExfatTree t(ExfatGeometry{12, 13, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFF5});
  t.img.grow(1 << 16);
  const auto [fs, files, cancelled, volumes] = scan(t.img);
  EXPECT_EQ(fs, FsKind::exfat);
  EXPECT_TRUE(files.empty());
}

// Random directory bytes: the walk ends, bounded, whatever they hold.
TEST(ExfatDamage, RandomDirectoriesEndWithoutCrashing) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    ExfatTree t(ExfatGeometry{9, 1, 16, 64, 2});  // 1 KiB clusters from byte 32768
    t.img.put_bytes(t.v.cl_off(2), random_bytes(32 * 1024, seed));
    const auto [fs, files, cancelled, volumes] = scan(t.img);
    EXPECT_EQ(fs, FsKind::exfat);
    for (const auto& f : files) EXPECT_NE(f.size, 0u);
  }
}

}  // namespace
}  // namespace sorvel
