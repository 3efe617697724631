// Sectors that cannot be read, as on a damaged card, in each part of a volume the quick
// scan reads: the folders (fixed root, cluster chains, exFAT sets), the FAT, the boot
// sector, the MBR and the GPT. The scan always finishes, lists what the readable sectors
// hold, and the reader counts each bad sector once.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using namespace sorvel::test;

Entry file(const std::string& base, std::uint32_t cluster = 100) {
  return short_entry(base + std::string(8 - base.size(), ' ') + "TXT", 0x20, cluster, 10);
}
Entry subdir(const std::string& base, std::uint32_t cluster) {
  return short_entry(base + std::string(11 - base.size(), ' '), 0x10, cluster, 0);
}

// `count` files named PREFIX0.TXT, PREFIX1.TXT, ...
std::vector<Entry> files(const std::string& prefix, int count) {
  std::vector<Entry> out;
  for (int k = 0; k < count; ++k) out.push_back(file(prefix + std::to_string(k)));
  return out;
}
std::vector<std::string> names(const std::string& prefix, int from, int to, const std::string& ext = ".TXT") {
  std::vector<std::string> out;
  for (int k = from; k < to; ++k) out.push_back(prefix + std::to_string(k) + ext);
  return out;
}
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Damaged {
  Image img;
  std::set<std::uint64_t> bad;  // 512-byte sectors that fail to read
};

struct Case {
  const char* name;
  std::function<Damaged()> make;
  std::optional<FsKind> fs;
  std::vector<std::string> listed;
  std::uint64_t unreadable;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class UnreadableSectors : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadableSectors, ScanFinishesWithWhatTheRestHolds) {
  const Case& c = GetParam();
  const Damaged d = c.make();
  RawDevice dev("card", std::make_unique<MemoryMedium>(d.img.bytes(), nullptr, d.bad), 512);
  const QuickScanResult r = quick_scan(dev);
  EXPECT_EQ(r.fs, c.fs);
  EXPECT_EQ(names_of(r.files), c.listed);
  EXPECT_EQ(dev.unreadable_sectors(), c.unreadable);
  EXPECT_GE(dev.bad_sectors(), c.unreadable);
}

// A FAT16 volume (2 KiB clusters) whose fixed root holds 48 files in three sectors.
Damaged fixed_root_with_bad_middle_sector() {
  Damaged d;
  const FatLayout v = fat_boot(d.img, 0, FatGeometry{});
  put_entries(d.img, v.root_off(), files("R", 48));
  d.img.grow(v.cl_off(200));
  d.bad = {v.root_off() / 512 + 1};
  return d;
}

// A FAT32 root over three clusters of one sector each, the middle one bad.
Damaged fat32_root_with_bad_middle_cluster() {
  Damaged d;
  FatGeometry g = fat32_geometry();
  g.spc = 1;
  g.fatsz32 = 16;
  const FatLayout v = fat_boot(d.img, 0, g);
  fat_set(d.img, v, 32, 2, 3);
  fat_set(d.img, v, 32, 3, 4);
  fat_set(d.img, v, 32, 4, 0x0FFFFFFF);
  put_entries(d.img, v.cl_off(2), files("A", 16));
  put_entries(d.img, v.cl_off(3), files("B", 16));
  put_entries(d.img, v.cl_off(4), files("C", 16));
  d.bad = {v.cl_off(3) / 512};
  return d;
}

// A FAT16 folder over clusters 2 and 300 whose link lies in the first FAT sector, which
// cannot be read: the link reads as a free entry and the folder ends after cluster 2.
Damaged fat_sector_holding_a_folder_link() {
  Damaged d;
  const FatLayout v = fat_boot(d.img, 0, FatGeometry{});
  put_entries(d.img, v.root_off(), {subdir("SUB", 2), file("TOP")});
  fat_set(d.img, v, 16, 2, 300);
  fat_set(d.img, v, 16, 300, 0xFFFF);
  put_entries(d.img, v.cl_off(2), files("F", 64));
  put_entries(d.img, v.cl_off(300), files("G", 4));
  d.bad = {v.fat_off() / 512};
  return d;
}

// An exFAT folder over three 4 KiB clusters of sets of four entries (32 a cluster); the
// second sector of its second cluster, four sets, cannot be read.
Damaged exfat_folder_with_bad_sector() {
  Damaged d;
  const ExfatLayout v = exfat_boot(d.img, 0);
  exfat_fat_set(d.img, v, 4, 0xFFFFFFFF);
  put_entries(d.img, v.cl_off(4), exfat_set({.name = "folder", .first_cluster = 10, .directory = true}));
  exfat_fat_set(d.img, v, 10, 11);
  exfat_fat_set(d.img, v, 11, 12);
  exfat_fat_set(d.img, v, 12, 0xFFFFFFFF);
  std::vector<Entry> sets;
  for (int k = 0; k < 96; ++k) sets = sets + exfat_set({.name = "file number " + std::to_string(1000 + k) + ".jpg"});
  put_dir(
      d.img, {10, 11, 12}, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, sets);
  d.bad = {v.cl_off(11) / 512 + 1};
  return d;
}

Damaged bad_boot_sector(bool exfat) {
  Damaged d;
  if (exfat) {
    const ExfatLayout v = exfat_boot(d.img, 0);
    put_entries(d.img, v.cl_off(4), exfat_set({.name = "a.jpg"}));
  } else {
    const FatLayout v = fat_boot(d.img, 0, FatGeometry{});
    put_entries(d.img, v.root_off(), files("R", 1));
  }
  d.img.grow(1 << 20);
  d.bad = {0};
  return d;
}

// A FAT16 volume at LBA 2048 named by the MBR's second entry; the first one protective.
Damaged behind_a_protective_mbr(std::uint64_t bad) {
  Damaged d;
  mbr_entry(d.img, 0, 0xEE, 1);
  mbr_entry(d.img, 1, 0x06, 2048);
  gpt(d.img, {{true, 4096}});
  const FatLayout v = fat_boot(d.img, 2048 * 512, FatGeometry{});
  put_entries(d.img, v.root_off(), files("P", 2));
  d.img.grow(v.cl_off(10));
  d.bad = {bad};
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnreadableSectors,
    ::testing::Values(
        // Zeros read in place of the bad sector are lost entries, not the folder's end.
        Case{"fixed_root_middle_sector", fixed_root_with_bad_middle_sector, FsKind::fat,
             joined(names("R", 0, 16), names("R", 32, 48)), 1},
        Case{"fat32_root_middle_cluster", fat32_root_with_bad_middle_cluster, FsKind::fat,
             joined(names("A", 0, 16), names("C", 0, 16)), 1},
        Case{"exfat_folder_sector", exfat_folder_with_bad_sector, FsKind::exfat,
             joined(names("file number ", 1000, 1036, ".jpg"), names("file number ", 1040, 1096, ".jpg")), 1},
        Case{"fat_sector", fat_sector_holding_a_folder_link, FsKind::fat, joined(names("F", 0, 64), {"TOP.TXT"}), 1},
        // No boot sector, no filesystem: a session goes on to the deep scan.
        Case{"fat_boot_sector", [] { return bad_boot_sector(false); }, std::nullopt, {}, 1},
        Case{"exfat_boot_sector", [] { return bad_boot_sector(true); }, std::nullopt, {}, 1},
        Case{"mbr", [] { return behind_a_protective_mbr(0); }, std::nullopt, {}, 1},
        // The GPT's header or table lost: the MBR's own entries are still tried.
        Case{"gpt_header", [] { return behind_a_protective_mbr(1); }, FsKind::fat, {"P0.TXT", "P1.TXT"}, 1},
        Case{"gpt_table", [] { return behind_a_protective_mbr(2); }, FsKind::fat, {"P0.TXT", "P1.TXT"}, 1}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
