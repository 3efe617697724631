// The FAT walk: layouts of FAT12/16/32, short and long names (deleted ones included),
// dot entries and labels, the directory tree with its depth and loop bounds, dates, and
// damaged values that must neither crash nor hang.

#include <gtest/gtest.h>

#include <ostream>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using namespace sorvel::test;

QuickScanResult scan(const Image& img, const QuickScanOptions& opts = {}) {
  RawDevice dev = memory_device(img);
  return quick_scan(dev, opts);
}

struct Named {
  std::string name;
  std::string ext;
  bool deleted;
  friend bool operator==(const Named&, const Named&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Named& n) {
    return os << "{" << n.name << ", " << n.ext << ", " << (n.deleted ? "deleted" : "live") << "}";
  }
};

std::vector<Named> named(const std::vector<FoundFile>& files) {
  std::vector<Named> out;
  for (const auto& f : files) out.push_back({f.name, f.ext, f.deleted});
  return out;
}

// ---- layouts ----

TEST(FatLayout, Fat16RootIsAtSector516AndCluster2AtSector548) {
  Image img;
  const FatLayout v = fat_boot(img, 0, FatGeometry{});
  ASSERT_EQ(v.root_off(), 516u * 512);
  ASSERT_EQ(v.cl_off(2), 548u * 512);
  fat_set(img, v, 16, 2, 0xFFFF);
  put_entries(img, v.root_off(), {short_entry("ROOT    TXT", 0x20, 7, 100), short_entry("SUB        ", 0x10, 2, 0)});
  put_entries(img, v.cl_off(2), {short_entry("INNER   BIN", 0x20, 9, 200)});
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, FsKind::fat);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].offset, (548u + 5 * 4) * 512);
  EXPECT_EQ(files[1].name, "INNER.BIN");
  EXPECT_EQ(files[1].offset, (548u + 7 * 4) * 512);
  EXPECT_EQ(files[1].size, 200u);
}

TEST(FatLayout, Fat32RootFollowsItsChainFromSector2032) {
  Image img;
  const std::uint64_t base = 2048 * 512;
  mbr_entry(img, 0, 0x0C, 2048);
  const FatLayout v = fat_boot(img, base, fat32_geometry());
  ASSERT_EQ(v.cl_off(2), base + 2032u * 512);
  // The root spans clusters 2 -> 9 -> 4; 128 entries fill one 4 KiB cluster.
  fat_set(img, v, 32, 2, 9);
  fat_set(img, v, 32, 9, 0xF0000004);  // the top four bits are not part of the entry
  fat_set(img, v, 32, 4, 0x0FFFFFF8);
  std::vector<Entry> root;
  for (int k = 0; k < 300; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07dTXT", k);
    root.push_back(short_entry(name, 0x20, static_cast<std::uint32_t>(100 + k), 1));
  }
  put_dir(
      img, {2, 9, 4}, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, root);
  const auto [fs, files, cancelled, volumes] = scan(img);
  ASSERT_EQ(files.size(), 300u);
  EXPECT_EQ(files[0].name, "F0000000.TXT");
  EXPECT_EQ(files[299].name, "F0000299.TXT");
  EXPECT_EQ(files[299].offset, base + (2032u + 397 * 8) * 512);
}

// The high word counts on FAT16 too: it puts the first cluster past the volume's last
// cluster, so the file is not reported (read as cluster 2 it would be).
TEST(FatLayout, HighClusterWordCountsOnFat16Too) {
  Image img;
  const FatLayout v = fat_boot(img, 0, FatGeometry{});
  put_entries(img, v.root_off(),
              {short_entry("HIGH    DAT", 0x20, 0x00010002, 5), short_entry("LOW     DAT", 0x20, 2, 5)});
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(names_of(files), std::vector<std::string>{"LOW.DAT"});
}

// ---- names ----

struct NameCase {
  const char* name;
  std::vector<Entry> entries;  // the root directory, from byte 0
  std::vector<Named> expected;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class FatNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FatNames, RootEntriesGiveTheseFiles) {
  Image img;
  const FatLayout v = fat_boot(img, 0, FatGeometry{});
  put_entries(img, v.root_off(), GetParam().entries);
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, FsKind::fat);
  EXPECT_EQ(named(files), GetParam().expected);
}

Entry file(std::string_view name11, std::uint32_t cluster = 3, std::uint32_t size = 10) {
  return short_entry(name11, 0x20, cluster, size);
}

std::vector<Entry> one(const Entry& e) { return {e}; }

// Long-name entries from explicit (sequence byte, text of up to 13 units) parts.
Entry lfn_raw(std::uint8_t seq, const std::u16string& units) {
  Entry e{};
  e[0] = seq;
  e[11] = 0x0F;
  const std::size_t pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (std::size_t k = 0; k < 13; ++k) {
    const char16_t u = k < units.size() ? units[k] : (k == units.size() ? 0 : 0xFFFF);
    e[pos[k]] = static_cast<std::uint8_t>(u);
    e[pos[k] + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return e;
}

std::vector<Entry> blanks_at_96() {
  return {file("A       TXT"), file("B       TXT"), file("C       TXT"), file("           ")};
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FatNames,
    ::testing::Values(
        NameCase{"short_name", one(file("PHOTO   JPG")), {{"PHOTO.JPG", "jpg", false}}},
        NameCase{"short_name_without_ext", one(file("README     ")), {{"README", "", false}}},
        NameCase{"short_name_case_kept", one(file("photo   jpg")), {{"photo.jpg", "jpg", false}}},
        NameCase{"short_name_high_bytes_dropped", one(file("CAF\xC9    TXT")), {{"CAF.TXT", "txt", false}}},
        NameCase{"short_name_0x05_kept",
                 one(file("\x05"
                          "BC     TXT")),
                 {{"\x05"
                   "BC.TXT",
                   "txt", false}}},
        NameCase{"blank_name_falls_back_to_position",
                 blanks_at_96(),
                 {{"A.TXT", "txt", false}, {"B.TXT", "txt", false}, {"C.TXT", "txt", false}, {"file_96", "", false}}},
        NameCase{"deleted_short_name", one(file("\xE5HOTO   JPG")), {{"_HOTO.JPG", "jpg", true}}},
        NameCase{"deleted_short_name_blank_rest", one(file("\xE5       TXT")), {{"_.TXT", "txt", true}}},
        NameCase{"live_long_name",
                 lfn_entries("Holiday photo.jpeg") + one(file("HOLIDA~1JPE")),
                 {{"Holiday photo.jpeg", "jpeg", false}}},
        // Deleting turns every sequence byte into 0xE5; the parts still stand last first.
        NameCase{"deleted_long_name_reversed",
                 lfn_entries("Holiday photo.jpeg", true) + one(file("\xE5OLIDA~1JPE")),
                 {{"Holiday photo.jpeg", "jpeg", true}}},
        NameCase{"deleted_long_name_three_parts",
                 lfn_entries("A rather long holiday photo name.jpeg", true) + one(file("\xE5RATHE~1JPE")),
                 {{"A rather long holiday photo name.jpeg", "jpeg", true}}},
        NameCase{"deleted_long_name_one_part",
                 lfn_entries("notes.txt", true) + one(file("\xE5OTES   TXT")),
                 {{"notes.txt", "txt", true}}},
        // A gathering that mixes 0xE5 with live sequence bytes is ordered by sequence number.
        NameCase{
            "mixed_sequence_bytes_sorted",
            std::vector<Entry>{lfn_raw(0xE5, u"Holiday photo"), lfn_raw(0x42, u".jpeg")} + one(file("HOLIDA~1JPE")),
            {{".jpeg", "jpeg", false}}},
        NameCase{
            "parts_stored_in_order_are_sorted",
            std::vector<Entry>{lfn_raw(0x01, u"Holiday photo"), lfn_raw(0x42, u".jpeg")} + one(file("HOLIDA~1JPE")),
            {{"Holiday photo.jpeg", "jpeg", false}}},
        NameCase{"long_name_unicode",
                 lfn_entries("Fotoğraf — ΚΕΙΜΕΝΟΣ.ΚΕΙΜΕΝΟΣ") + one(file("FOTOGR~1KEI")),
                 {{"Fotoğraf — ΚΕΙΜΕΝΟΣ.ΚΕΙΜΕΝΟΣ", "κειμενος", false}}},
        NameCase{
            "long_name_astral", lfn_entries("😀 party.png") + one(file("PARTY~1 PNG")), {{"😀 party.png", "png", false}}},
        NameCase{"long_name_unpaired_surrogate_dropped",
                 lfn_entries(std::u16string{u'a', char16_t(0xD800), u'b', u'.', u't', u'x', u't'}) +
                     one(file("AB      TXT")),
                 {{"ab.txt", "txt", false}}},
        NameCase{"long_name_trimmed",
                 lfn_entries("  spaced.txt\xE3\x80\x80") + one(file("SPACED  TXT")),
                 {{"spaced.txt", "txt", false}}},
        NameCase{"empty_long_name_uses_short",
                 std::vector<Entry>{lfn_raw(0x41, u"")} + one(file("SHORT   TXT")),
                 {{"SHORT.TXT", "txt", false}}},
        NameCase{"blank_long_name_falls_back",
                 std::vector<Entry>{lfn_raw(0x41, u"   ")} + one(file("SHORT   TXT")),
                 {{"file_32", "", false}}},
        // A label uses up the parts before it; a dot entry discards them.
        NameCase{"label_skipped_and_uses_up_parts",
                 lfn_entries("lost.jpeg") + one(short_entry("MY CARD    ", 0x08, 0, 0)) + one(file("NEXT    TXT")),
                 {{"NEXT.TXT", "txt", false}}},
        NameCase{"label_with_cluster_and_size_skipped", one(short_entry("LABEL   JPG", 0x28, 5, 100)), {}},
        NameCase{"dot_entries_skipped_and_discard_parts",
                 lfn_entries("lost.jpeg") + one(short_entry(".          ", 0x10, 2, 0)) +
                     one(short_entry("..         ", 0x10, 0, 0)) + one(file("AFTER   TXT")),
                 {{"AFTER.TXT", "txt", false}}},
        NameCase{"dot_file_entry_skipped", one(file(".HIDDEN    ")), {}},
        NameCase{"parts_at_end_of_directory_dropped", lfn_entries("orphan.txt"), {}},
        NameCase{"hidden_system_archive_reported",
                 std::vector<Entry>{short_entry("H       TXT", 0x02, 3, 1), short_entry("S       TXT", 0x04, 3, 1),
                                    short_entry("R       TXT", 0x01, 3, 1), short_entry("A       TXT", 0x27, 3, 1)},
                 {{"H.TXT", "txt", false}, {"S.TXT", "txt", false}, {"R.TXT", "txt", false}, {"A.TXT", "txt", false}}},
        NameCase{"cluster_0_1_and_size_0_not_reported",
                 std::vector<Entry>{file("C0      TXT", 0, 5), file("C1      TXT", 1, 5), file("Z       TXT", 5, 0),
                                    file("OK      TXT", 2, 5)},
                 {{"OK.TXT", "txt", false}}},
        NameCase{"zero_first_byte_ends_directory",
                 std::vector<Entry>{file("FIRST   TXT"), Entry{}, file("LATER   TXT")},
                 {{"FIRST.TXT", "txt", false}}},
        NameCase{"deleted_directory_not_reported", one(short_entry("\xE5OLDDIR    ", 0x10, 2, 0)), {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FatNames, DeletedFileKeepsSizeOffsetAndDate) {
  Image img;
  const FatLayout v = fat_boot(img, 0, FatGeometry{});
  put_entries(
      img, v.root_off(),
      lfn_entries("Holiday photo.jpeg", true) + one(short_entry("\xE5OLIDA~1JPE", 0x20, 42, 123456, 0x4F11, 0x7060)));
  const auto [fs, files, cancelled, volumes] = scan(img);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(
      files[0],
      (FoundFile{
          "Holiday photo.jpeg", "jpeg", v.cl_off(42), 123456, true, "2019-08-17 14:03", "", {{v.cl_off(42), 123456}}}));
}

// ---- dates ----

struct DateCase {
  const char* name;
  std::uint16_t date, time;
  std::optional<std::string> text;
  friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
};

class FatDatetime : public ::testing::TestWithParam<DateCase> {};

TEST_P(FatDatetime, GivesDateTextOrAbsent) {
  EXPECT_EQ(fsscan_detail::_fat_datetime(GetParam().date, GetParam().time), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Words, FatDatetime,
                         ::testing::Values(DateCase{"zero_date", 0, 0x7060, std::nullopt},
                                           DateCase{"epoch", 0x0021, 0, "1980-01-01 00:00"},
                                           DateCase{"seconds_dropped", 0x4F11, 0x707D, "2019-08-17 14:03"},
                                           DateCase{"hour_31_minute_63_unchanged", 0x0021, 0xFFFF, "1980-01-01 31:63"},
                                           DateCase{"month_0", 0x0001, 0, std::nullopt},
                                           DateCase{"month_13", 0x01A1, 0, std::nullopt},
                                           DateCase{"day_0", 0x0020, 0, std::nullopt},
                                           DateCase{"latest_year", 0xFF9F, 0xBF7D, "2107-12-31 23:59"},
                                           DateCase{"day_31_in_february_kept", 0x005F, 0, "1980-02-31 00:00"}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- tree ----

// A FAT16 volume with directories placed by hand; `dir(c, entries)` writes a one-cluster
// directory at cluster c and marks its chain end.
struct Fat16Tree {
  Image img;
  FatLayout v;
  Fat16Tree() : v(fat_boot(img, 0, FatGeometry{})) {}
  void root(const std::vector<Entry>& entries) { put_entries(img, v.root_off(), entries); }
  void dir(std::uint32_t c, const std::vector<Entry>& entries) {
    fat_set(img, v, 16, c, 0xFFFF);
    put_entries(img, v.cl_off(c), entries);
  }
};

Entry subdir(std::string_view name11, std::uint32_t cluster) { return short_entry(name11, 0x10, cluster, 0); }

TEST(FatTree, DepthFirstInOnDiskOrder) {
  Fat16Tree t;
  t.root({file("A       TXT"), subdir("DIR1       ", 2), file("B       TXT"), subdir("DIR2       ", 3)});
  t.dir(2, {short_entry(".          ", 0x10, 2, 0), short_entry("..         ", 0x10, 0, 0), file("X       TXT"),
            subdir("DEEP       ", 4), file("Y       TXT")});
  t.dir(3, {file("Z       TXT")});
  t.dir(4, {file("D       TXT")});
  const auto [fs, files, cancelled, volumes] = scan(t.img);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"A.TXT", "X.TXT", "D.TXT", "Y.TXT", "B.TXT", "Z.TXT"}));
}

TEST(FatTree, DeletedDirectoryIsNotEntered) {
  Fat16Tree t;
  t.root({short_entry("\xE5OLD       ", 0x10, 2, 0), file("LIVE    TXT")});
  t.dir(2, {file("INSIDE  TXT")});
  EXPECT_EQ(names_of(scan(t.img).files), std::vector<std::string>{"LIVE.TXT"});
}

TEST(FatTree, SubdirectorySpreadOverAFat16Chain) {
  Fat16Tree t;
  t.root({subdir("BIG        ", 10)});
  // 2 KiB clusters hold 64 entries; 150 entries need clusters 10 -> 20 -> 15.
  fat_set(t.img, t.v, 16, 10, 20);
  fat_set(t.img, t.v, 16, 20, 15);
  fat_set(t.img, t.v, 16, 15, 0xFFF8);
  std::vector<Entry> entries;
  for (int k = 0; k < 150; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "N%07dBIN", k);
    entries.push_back(file(name, 100, 1));
  }
  put_dir(
      t.img, {10, 20, 15}, t.v.cluster_size(), [&](std::uint64_t c) { return t.v.cl_off(c); }, entries);
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 150u);
  EXPECT_EQ(files[149].name, "N0000149.BIN");
}

// FAT12: entries share bytes, so a 16-bit reading follows the wrong clusters.
TEST(FatTree, Fat12SubdirectoryFollowsTwelveBitEntries) {
  Image img;
  const FatLayout v = fat_boot(img, 0, fat12_geometry());
  put_entries(img, v.root_off(), {subdir("PHOTOS     ", 5)});
  // 512-byte clusters hold 16 entries; 40 entries over clusters 5 -> 8 -> 7 (odd, even, odd).
  fat_set(img, v, 12, 5, 8);
  fat_set(img, v, 12, 8, 7);
  fat_set(img, v, 12, 7, 0xFFF);
  fat_set(img, v, 12, 6, 0x123);  // a neighbour sharing bytes with 5 and 7
  fat_set(img, v, 12, 4, 0xABC);
  std::vector<Entry> entries;
  for (int k = 0; k < 40; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG%05dJPG", k);
    entries.push_back(file(name, 100, 1));
  }
  put_dir(
      img, {5, 8, 7}, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, entries);
  const auto files = scan(img).files;
  ASSERT_EQ(files.size(), 40u);
  EXPECT_EQ(files[0].name, "IMG00000.JPG");
  EXPECT_EQ(files[39].name, "IMG00039.JPG");
}

struct KindCase {
  const char* name;
  std::uint16_t total16;
  std::uint32_t total32;
  bool twelve_bit;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class FatKindByClusterCount : public ::testing::TestWithParam<KindCase> {};

// The same chain 3 -> 4 written as 12-bit or 16-bit entries is followed only when the
// cluster count names that width.
TEST_P(FatKindByClusterCount, DecidesTheWidthOfTableEntries) {
  FatGeometry g = fat12_geometry();
  g.total16 = GetParam().total16;
  g.total32 = GetParam().total32;
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  const int bits = GetParam().twelve_bit ? 12 : 16;
  fat_set(img, v, bits, 3, 4);
  fat_set(img, v, bits, 4, bits == 12 ? 0xFFF : 0xFFFF);
  put_entries(img, v.root_off(), {subdir("D          ", 3)});
  std::vector<Entry> entries;
  for (int k = 0; k < 32; ++k) entries.push_back(file(k < 16 ? "FIRST   TXT" : "SECOND  TXT", 100, 1));
  put_dir(
      img, {3, 4}, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, entries);
  const auto files = scan(img).files;
  ASSERT_EQ(files.size(), 32u);
  EXPECT_EQ(files.back().name, "SECOND.TXT");
}

// fat12_geometry: data starts at sector 1 + 2 * 9 + 14 = 33, one sector per cluster.
INSTANTIATE_TEST_SUITE_P(Counts, FatKindByClusterCount,
                         ::testing::Values(KindCase{"floppy_2880", 2880, 0, true},
                                           KindCase{"count_4084_is_fat12", 33 + 4084, 0, true},
                                           KindCase{"count_4085_is_fat16", 33 + 4085, 0, false},
                                           KindCase{"total_from_32_bit_field", 0, 33 + 4084, true},
                                           KindCase{"total_32_bit_fat16", 0, 100000, false},
                                           KindCase{"total_32_bit_fat12", 0, 33 + 100, true}),
                         [](const auto& i) { return std::string(i.param.name); });

// Nested directories D0/D1/.../D41, each holding one file F<depth>.
Fat16Tree nested(int levels) {
  Fat16Tree t;
  t.root({file("F0      TXT"), subdir("D1         ", 2)});
  for (int d = 1; d <= levels; ++d) {
    char f[32], s[32];
    std::snprintf(f, sizeof f, "F%-7dTXT", d);
    std::snprintf(s, sizeof s, "D%-10d", d + 1);
    t.dir(static_cast<std::uint32_t>(d + 1), {file(f), subdir(s, static_cast<std::uint32_t>(d + 2))});
  }
  return t;
}

// Folders are read 128 levels down; the one below the last level read is counted as not
// entered (the folders below it are not seen at all).
TEST(FatTree, DirectoriesAtDepth128AreReadAndTheNextCounted) {
  const QuickScanResult r = scan(nested(135).img);
  ASSERT_EQ(r.files.size(), 129u);  // depths 0 to 128
  EXPECT_EQ(r.files.front().name, "F0.TXT");
  EXPECT_EQ(r.files.back().name, "F128.TXT");
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_EQ(r.volumes[0].folders_not_entered, 1u);
  EXPECT_EQ(scan(nested(100).img).volumes[0].folders_not_entered, 0u);
}

TEST(FatTree, LoopsAndSharedClustersAreParsedOnce) {
  Fat16Tree t;
  t.root({subdir("A          ", 2), subdir("B          ", 2), file("R       TXT")});
  // A holds a link back to itself and one to its sibling's cluster.
  t.dir(2, {file("IN_A    TXT"), subdir("SELF       ", 2), subdir("UP         ", 3)});
  t.dir(3, {file("IN_C    TXT"), subdir("BACK       ", 2)});
  EXPECT_EQ(names_of(scan(t.img).files), (std::vector<std::string>{"IN_A.TXT", "IN_C.TXT", "R.TXT"}));
}

// A folder entry that links back to the FAT32 root finds the root's clusters read
// already: the root is listed once, not once more below the folder holding the link.
TEST(FatTree, SubdirectoryPointingAtTheFat32RootIsNotReadAgain) {
  Image img;
  FatGeometry g = fat32_geometry();
  g.fatsz32 = 16;
  const FatLayout v = fat_boot(img, 0, g);
  fat_set(img, v, 32, 2, 0x0FFFFFFF);
  fat_set(img, v, 32, 3, 0x0FFFFFFF);
  put_entries(img, v.cl_off(2), {file("ROOT    TXT"), subdir("LINK       ", 3)});
  put_entries(img, v.cl_off(3), {file("SUB     TXT"), subdir("TOROOT     ", 2)});
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(img, &log);
  EXPECT_EQ(names_of(quick_scan(dev).files), (std::vector<std::string>{"ROOT.TXT", "SUB.TXT"}));
  EXPECT_EQ(clusters_read(log, {2, 3}, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }), 2u);
}

struct LoopCase {
  const char* name;
  int bits;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // FAT entries (cluster, next)
  std::vector<std::uint32_t> read;                             // the clusters read, in order
  friend void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }
};

class FatChainLoops : public ::testing::TestWithParam<LoopCase> {};

// A damaged FAT that loops a directory's chain back on itself: each cluster is read once
// and the directory's files are reported once, not once per pass up to the size cap.
TEST_P(FatChainLoops, EndAtTheFirstRepeatedCluster) {
  const LoopCase& c = GetParam();
  Image img;
  FatGeometry g = c.bits == 12 ? fat12_geometry() : c.bits == 16 ? FatGeometry{} : fat32_geometry();
  if (c.bits == 32) g.root_cluster = 50;
  const FatLayout v = fat_boot(img, 0, g);
  if (c.bits == 32) {
    fat_set(img, v, 32, 50, 0x0FFFFFFF);
    put_entries(img, v.cl_off(50), {subdir("LOOP       ", 2)});
  } else {
    put_entries(img, v.root_off(), {subdir("LOOP       ", 2)});
  }
  for (const auto& [from, to] : c.links) fat_set(img, v, c.bits, from, to);
  // One file per cluster of the chain, each in its cluster's first entry.
  for (std::uint32_t cl = 2; cl < 8; ++cl) {
    char name[32];
    std::snprintf(name, sizeof name, "C%-7uTXT", cl);
    std::vector<Entry> entries(v.cluster_size() / 32, file("EMPTY   TXT", 9, 0));
    entries[0] = file(name, 100, 1);
    put_entries(img, v.cl_off(cl), entries);
  }
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(img, &log);
  const auto files = quick_scan(dev).files;
  std::vector<std::string> expected;
  for (const std::uint32_t cl : c.read) expected.push_back("C" + std::to_string(cl) + ".TXT");
  EXPECT_EQ(names_of(files), expected);
  EXPECT_EQ(clusters_read(log, {2, 3, 4, 5, 6, 7}, v.cluster_size(), [&](std::uint64_t cl) { return v.cl_off(cl); }),
            c.read.size());
}

INSTANTIATE_TEST_SUITE_P(Chains, FatChainLoops,
                         ::testing::Values(LoopCase{"fat16_self", 16, {{2, 2}}, {2}},
                                           LoopCase{"fat16_back_to_start", 16, {{2, 5}, {5, 3}, {3, 2}}, {2, 5, 3}},
                                           LoopCase{"fat16_back_to_middle", 16, {{2, 3}, {3, 4}, {4, 3}}, {2, 3, 4}},
                                           LoopCase{"fat12_back_to_middle", 12, {{2, 7}, {7, 6}, {6, 7}}, {2, 7, 6}},
                                           LoopCase{"fat32_self", 32, {{2, 2}}, {2}},
                                           LoopCase{"fat32_back_to_start", 32, {{2, 4}, {4, 0x10000002}}, {2, 4}}),
                         [](const auto& i) { return std::string(i.param.name); });

// A chain of distinct clusters longer than any real folder stops once more than 64 MiB
// are taken: 2048 clusters of 32 KiB make 64 MiB, one more passes it. Every cluster is
// full of entries, so only the bound ends the folder.
TEST(FatTree, LongFat16ChainStopsPast64MiB) {
  FatGeometry g;
  g.spc = 64;
  g.total32 = 4000000;  // enough clusters to be FAT16
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  put_entries(img, v.root_off(), {subdir("LONG       ", 2)});
  for (std::uint32_t c = 2; c < 3000; ++c) fat_set(img, v, 16, c, c + 1);
  std::vector<Entry> filler(v.cluster_size() / 32, file("EMPTY   TXT", 9, 0));
  for (std::uint32_t c = 2; c <= 2051; ++c) put_entries(img, v.cl_off(c), filler);
  put_entries(img, v.cl_off(2050), {file("LAST    TXT", 9, 1)});  // the 2049th cluster
  put_entries(img, v.cl_off(2051), {file("PAST    TXT", 9, 1)});
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(img, &log);
  const auto files = quick_scan(dev).files;
  EXPECT_EQ(bytes_read_in(log, v.cl_off(2), v.cl_off(3000)), 2049u * v.cluster_size());
  EXPECT_EQ(names_of(files), std::vector<std::string>{"LAST.TXT"});
}

// A folder whose chain runs on long after its entries end (a 0x00 entry in its first
// cluster) reads one first window of its chain, not a full one: cards with thousands of
// such folders would otherwise read a megabyte for each.
TEST(FatTree, FolderEndingEarlyReadsLittleOfItsChain) {
  FatGeometry g;
  g.spc = 64;
  g.total32 = 4000000;
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  put_entries(img, v.root_off(), {subdir("SHORT      ", 2)});
  for (std::uint32_t c = 2; c < 66; ++c) fat_set(img, v, 16, c, c + 1);
  fat_set(img, v, 16, 66, 0xFFFF);
  put_entries(img, v.cl_off(2), {file("ONLY    TXT", 9, 1)});
  img.grow(v.cl_off(67));
  std::vector<ReadRecord> log;
  RawDevice dev = memory_device(img, &log);
  EXPECT_EQ(names_of(quick_scan(dev).files), std::vector<std::string>{"ONLY.TXT"});
  const std::uint64_t read = bytes_read_in(log, v.cl_off(2), v.cl_off(67));
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, 65536u);
}

// ---- damaged and odd volumes ----

// ---- volume bounds ----

struct BoundsCase {
  const char* name;
  std::function<void(FatGeometry&)> geometry;
  friend void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }
};

class FatVolumeBounds : public ::testing::TestWithParam<BoundsCase> {};

// A boot sector whose own tables do not fit in its volume is no filesystem to list: the
// scan says so (and a session goes on to the deep scan) instead of listing offsets past
// the volume's end.
TEST_P(FatVolumeBounds, AreNoFilesystem) {
  FatGeometry g;
  GetParam().geometry(g);
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  img.grow(1 << 20);
  // A file where the root would be, should the bounds not hold.
  if (v.root_off() < (1 << 20)) put_entries(img, v.root_off(), {file("A       TXT", 2, 5)});
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, std::nullopt);
  EXPECT_TRUE(files.empty());
}

INSTANTIATE_TEST_SUITE_P(Geometry, FatVolumeBounds,
                         ::testing::Values(BoundsCase{"zero_bytes_per_sector", [](FatGeometry& g) { g.bps = 0; }},
                                           BoundsCase{"zero_sectors_per_cluster", [](FatGeometry& g) { g.spc = 0; }},
                                           // Labelled boot sectors pass detection whatever their sector size:
                                           // 32-byte sectors would make a folder of a million clusters.
                                           BoundsCase{"sectors_of_32_bytes",
                                                      [](FatGeometry& g) {
                                                        g = fat32_geometry();
                                                        g.bps = 32;
                                                        g.spc = 1;
                                                      }},
                                           BoundsCase{"sectors_of_1_byte",
                                                      [](FatGeometry& g) {
                                                        g.bps = 1;
                                                        g.spc = 255;
                                                      }},
                                           BoundsCase{"sectors_of_8192_bytes", [](FatGeometry& g) { g.bps = 8192; }},
                                           BoundsCase{"sectors_of_600_bytes", [](FatGeometry& g) { g.bps = 600; }},
                                           BoundsCase{"sectors_of_65535_bytes",
                                                      [](FatGeometry& g) {
                                                        g.root_entries = 0xFFFF;
                                                        g.bps = 0xFFFF;
                                                      }},
                                           // An NTFS-shaped sector keeps its size at bytes 40 to 47.
                                           BoundsCase{"no_total_sectors",
                                                      [](FatGeometry& g) {
                                                        g.total16 = 0;
                                                        g.total32 = 0;
                                                      }},
                                           BoundsCase{"tables_end_at_the_volume_end",
                                                      [](FatGeometry& g) {
                                                        g.total32 = 0;
                                                        g.total16 = 548;  // 4 + 2 * 256 + 32
                                                      }},
                                           BoundsCase{"less_than_one_cluster_left",
                                                      [](FatGeometry& g) {
                                                        g.total32 = 0;
                                                        g.total16 = 551;  // spc 4: three sectors are no cluster
                                                      }},
                                           BoundsCase{"fat32_fat_past_the_end",
                                                      [](FatGeometry& g) {
                                                        g = fat32_geometry();
                                                        g.fatsz32 = 0xFFFFFFFF;
                                                      }},
                                           BoundsCase{"many_fats",
                                                      [](FatGeometry& g) {
                                                        g.num_fats = 255;
                                                        g.fatsz16 = 0xFFFF;
                                                      }}),
                         [](const auto& i) { return std::string(i.param.name); });

// One whole cluster is enough: the volume is listed.
TEST(FatVolumeBounds, OneClusterLeftIsAVolume) {
  FatGeometry g;
  g.total32 = 0;
  g.total16 = 552;
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  put_entries(img, v.root_off(), {file("A       TXT", 2, 5), file("B       TXT", 3, 5)});
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, FsKind::fat);
  EXPECT_EQ(names_of(files), std::vector<std::string>{"A.TXT"}) << "cluster 3 lies past the last cluster";
}

// A first cluster far past the last one, or a
// bad-cluster mark, is no file; a size running past the volume keeps its size and its
// one run stops at the volume's end.
TEST(FatVolumeBounds, FilesOutsideTheHeapAreDroppedAndRunsCutAtTheEnd) {
  FatGeometry g;
  g.total32 = 0;
  g.total16 = 548 + 4 * 100;  // clusters 2 to 101
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  put_entries(img, v.root_off(),
              {file("PAST    TXT", 0xFFF0, 5), file("BAD     TXT", 0xFFF7, 5), file("LASTCL  TXT", 102, 5),
               file("\xE5IG     TXT", 100, 100000), file("OK      TXT", 101, 100)});
  const auto [fs, files, cancelled, volumes] = scan(img);
  ASSERT_EQ(names_of(files), (std::vector<std::string>{"OK.TXT", "_IG.TXT"}));
  const std::uint64_t end = 548 * 512 + 400 * 512;
  EXPECT_EQ(files[1].size, 100000u);
  // Deleted, it runs on through the free clusters to the volume's end, short of its size.
  EXPECT_EQ(files[1].extents, (std::vector<Extent>{{v.cl_off(100), end - v.cl_off(100)}}));
  EXPECT_EQ(files[1].state, RecoveryState::partly_overwritten);
  EXPECT_EQ(files[0].extents, (std::vector<Extent>{{v.cl_off(101), 100}}));
}

TEST(FatDamage, FatShapedSectorWithoutRootClusterListsNothing) {
  // The shape of test 5 with no label, FAT32 by its zero fields, root cluster 0.
  Image img(1 << 16);
  img.put8(0, 0xEB);
  img.put16(11, 512);
  img.put8(13, 8);
  img.put16(14, 1);
  img.put8(16, 2);
  img.put32(32, 1000);
  img.boot_signature(0);
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, FsKind::fat);
  EXPECT_TRUE(files.empty());
}

// ---- short names as Windows shows them ----

// A short entry whose NT case bits (byte 12) say a part was written in lower case.
Entry cased(std::string_view name11, std::uint8_t nt_case) {
  Entry e = file(name11);
  e[12] = nt_case;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    NtCase, FatNames,
    ::testing::Values(NameCase{"base_lower", one(cased("README  TXT", 0x08)), {{"readme.TXT", "txt", false}}},
                      NameCase{"ext_lower", one(cased("README  TXT", 0x10)), {{"README.txt", "txt", false}}},
                      NameCase{"both_lower", one(cased("README  TXT", 0x18)), {{"readme.txt", "txt", false}}},
                      NameCase{
                          "digits_and_marks_kept", one(cased("IMG_0001JPG", 0x18)), {{"img_0001.jpg", "jpg", false}}},
                      NameCase{"deleted_base_lower", one(cased("\xE5OTES   TXT", 0x18)), {{"_otes.txt", "txt", true}}},
                      // A long name wins; the bits only shape the short name.
                      NameCase{"long_name_unchanged",
                               lfn_entries("Mixed Case.TXT") + one(cased("MIXEDC~1TXT", 0x18)),
                               {{"Mixed Case.TXT", "txt", false}}}),
    [](const auto& i) { return std::string(i.param.name); });

// Long names are joined before decoding, so a surrogate pair across two parts (13 code
// units each) is kept wherever it stands.
TEST(FatNames, EmojiAtEveryPositionAcrossLongNameParts) {
  for (std::size_t k = 0; k <= 40; ++k) {
    Image img;
    const FatLayout v = fat_boot(img, 0, FatGeometry{});
    const std::string name = std::string(k, 'x') + "😀.png";
    put_entries(img, v.root_off(), lfn_entries(name) + one(file("XXXXXX~1PNG")));
    const auto files = scan(img).files;
    ASSERT_EQ(files.size(), 1u) << k;
    EXPECT_EQ(files[0].name, name) << k;
  }
}

// No long name has more than 20 parts: a crafted run of thousands keeps only the last 20.
TEST(FatNames, LongRunsOfPartsKeepTheLastTwenty) {
  Image img;
  FatGeometry g;
  g.root_entries = 4096;
  const FatLayout v = fat_boot(img, 0, g);
  std::vector<Entry> entries(3000, lfn_raw(0x41, u"junkjunkjunkj"));  // 13 units, no terminator
  entries = entries + lfn_entries("kept.jpeg") + one(file("KEPT    JPE"));
  put_entries(img, v.root_off(), entries);
  std::string want;
  for (int k = 0; k < 19; ++k) want += "junkjunkjunkj";
  EXPECT_EQ(names_of(scan(img).files), std::vector<std::string>{want + "kept.jpeg"});
}

// ---- deleted folders ----

struct FatDeletedCase {
  const char* name;
  std::uint32_t fat_entry;  // the folder's first cluster in the table
  bool enter;
  std::vector<std::string> names;
  friend void PrintTo(const FatDeletedCase& c, std::ostream* os) { *os << c.name; }
};

class FatDeletedFolder : public ::testing::TestWithParam<FatDeletedCase> {};

// A deleted folder is entered while its first cluster is free; only that cluster is read
// (its chain is gone), its files and folders below count as deleted.
TEST_P(FatDeletedFolder, IsEnteredWhileItsClusterIsFree) {
  const FatDeletedCase& c = GetParam();
  Fat16Tree t;
  t.root({short_entry("\xE5OLD       ", 0x10, 2, 0), file("LIVE    TXT")});
  fat_set(t.img, t.v, 16, 2, c.fat_entry);
  std::vector<Entry> entries = {short_entry(".          ", 0x10, 2, 0), short_entry("..         ", 0x10, 0, 0),
                                file("\xE5NSIDE  TXT", 10, 5), subdir("SUB        ", 3)};
  entries.resize(t.v.cluster_size() / 32, file("EMPTY   TXT", 9, 0));
  put_entries(t.img, t.v.cl_off(2), entries);
  put_entries(t.img, t.v.cl_off(3), {file("DEEPER  TXT", 11, 5)});
  put_entries(t.img, t.v.cl_off(4), {file("NEXTCL  TXT", 12, 5)});  // would follow a stale chain 2 -> 4
  QuickScanOptions opts;
  opts.enter_deleted_folders = c.enter;
  const auto files = scan(t.img, opts).files;
  EXPECT_EQ(names_of(files), c.names);
  if (files.size() == 3) {
    // The deleted files come once the volume's folders are all read.
    EXPECT_EQ(files[1].folder, "_OLD");
    EXPECT_EQ(files[2].folder, "_OLD/SUB");
    EXPECT_TRUE(files[1].deleted);
    EXPECT_TRUE(files[2].deleted) << "a live-flagged entry below a deleted folder";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatDeletedFolder,
                         ::testing::Values(FatDeletedCase{"free", 0, true, {"LIVE.TXT", "_NSIDE.TXT", "DEEPER.TXT"}},
                                           // Its chain end or link written by a later file: in use again.
                                           FatDeletedCase{"in_use_again", 0xFFFF, true, {"LIVE.TXT"}},
                                           FatDeletedCase{"linked_again", 4, true, {"LIVE.TXT"}},
                                           FatDeletedCase{"switched_off", 0, false, {"LIVE.TXT"}}),
                         [](const auto& i) { return std::string(i.param.name); });

// Below a deleted folder only entries a driver could have written are taken: bytes that
// another file left there must not pass for files.
TEST(FatDeletedFolders, OnlyPlausibleEntriesBelowThem) {
  Fat16Tree t;
  t.root({short_entry("\xE5OLD       ", 0x10, 2, 0)});
  const std::uint64_t past_end = 548 * 512 + 200000 * 512;  // beyond the volume of FatGeometry{}
  put_entries(t.img, t.v.cl_off(2),
              {file("GOOD    JPG", 10, 5), file("lower   jpg", 11, 5), file("HIGH\xC9   JPG", 12, 5),
               file("\x05"
                    "KANJI  JPG",
                    13, 5),
               file("BAD\x01    JPG", 14, 5), file("A*B     JPG", 15, 5), file("A.B     JPG", 16, 5),
               file(" BLANK  JPG", 17, 5), file("OUTSIDE JPG", 0xFFF0, 5), file("TOOBIG  JPG", 18, past_end),
               file("LAST    JPG", 19, 5)});
  EXPECT_EQ(names_of(scan(t.img).files),
            (std::vector<std::string>{"GOOD.JPG", "lower.jpg", "HIGH.JPG", "\x05KANJI.JPG", "LAST.JPG"}));
}

// ---- extents ----

struct ChainCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> table;  // FAT16 entries set
  std::uint64_t size;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;  // (first cluster, bytes)
  RecoveryState state;
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class FatChains : public ::testing::TestWithParam<ChainCase> {};

// A live file's chain is followed until it covers the size, and never further: where it
// loops, breaks, leaves the volume or runs into the FAT first, its runs hold what the
// chain held and it is damaged. Its first cluster is 10.
TEST_P(FatChains, AreFollowedAsFarAsTheyHold) {
  const ChainCase& c = GetParam();
  Fat16Tree t;  // 2 KiB clusters, clusters 2 to 49864
  for (const auto& [cl, next] : c.table) fat_set(t.img, t.v, 16, cl, next);
  t.root({file("FILE    MOV", 10, c.size)});
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 1u);
  std::vector<Extent> want;
  for (const auto& [cl, bytes] : c.runs) want.push_back({t.v.cl_off(cl), bytes});
  EXPECT_EQ(files[0].extents, want);
  EXPECT_EQ(files[0].state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, FatChains,
    ::testing::Values(
        ChainCase{"fragmented",
                  {{10, 11}, {11, 20}, {20, 0xFFFF}},
                  3 * 2048 - 7,
                  {{10, 4096}, {20, 2048 - 7}},
                  RecoveryState::intact},
        ChainCase{"one_cluster_reads_no_entry", {}, 100, {{10, 100}}, RecoveryState::intact},
        // Sound as far as the size: what lies after it is no concern.
        ChainCase{
            "longer_than_the_size", {{10, 11}, {11, 12}, {12, 0xFFFF}}, 2048 + 1, {{10, 2049}}, RecoveryState::intact},
        ChainCase{"ends_before_the_size", {{10, 11}, {11, 0xFFFF}}, 3 * 2048, {{10, 4096}}, RecoveryState::damaged},
        ChainCase{"loops_after_five_clusters",
                  {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 10}},
                  0xFFFFFFFF,
                  {{10, 5 * 2048}},
                  RecoveryState::damaged},
        ChainCase{"loops_onto_itself", {{10, 10}}, 3 * 2048, {{10, 2048}}, RecoveryState::damaged},
        ChainCase{"breaks_at_a_free_entry", {{10, 11}}, 3 * 2048, {{10, 4096}}, RecoveryState::damaged},
        // Cluster 1 would lie in the fixed root, 0 in the FAT before it.
        ChainCase{"runs_into_the_fat", {{10, 11}, {11, 1}}, 3 * 2048, {{10, 4096}}, RecoveryState::damaged},
        ChainCase{"leaves_the_volume", {{10, 0xF000}}, 3 * 2048, {{10, 2048}}, RecoveryState::damaged},
        ChainCase{"bad_cluster_mark", {{10, 0xFFF7}}, 3 * 2048, {{10, 2048}}, RecoveryState::damaged}),
    [](const auto& i) { return std::string(i.param.name); });

// A deleted file's chain is gone: it is read from its first cluster on through the clusters
// that are free now, as The Sleuth Kit reads it, and is overwritten when another file holds
// its first cluster.
TEST(FatExtents, DeletedFilesRunOnThroughFreeClusters) {
  Fat16Tree t;                          // 2 KiB clusters
  fat_set(t.img, t.v, 16, 12, 0xFFFF);  // a live file between
  fat_set(t.img, t.v, 16, 20, 0xFFFF);
  t.root({file("LIVE    MOV", 12, 100), file("\xE5ONE    MOV", 10, 3 * 2048), file("TAKEN   MOV", 20, 100),
          file("\xE5ONE    MOV", 20, 2 * 2048)});
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 4u);
  const auto at = [&](std::uint64_t c) { return t.v.cl_off(c); };
  EXPECT_EQ(files[2].extents, (std::vector<Extent>{{at(10), 2 * 2048}, {at(13), 2048}})) << "passes over 12";
  EXPECT_EQ(files[2].state, RecoveryState::intact);
  EXPECT_EQ(files[3].state, RecoveryState::overwritten) << "TAKEN.MOV holds its first cluster";
  EXPECT_EQ(files[3].extents, (std::vector<Extent>{{at(20), 2 * 2048}}));
}

// ---- deleted files' clusters ----

constexpr std::uint8_t kJpegHead[] = {0xFF, 0xD8, 0xFF, 0xE0};

struct NeighbourCase {
  const char* name;
  const char* x_name;  // the deleted file between the other's two parts
  bool x_head;         // its cluster begins with a JPEG header
  std::vector<std::uint32_t> y_clusters;
  RecoveryState x_state;
  friend void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << c.name; }
};

class FatDeletedNeighbours : public ::testing::TestWithParam<NeighbourCase> {};

// Y.JPG (3 clusters from 10) was written around X (cluster 12), then both were deleted.
// The Sleuth Kit reads Y as 10, 11, 12; a free cluster that begins with X's header is
// X's, so Y is 10, 11, 13. Without a header to see, the cluster is taken as it would be.
TEST_P(FatDeletedNeighbours, AFreeClusterHoldingAnotherFilesHeaderIsThatFiles) {
  const NeighbourCase& c = GetParam();
  Fat16Tree t;  // 2 KiB clusters
  t.root({file("\xE5Y      JPG", 10, 3 * 2048), file(c.x_name, 12, 2048)});
  if (c.x_head) t.img.put_bytes(t.v.cl_off(12), kJpegHead);
  const auto files = scan(t.img).files;
  ASSERT_EQ(files.size(), 2u);
  std::vector<Extent> want;
  for (const std::uint32_t cl : c.y_clusters) {
    if (!want.empty() && want.back().offset + want.back().length == t.v.cl_off(cl))
      want.back().length += 2048;
    else
      want.push_back({t.v.cl_off(cl), 2048});
  }
  EXPECT_EQ(files[0].extents, want);
  EXPECT_EQ(files[0].state, RecoveryState::intact);
  EXPECT_EQ(files[1].state, c.x_state);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatDeletedNeighbours,
    ::testing::Values(
        NeighbourCase{"jpeg_with_its_header", "\xE5X      JPG", true, {10, 11, 13}, RecoveryState::intact},
        NeighbourCase{"text_has_no_header_to_see", "\xE5X      TXT", false, {10, 11, 12}, RecoveryState::intact},
        // A JPEG whose cluster no longer begins as one was written over.
        NeighbourCase{"jpeg_without_its_header", "\xE5X      JPG", false, {10, 11, 12}, RecoveryState::overwritten}),
    [](const auto& i) { return std::string(i.param.name); });

// Two deleted entries with one first cluster: the one created last wrote over the other.
TEST(FatExtents, OfTwoDeletedFilesOnOneClusterTheLaterOneHoldsIt) {
  Fat16Tree t;
  Entry older = file("\xE5OLDER  JPG", 20, 4096);
  Entry newer = file("\xE5NEWER  JPG", 20, 2048);
  for (Entry* e : {&older, &newer}) (*e)[17] = 0x50;  // creation date 2020-...
  older[16] = 0x21;                                   // ... January 1st
  newer[16] = 0x41;                                   // ... February 1st
  t.root({older, newer});
  const auto files = scan(t.img).files;
  ASSERT_EQ(names_of(files), (std::vector<std::string>{"_OLDER.JPG", "_NEWER.JPG"}));
  EXPECT_EQ(files[0].state, RecoveryState::overwritten);
  EXPECT_EQ(files[1].state, RecoveryState::intact);
}

// A deleted folder's chain is gone; the cluster where it went on is the next free one that
// holds deleted entries and nothing else.
TEST(FatDeletedFolders, GoOnInTheNextFreeClusterOfDeletedEntries) {
  Fat16Tree t;  // 64 entries per cluster
  t.root({short_entry("\xE5OLD       ", 0x10, 2, 0)});
  std::vector<Entry> first = {short_entry(".          ", 0x10, 2, 0), short_entry("..         ", 0x10, 0, 0)};
  while (first.size() < 64) first.push_back(file("\xE5PAD    TXT", 100, 0));
  put_entries(t.img, t.v.cl_off(2), first);
  t.dir(3, {file("LIVE    TXT", 50, 5)});                           // a live folder's cluster, in use
  put_entries(t.img, t.v.cl_off(4), {file("XDATA   TXT", 60, 5)});  // free, but no deleted entry
  put_entries(t.img, t.v.cl_off(5),
              {file("\xE5"
                    "ATER   JPG",
                    70, 5),
               file("\xE5"
                    "AST    JPG",
                    71, 5)});
  const auto files = scan(t.img).files;
  ASSERT_EQ(names_of(files), (std::vector<std::string>{"_ATER.JPG", "_AST.JPG"}));
  EXPECT_EQ(files[0].folder, "_OLD");
}

// FAT12 chains through entries that share bytes.
TEST(FatExtents, Fat12ChainsAreDecodedForFiles) {
  Image img;
  const FatLayout v = fat_boot(img, 0, fat12_geometry());
  fat_set(img, v, 12, 5, 8);
  fat_set(img, v, 12, 8, 7);
  fat_set(img, v, 12, 7, 0xFFF);
  fat_set(img, v, 12, 6, 0x123);
  put_entries(img, v.root_off(), {file("PHOTO   JPG", 5, 1500)});
  const auto files = scan(img).files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extents, (std::vector<Extent>{{v.cl_off(5), 512}, {v.cl_off(8), 512}, {v.cl_off(7), 476}}));
}

// ---- cancellation ----

TEST(FatCancel, StopsDescendingButReportsTheDirectoriesAlreadyRead) {
  Fat16Tree t;
  t.root({file("R1      TXT"), subdir("D1         ", 2), file("R2      TXT"), subdir("D2         ", 3)});
  t.dir(2, {file("IN1     TXT")});
  t.dir(3, {file("IN2     TXT")});
  int calls = 0;
  QuickScanOptions opts;
  opts.cancel = [&] { return ++calls >= 2; };
  const auto [fs, files, cancelled, volumes] = scan(t.img, opts);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"R1.TXT", "R2.TXT"}));
  EXPECT_EQ(calls, 3);  // the root, then D1 and D2, each refused
  EXPECT_TRUE(cancelled);
}

TEST(FatCancel, NeverSaidGivesTheWholeListingAndNoCancel) {
  Fat16Tree t;
  t.root({file("A       TXT"), subdir("D          ", 2)});
  t.dir(2, {file("B       TXT")});
  int asked = 0;
  QuickScanOptions opts;
  opts.cancel = [&] {
    ++asked;
    return false;
  };
  const auto [fs, files, cancelled, volumes] = scan(t.img, opts);
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(cancelled);
}

struct DamageCase {
  const char* name;
  std::function<void(FatGeometry&)> geometry;
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class FatDamageValues : public ::testing::TestWithParam<DamageCase> {};

// Absurd fields move the structures beyond the medium; they read as zeros and end there.
TEST_P(FatDamageValues, ListNothingWithoutCrashing) {
  FatGeometry g;
  GetParam().geometry(g);
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  img.grow(1 << 16);
  (void)v;
  const auto [fs, files, cancelled, volumes] = scan(img);
  EXPECT_EQ(fs, FsKind::fat);
  EXPECT_TRUE(files.empty());
}

INSTANTIATE_TEST_SUITE_P(Fields, FatDamageValues,
                         ::testing::Values(DamageCase{"fat32_root_cluster_max",
                                                      [](FatGeometry& g) {
                                                        g = fat32_geometry();
                                                        g.root_cluster = 0xFFFFFFFF;
                                                      }},
                                           DamageCase{"fat32_root_cluster_bad_mark",
                                                      [](FatGeometry& g) {
                                                        g = fat32_geometry();
                                                        g.root_cluster = 0x0FFFFFF7;
                                                      }},
                                           DamageCase{"largest_clusters",
                                                      [](FatGeometry& g) {
                                                        g.bps = 4096;
                                                        g.spc = 255;
                                                      }},
                                           DamageCase{"max_root_entries",
                                                      [](FatGeometry& g) {
                                                        g.root_entries = 0xFFFF;
                                                        g.bps = 4096;
                                                      }}),
                         [](const auto& i) { return std::string(i.param.name); });

// Random directory bytes behind a valid boot sector: every kind ends, bounded.
TEST(FatDamage, RandomDirectoriesEndWithoutCrashing) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    for (const FatGeometry& g : {FatGeometry{}, fat12_geometry(), fat32_geometry()}) {
      FatGeometry small = g;
      if (small.fatsz32 != 0) small.fatsz32 = 8;
      Image img;
      const FatLayout v = fat_boot(img, 0, small);
      const Bytes noise = random_bytes(48 * 1024, seed);
      img.put_bytes(v.root_off(), noise);
      const auto [fs, files, cancelled, volumes] = scan(img);
      EXPECT_EQ(fs, FsKind::fat);
      for (const auto& f : files) EXPECT_NE(f.size, 0u);
    }
  }
}

// A random table under a directory: whatever chains it holds end at the bounds.
TEST(FatDamage, RandomFat16TableEndsEveryChain) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    Fat16Tree t;
    const Bytes noise = random_bytes(512, seed);
    t.img.put_bytes(t.v.fat_off(), noise);
    t.root({subdir("D          ", 2), subdir("E          ", 100), file("R       TXT")});
    const auto files = scan(t.img).files;
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().name, "R.TXT");
  }
}

}  // namespace
}  // namespace sorvel
