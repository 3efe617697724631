// The parts of the NTFS reader one at a time, each on the cases that matter to it: the boot
// sector's bounds, update sequences, run lists, LZNT1, folder paths and their sequence
// numbers, the names a file is listed under, and local times.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_file_internal.hpp"
#include "engine/fsscan/ntfs_folders_internal.hpp"
#include "engine/fsscan/ntfs_lznt1_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"
#include "engine/fsscan/ntfs_runs_internal.hpp"
#include "engine/fsscan/ntfs_time_internal.hpp"
#include "platform/local_time.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using sorvel::Bytes;
using sorvel::test::Image;
namespace detail = sorvel::fsscan_detail;

// ---- Boot sector --------------------------------------------------------------------------

// A sound boot sector: 512-byte sectors, 8 per cluster, 1 KiB records (-10), one-cluster
// index records, a volume of 100,000 sectors with its MFT at cluster 4 and mirror at 6000.
Image ntfs_boot() {
  Image b(512);
  b.put8(0, 0xEB);
  b.put_str(3, "NTFS    ");
  b.put16(11, 512);
  b.put8(13, 8);
  b.put64(40, 100000);
  b.put64(48, 4);
  b.put64(56, 6000);
  b.put8(64, 0xF6);
  b.put8(68, 1);
  b.boot_signature(0);
  return b;
}

struct BootCase {
  const char* name;
  std::function<void(Image&)> edit;
  std::optional<detail::NtfsGeometry> want;
  friend void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }
};

detail::NtfsGeometry geometry(std::uint32_t bps, std::uint64_t cluster, std::uint64_t sectors, std::uint32_t record,
                              std::uint32_t index) {
  return {bps, cluster, sectors, sectors * bps / cluster, 4, 6000, record, index};
}

class NtfsBootSector : public ::testing::TestWithParam<BootCase> {};

TEST_P(NtfsBootSector, IsCheckedAtTheDoor) {
  Image b = ntfs_boot();
  GetParam().edit(b);
  EXPECT_EQ(detail::parse_ntfs_boot(b.bytes()), GetParam().want);
  // detect_fs_bytes names what the walk can read, and nothing else as FAT.
  EXPECT_EQ(sorvel::detect_fs_bytes(b.bytes()),
            GetParam().want ? std::optional(sorvel::FsKind::ntfs) : std::optional<sorvel::FsKind>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NtfsBootSector,
    ::testing::Values(BootCase{"sound", [](Image&) {}, geometry(512, 4096, 100000, 1024, 4096)},
                      BootCase{"record_in_clusters",
                               [](Image& b) {
                                 b.put8(13, 1);
                                 b.put8(64, 2);
                               },
                               geometry(512, 512, 100000, 1024, 512)},
                      // 0xF4: 2^12 sectors per cluster, 2 MiB clusters on 512-byte sectors.
                      // Index records of 4 KiB written as 2^12 bytes, as they must be with such clusters.
                      BootCase{"negative_exponent_clusters",
                               [](Image& b) {
                                 b.put8(13, 0xF4);
                                 b.put64(56, 20);
                                 b.put8(68, 0xF4);
                               },
                               detail::NtfsGeometry{512, 2097152, 100000, 24, 4, 20, 1024, 4096}},
                      BootCase{"index_record_of_a_2_mib_cluster",
                               [](Image& b) {
                                 b.put8(13, 0xF4);
                                 b.put64(56, 20);
                               },
                               std::nullopt},
                      BootCase{"4096_byte_sectors",
                               [](Image& b) {
                                 b.put16(11, 4096);
                                 b.put8(13, 1);
                                 b.put8(64, 0xF4);
                               },
                               geometry(4096, 4096, 100000, 4096, 4096)},
                      BootCase{"no_signature", [](Image& b) { b.put8(510, 0); }, std::nullopt},
                      BootCase{"bps_256", [](Image& b) { b.put16(11, 256); }, std::nullopt},
                      BootCase{"bps_1000", [](Image& b) { b.put16(11, 1000); }, std::nullopt},
                      BootCase{"spc_0", [](Image& b) { b.put8(13, 0); }, std::nullopt},
                      BootCase{"spc_3", [](Image& b) { b.put8(13, 3); }, std::nullopt},
                      BootCase{"clusters_past_2_mib", [](Image& b) { b.put8(13, 0xF3); }, std::nullopt},
                      BootCase{"no_sectors", [](Image& b) { b.put64(40, 0); }, std::nullopt},
                      BootCase{"sectors_past_any_offset", [](Image& b) { b.put64(40, ~0ULL); }, std::nullopt},
                      BootCase{"mft_past_the_volume", [](Image& b) { b.put64(48, 12500); }, std::nullopt},
                      BootCase{"mirror_past_the_volume", [](Image& b) { b.put64(56, 1ULL << 40); }, std::nullopt},
                      BootCase{"record_of_256_bytes", [](Image& b) { b.put8(64, 0xF8); }, std::nullopt},
                      BootCase{"record_of_128_kib", [](Image& b) { b.put8(64, 0xEF); }, std::nullopt},
                      BootCase{"record_of_0", [](Image& b) { b.put8(64, 0); }, std::nullopt},
                      BootCase{"index_record_of_3_clusters", [](Image& b) { b.put8(68, 3); }, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Update sequence ------------------------------------------------------------------------

// A 1 KiB record whose array at 48 holds sequence number 0x1234 and the saved pairs.
Bytes protected_record() {
  Image r(1024);
  r.put_str(0, "FILE");
  r.put16(4, 48);
  r.put16(6, 3);
  r.put16(48, 0x1234);
  r.put16(50, 0xAAAA);
  r.put16(52, 0xBBBB);
  r.put16(510, 0x1234);
  r.put16(1022, 0x1234);
  return r.bytes();
}

TEST(NtfsFixups, PutBackTheBytesEachStrideLent) {
  Bytes r = protected_record();
  ASSERT_EQ(detail::apply_fixups(r), detail::RecordCheck::ok);
  EXPECT_EQ(sorvel::ByteView(r).u16le(510), 0xAAAA);
  EXPECT_EQ(sorvel::ByteView(r).u16le(1022), 0xBBBB);
}

TEST(NtfsFixups, TornOrMalformedRecordsAreLeftAsTheyAre) {
  const std::vector<std::pair<const char*, std::function<void(Image&)>>> cases = {
      {"second stride torn", [](Image& r) { r.put16(1022, 0x1235); }},
      {"BAAD", [](Image& r) { r.put_str(0, "BAAD"); }},
      {"count short of the strides", [](Image& r) { r.put16(6, 2); }},
      {"array past the first stride", [](Image& r) { r.put16(4, 508); }},
      {"odd array offset", [](Image& r) { r.put16(4, 49); }},
  };
  for (const auto& [name, edit] : cases) {
    Image r;
    r.put_bytes(0, protected_record());
    edit(r);
    Bytes bytes = r.bytes();
    const Bytes before = bytes;
    EXPECT_EQ(detail::apply_fixups(bytes), detail::RecordCheck::torn) << name;
    EXPECT_EQ(bytes, before) << name;
  }
  Bytes zeros(1024, 0);
  EXPECT_EQ(detail::apply_fixups(zeros), detail::RecordCheck::empty);
}

// ---- Run lists ------------------------------------------------------------------------------

struct RunCase {
  const char* name;
  Bytes pairs;
  std::uint64_t total_clusters;
  std::vector<detail::ClusterRun> want;
  bool cut;
};

TEST(NtfsRunList, DecodesAndHoldsToTheVolume) {
  using R = detail::ClusterRun;
  const std::vector<RunCase> cases = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 100000, {R{0, 0x5634, 0x18, false}}, false},
      // A negative delta: 0x5634 - 0x10 = 0x5624; then a hole of 16 clusters.
      {"back and a hole",
       {0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x01, 0x10, 0x00},
       100000,
       {R{0, 0x5634, 0x18, false}, R{0x18, 0x5624, 8, false}, R{0x20, 0, 0x10, true}},
       false},
      {"no end mark", {0x11, 0x04, 0x10}, 100, {R{0, 0x10, 4, false}}, false},
      {"into the volume's end", {0x11, 0x10, 0x5A}, 100, {R{0, 90, 10, false}}, true},
      {"past the volume", {0x11, 0x04, 0x10, 0x11, 0x04, 0x70}, 100, {R{0, 0x10, 4, false}}, true},
      {"before the volume", {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0}, 100, {R{0, 0x10, 4, false}}, true},
      {"length of 0", {0x11, 0x00, 0x10}, 100, {}, true},
      {"length bytes past the pairs", {0x31, 0x04}, 100, {}, true},
      {"nine-byte offset", {0x91, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, {}, true},
      {"no length bytes", {0x10, 0x04}, 100, {}, true},
  };
  for (const RunCase& c : cases) {
    const detail::RunList got = detail::decode_runs(c.pairs, 0, c.total_clusters, 1000);
    EXPECT_EQ(got.runs, c.want) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
  }
  // More runs than allowed: cut at the bound.
  Bytes many;
  for (int k = 0; k < 10; ++k) many.insert(many.end(), {0x11, 0x01, 0x02});
  const detail::RunList bounded = detail::decode_runs(many, 0, 100, 4);
  EXPECT_EQ(bounded.runs.size(), 4u);
  EXPECT_TRUE(bounded.cut);
}

TEST(NtfsRunList, OverlapsAndPiecesThatDoNotJoin) {
  using R = detail::ClusterRun;
  EXPECT_EQ(detail::first_overlapping_run({R{0, 10, 5}, R{5, 20, 5}, R{10, 30, 1}}), 3u);
  EXPECT_EQ(detail::first_overlapping_run({R{0, 10, 5}, R{5, 0, 5, true}, R{10, 14, 2}}), 2u);
  EXPECT_EQ(detail::first_overlapping_run({R{0, 20, 5}, R{5, 10, 11}}), 1u);

  const auto piece = [](std::uint64_t low, std::uint64_t high, std::vector<R> runs) {
    return detail::RunPiece{low, high, {std::move(runs), false}};
  };
  // In VCN order whatever the order found; a gap after the second cuts the rest.
  detail::RunList joined =
      detail::join_pieces({piece(4, 7, {R{4, 50, 4}}), piece(0, 3, {R{0, 10, 4}}), piece(9, 9, {R{9, 60, 1}})});
  EXPECT_EQ(joined.runs, (std::vector<R>{R{0, 10, 4}, R{4, 50, 4}}));
  EXPECT_TRUE(joined.cut);
  // A piece whose runs cover more than its header says is cut to it.
  joined = detail::join_pieces({piece(0, 3, {R{0, 10, 6}})});
  EXPECT_EQ(joined.runs, (std::vector<R>{R{0, 10, 4}}));
  EXPECT_TRUE(joined.cut);
  // An empty stream's header: highest one below lowest.
  joined = detail::join_pieces({piece(0, ~0ULL, {})});
  EXPECT_TRUE(joined.runs.empty());
  EXPECT_FALSE(joined.cut);
}

// ---- LZNT1 ------------------------------------------------------------------------------------

TEST(NtfsLznt1, LiteralsAndBackReferences) {
  // "abc" then a reference 3 back, 9 long: "abcabcabcabc"; the chunk's header says 6 bytes
  // of data (0xB000 | 6 + 2 - 3), and a second, stored chunk follows.
  Bytes in = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  Bytes stored(2 + 4096, 'z');
  stored[0] = 0xFF;
  stored[1] = 0x3F;
  in.insert(in.end(), stored.begin(), stored.end());
  Bytes out(8192, 0xEE);
  ASSERT_EQ(detail::lznt1_decompress(in, out), 8192u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 12), "abcabcabcabc");
  EXPECT_TRUE(std::all_of(out.begin() + 12, out.begin() + 4096, [](std::uint8_t b) { return b == 0; }))
      << "a short chunk stands for zeros to its 4096 bytes";
  EXPECT_TRUE(std::all_of(out.begin() + 4096, out.end(), [](std::uint8_t b) { return b == 'z'; }));
}

TEST(NtfsLznt1, DamageStopsTheChunk) {
  // A reference before the chunk's start, a header past the input, an end mark.
  for (const Bytes& in : {Bytes{0x03, 0xB0, 0x01, 0x00, 0x10}, Bytes{0xFF, 0xBF, 0x00, 'a'}, Bytes{0x00, 0x00, 'a'},
                          Bytes{0x05, 0xB0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    Bytes out(4096, 0xEE);
    const std::size_t n = detail::lznt1_decompress(in, out);
    EXPECT_LE(n, out.size());
  }
  Bytes out(16, 0xEE);
  EXPECT_EQ(detail::lznt1_decompress(Bytes{0x00, 0x00}, out), 0u);
}

// ---- Folders ----------------------------------------------------------------------------------

std::uint64_t ref(std::uint64_t record, std::uint16_t seq) { return std::uint64_t{seq} << 48 | record; }

TEST(NtfsFolders, PathsFollowParentsWithTheirSequenceNumbers) {
  detail::FolderMap m;
  m.add(5, 5, true, ref(5, 5), std::nullopt);  // the root
  m.add(11, 11, true, ref(5, 5), "$Extend");   // the filesystem's own
  m.add(40, 3, true, ref(5, 5), "Photos");
  m.add(41, 2, true, ref(40, 3), "2024");
  m.add(42, 7, false, ref(40, 3), "Deleted album");  // deleted: its sequence was raised from 6
  m.add(43, 9, true, ref(99, 1), "Parentless");      // its parent is no folder
  m.add(44, 1, true, ref(45, 1), "Loop A");
  m.add(45, 1, true, ref(44, 1), "Loop B");
  const auto at = [&](std::uint64_t parent) { return m.place(parent, 1000); };
  EXPECT_EQ(at(ref(41, 2))->folder, "Photos/2024");
  EXPECT_FALSE(at(ref(41, 2))->below_deleted);
  EXPECT_EQ(at(ref(5, 5))->folder, "");
  EXPECT_EQ(at(ref(42, 6))->folder, "Photos/Deleted album");
  EXPECT_TRUE(at(ref(42, 6))->below_deleted);
  // A reference to an older use of a record: the folder it named is gone.
  EXPECT_EQ(at(ref(41, 1))->folder, "Lost files");
  EXPECT_EQ(at(ref(42, 7))->folder, "Lost files");
  EXPECT_EQ(at(ref(43, 9))->folder, "Lost files/Parentless");
  EXPECT_EQ(at(ref(5, 4))->folder, "Lost files");
  EXPECT_EQ(at(ref(44, 1))->folder, "Lost files/Loop B/Loop A");
  EXPECT_TRUE(at(ref(11, 11))->system);
  // A folder not read yet: no answer until it may be.
  EXPECT_FALSE(m.place(ref(41, 2), 41));
  EXPECT_EQ(m.place(ref(41, 2), 42)->folder, "Photos/2024");
}

TEST(NtfsFolders, DeepChainsEndUnderLostFiles) {
  detail::FolderMap m;
  m.add(5, 5, true, ref(5, 5), std::nullopt);
  for (std::uint64_t r = 100; r < 100 + detail::kNtfsMaxDepth + 10; ++r)
    m.add(r, 1, true, r == 100 ? ref(5, 5) : ref(r - 1, 1), "d");
  const auto deep = m.place(ref(100 + detail::kNtfsMaxDepth + 9, 1), ~0ULL);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->folder.rfind("Lost files/", 0), 0u);
  const auto shallow = m.place(ref(100 + detail::kNtfsMaxDepth - 1, 1), ~0ULL);
  EXPECT_EQ(shallow->folder.rfind("d/", 0), 0u) << "128 levels still reach the root";
}

// Folder names are kept up to a bound in all; the folders past it are named by their record.
TEST(NtfsFolders, NamesPastTheBoundAreNamedByTheirRecord) {
  detail::FolderMap m;
  m.add(5, 5, true, ref(5, 5), std::nullopt);
  const std::string name(1000, 'n');
  const std::uint64_t fit = detail::kMaxFolderNameBytes / name.size();
  for (std::uint64_t k = 0; k < fit + 2; ++k) m.add(100 + k, 1, true, ref(5, 5), name);
  EXPECT_EQ(m.place(ref(100 + fit - 1, 1), ~0ULL)->folder, name);
  EXPECT_EQ(m.place(ref(100 + fit + 1, 1), ~0ULL)->folder, "folder_" + std::to_string(100 + fit + 1));
}

// ---- Names ------------------------------------------------------------------------------------

detail::FileName fname(std::uint64_t parent, std::uint8_t ns, const std::string& ascii) {
  detail::FileName f;
  f.parent_ref = parent;
  f.name_space = ns;
  for (const char c : ascii) f.name.insert(f.name.end(), {static_cast<std::uint8_t>(c), 0});
  return f;
}

TEST(NtfsNames, LongNamesOverTheirDosTwins) {
  const std::vector<detail::FileName> names = {
      fname(ref(40, 1), detail::kNamespaceWin32, "A long name.txt"),
      fname(ref(40, 1), detail::kNamespaceDos, "ALONGN~1.TXT"),
      fname(ref(41, 1), detail::kNamespaceDos, "ONLY.TXT"),           // a folder where it has no other name
      fname(ref(42, 1), detail::kNamespacePosix, "hard link.txt"),    // a hard link elsewhere
      fname(ref(40, 1), detail::kNamespaceWin32, "A long name.txt"),  // the same name twice
  };
  EXPECT_EQ(detail::listed_names(names), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(detail::shown_name({names[1], names[3], names[0]}), 2u);
  EXPECT_EQ(detail::shown_name({names[1]}), 0u);
  EXPECT_FALSE(detail::shown_name({}));
}

// ---- Times ------------------------------------------------------------------------------------

#ifndef _WIN32
// Local time by the rules the zone had on the date: summer and winter in Berlin, and a
// moment before 1970.
TEST(NtfsTimes, LocalTimeOfTheDate) {
  sorvel::test::ScopedEnv tz("TZ", "Europe/Berlin");
  detail::LocalDates dates;
  // 100 ns ticks since 1601 of a UTC moment given in seconds since 1970.
  const auto ft = [](std::int64_t unix_seconds) {
    return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  };
  EXPECT_EQ(dates.text(ft(1719835200)), "2024-07-01 14:00");  // 12:00 UTC, CEST
  EXPECT_EQ(dates.text(ft(1704110400)), "2024-01-01 13:00");  // 12:00 UTC, CET
  EXPECT_EQ(dates.text(ft(-86400)), "1969-12-31 01:00");
  EXPECT_EQ(dates.text(0), std::nullopt);
  EXPECT_EQ(dates.text(~0ULL), std::nullopt) << "past the year 9999";
  const auto berlin = sorvel::platform::local_time(1719835200);
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->hour, 14u);
}
#endif

}  // namespace
