// The FAT boot sector read on its own: the layout of the volume it describes, the table
// width its cluster count decides, and every geometry that cannot be walked refused.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "engine/fsscan/fat_bpb_internal.hpp"
#include "tests/engine/fsscan/test_image.hpp"

namespace sorvel {
namespace {

using fsscan_detail::FatWidth;
using fsscan_detail::parse_bpb;
using test::Image;

// Makes the sector that the tests hand to parse_bpb: the boot fields go at offset 0 of an empty
// image, then the image is grown to 512 bytes, because a shorter buffer is refused whatever its
// fields say.
Bytes boot_of(const test::FatGeometry& g) {
  Image img;
  test::fat_boot(img, 0, g);
  img.grow(512);
  return img.bytes();
}

// The geometry comes from a function, so it is built when the test runs, and a lambda or a named
// builder such as test::fat32_geometry fits alike.
struct LayoutCase {
  const char* name;
  std::function<test::FatGeometry()> boot;
  fsscan_detail::FatGeometry want;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Derives the data start, cluster count and last cluster from the other values. For the fat16
// case: 516 + 32 = 548, (200000 - 548) / 4 = 49863 clusters, the last one 49864. The subtraction
// is unsigned, so total must not lie below the data start, and spc must not be 0. The last cluster
// is not capped here, so a volume larger than its table needs its own test.
fsscan_detail::FatGeometry layout(FatWidth width, std::uint64_t bps, std::uint64_t spc, std::uint64_t fat_start,
                                  std::uint64_t fat_sectors, std::uint64_t root_dir_start,
                                  std::uint64_t root_dir_sectors, std::uint64_t total, std::uint32_t root_cluster) {
  fsscan_detail::FatGeometry g;
  g.width = width;
  g.bytes_per_sector = bps;
  g.sectors_per_cluster = spc;
  g.fat_start = fat_start;
  g.fat_sectors = fat_sectors;
  g.root_dir_start = root_dir_start;
  g.root_dir_sectors = root_dir_sectors;
  g.data_start = root_dir_start + root_dir_sectors;
  g.total_sectors = total;
  g.clusters = (total - g.data_start) / spc;
  g.root_cluster = root_cluster;
  // Cluster numbers begin at 2, so 4084 clusters run from 2 to 4085.
  g.last_cluster = static_cast<std::uint32_t>(g.clusters + 1);
  return g;
}

class BpbLayout : public ::testing::TestWithParam<LayoutCase> {};

// The optional result is compared with a plain geometry, so a refused sector fails here as well.
TEST_P(BpbLayout, GivesTheVolumesParts) { EXPECT_EQ(parse_bpb(boot_of(GetParam().boot())), GetParam().want); }

// Only the total changes, so data still starts at sector 33 with one sector per cluster, and a
// total of 33 + n gives exactly n clusters.
test::FatGeometry fat12_with_total(std::uint16_t total) {
  test::FatGeometry g = test::fat12_geometry();
  g.total16 = total;
  return g;
}

// FAT16: 4 reserved, two FATs of 256, a root of 512 entries (32 sectors) at 516, cluster
// 2 at 548. FAT32: 32 reserved, two FATs of 1000, cluster 2 at 2032. The floppy: data at
// sector 1 + 2 * 9 + 14 = 33, and from 4085 clusters on the table has 16-bit entries.
INSTANTIATE_TEST_SUITE_P(Boots, BpbLayout,
                         ::testing::Values(LayoutCase{"fat16", [] { return test::FatGeometry{}; },
                                                      layout(FatWidth::fat16, 512, 4, 4, 256, 516, 32, 200000, 0)},
                                           LayoutCase{"fat32", test::fat32_geometry,
                                                      layout(FatWidth::fat32, 512, 8, 32, 1000, 2032, 0, 1000000, 2)},
                                           LayoutCase{"fat12_floppy", test::fat12_geometry,
                                                      layout(FatWidth::fat12, 512, 1, 1, 9, 19, 14, 2880, 0)},
                                           LayoutCase{"count_4084_is_fat12", [] { return fat12_with_total(33 + 4084); },
                                                      layout(FatWidth::fat12, 512, 1, 1, 9, 19, 14, 33 + 4084, 0)},
                                           LayoutCase{"count_4085_is_fat16", [] { return fat12_with_total(33 + 4085); },
                                                      layout(FatWidth::fat16, 512, 1, 1, 9, 19, 14, 33 + 4085, 0)}),
                         [](const auto& i) { return std::string(i.param.name); });

// A FAT16 volume larger than its table can count: clusters past 0xFFF5 cannot be named.
TEST(BpbLayout, LastClusterStaysBelowTheChainEndMarks) {
  test::FatGeometry g;
  // One sector per cluster leaves 200000 - 548 = 199452 clusters, far above 0xFFF5 (65525).
  g.spc = 1;
  g.total32 = 200000;
  const auto got = parse_bpb(boot_of(g));
  ASSERT_TRUE(got);
  // The count itself stays uncapped; only last_cluster is held down.
  EXPECT_GT(got->clusters, 0xFFF5u);
  EXPECT_EQ(got->last_cluster, 0xFFF5u);
}

struct RefusedCase {
  const char* name;
  std::function<void(test::FatGeometry&)> change;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class BpbRefused : public ::testing::TestWithParam<RefusedCase> {};

// Each change starts from the default FAT16 geometry, which parses when left alone, so the refusal
// comes from the change.
TEST_P(BpbRefused, IsNoGeometry) {
  test::FatGeometry g;
  GetParam().change(g);
  EXPECT_EQ(parse_bpb(boot_of(g)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, BpbRefused,
    ::testing::Values(RefusedCase{"zero_bytes_per_sector", [](test::FatGeometry& g) { g.bps = 0; }},
                      RefusedCase{"sectors_of_256_bytes", [](test::FatGeometry& g) { g.bps = 256; }},
                      RefusedCase{"sectors_of_600_bytes", [](test::FatGeometry& g) { g.bps = 600; }},
                      RefusedCase{"sectors_of_8192_bytes", [](test::FatGeometry& g) { g.bps = 8192; }},
                      RefusedCase{"zero_sectors_per_cluster", [](test::FatGeometry& g) { g.spc = 0; }},
                      RefusedCase{"no_total_sectors",
                                  [](test::FatGeometry& g) {
                                    // A total in either field would do, so both are cleared.
                                    g.total16 = 0;
                                    g.total32 = 0;
                                  }},
                      RefusedCase{"tables_end_at_the_volume_end",
                                  [](test::FatGeometry& g) {
                                    g.total32 = 0;
                                    // Data would start at sector 548 too, which leaves no sectors
                                    // for clusters.
                                    g.total16 = 548;
                                  }},
                      RefusedCase{"less_than_one_cluster_left",
                                  [](test::FatGeometry& g) {
                                    g.total32 = 0;
                                    // 551 - 548 = 3 sectors, and a cluster takes 4.
                                    g.total16 = 551;
                                  }},
                      RefusedCase{"fat32_fat_past_the_end",
                                  [](test::FatGeometry& g) {
                                    g = test::fat32_geometry();
                                    // The tables would end at 32 + 2 * 0xFFFFFFFF, which needs
                                    // more than 32 bits: cut to 32 it would be 30 and seem to fit.
                                    g.fatsz32 = 0xFFFFFFFF;
                                  }},
                      RefusedCase{"many_fats",
                                  [](test::FatGeometry& g) {
                                    g.num_fats = 255;
                                    // 255 * 65535 = 16711425 sectors of tables, far past the
                                    // 200000 of the volume.
                                    g.fatsz16 = 0xFFFF;
                                  }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BpbRefused, ShortSectorIsNoGeometry) {
  // Kept in a variable because the views below point into it. It must parse whole first, so that
  // the missing last byte alone explains the refusal.
  const Bytes boot = boot_of(test::FatGeometry{});
  EXPECT_TRUE(parse_bpb(boot));
  EXPECT_EQ(parse_bpb(ByteView(boot).sub(0, 511)), std::nullopt);
  EXPECT_EQ(parse_bpb(ByteView()), std::nullopt);
}

}  // namespace
}  // namespace sorvel
