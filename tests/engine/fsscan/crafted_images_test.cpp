// The quick scan over the crafted images of scripts/make-crafted-images: hostile volumes
// no driver writes (chains shared by thousands of folders, loops, folders that contain
// themselves, sizes near 2^64, structures past the medium, clusters at the bounds, GPT
// tables of absurd entry sizes, deep trees of large folders). Each lists exactly what its
// plan says, reads its folders once, and stops at a cancel.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "tests/engine/fsscan/listing.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using namespace sorvel::test;

struct Crafted {
  const char* name;  // under tests/fixtures/crafted
  std::optional<FsKind> fs;
  friend void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }
};

const Crafted kCrafted[] = {
    {"shared-chain-folders", FsKind::fat},
    {"shared-chain-nested", FsKind::fat},
    {"deep-tree-large-folders", FsKind::fat},
    {"loop-chains-fat16", FsKind::fat},
    {"loop-chains-fat32", FsKind::fat},
    {"loop-chains-exfat", FsKind::exfat},
    {"self-containing-dirs-fat32", FsKind::fat},
    {"self-containing-dirs-exfat", FsKind::exfat},
    {"exfat-huge-sizes", FsKind::exfat},
    {"offsets-beyond-medium-fat32", FsKind::fat},
    {"offsets-beyond-medium-exfat", FsKind::exfat},
    {"mbr-starts-beyond-medium", FsKind::fat},
    {"exfat-largest-clusters", FsKind::exfat},
    {"exfat-smallest-clusters", FsKind::exfat},
    {"fat-largest-clusters", FsKind::fat},
    {"gpt-huge-entry-size", FsKind::fat},
    {"gpt-table-of-64-mib", FsKind::fat},
    {"gpt-table-past-the-medium", FsKind::fat},
};

std::string test_name(const char* name) {
  std::string s = name;
  for (char& ch : s)
    if (ch == '-') ch = '_';
  return s;
}

// The image in memory, its reads logged.
struct Medium {
  Bytes bytes;
  std::vector<ReadRecord> log;
  RawDevice device() { return RawDevice("crafted", std::make_unique<MemoryMedium>(bytes, &log), 512); }
};

std::optional<Medium> medium(const char* name) {
  const auto img = unpacked_fixture(std::string("crafted/") + name + ".img.xz");
  if (!img) return std::nullopt;
  return Medium{read_file(*img), {}};
}

class CraftedImages : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedImages, ListWhatTheirPlanSays) {
  const Crafted& c = GetParam();
  auto m = medium(c.name);
  if (!m) GTEST_SKIP() << "needs xz to unpack the fixture images";
  RawDevice dev = m->device();
  const QuickScanResult r = quick_scan(dev);
  EXPECT_EQ(r.fs, c.fs);
  EXPECT_TRUE(same_listing(r.files, read_listing(fixture(std::string("crafted/") + c.name + ".expected.jsonl")).files));
  EXPECT_FALSE(r.cancelled);
}

INSTANTIATE_TEST_SUITE_P(Images, CraftedImages, ::testing::ValuesIn(kCrafted),
                         [](const auto& i) { return test_name(i.param.name); });

// The geometry of shared-chain-folders: 512-byte clusters, one FAT of 1027 sectors after
// 32 reserved ones, the shared chain from cluster 300 on.
constexpr std::uint64_t kHeap = (32 + 1027) * 512;
constexpr std::uint64_t cluster_at(std::uint64_t c) { return kHeap + (c - 2) * 512; }

// 2,000 folders start on one chain of 64 MiB that lies past the end of the image. Read for
// each folder anew that was up to 125 GiB; now the chain's clusters are read for the
// folders that come to them first until the scan's budget, 64 times the image, is spent.
TEST(SharedChains, ThousandsOfFoldersOnOneChainStayWithinTheBudget) {
  auto m = medium("shared-chain-folders");
  if (!m) GTEST_SKIP() << "needs xz to unpack the fixture images";
  RawDevice dev = m->device();
  const QuickScanResult r = quick_scan(dev);
  EXPECT_EQ(names_of(r.files), (std::vector<std::string>{"INCHAIN.TXT", "ROOTLAST.TXT"}));
  const std::uint64_t folders = bytes_read_in(m->log, cluster_at(300), cluster_at(300 + 131072));
  EXPECT_LE(folders, 64 * m->bytes.size());
  EXPECT_GT(folders, 0u);
}

// Cancelled at the first folder: the root is listed whole, no folder of it is read.
TEST(SharedChains, CancelStopsBeforeTheFirstFolder) {
  auto m = medium("shared-chain-folders");
  if (!m) GTEST_SKIP() << "needs xz to unpack the fixture images";
  RawDevice dev = m->device();
  int asked = 0;
  QuickScanOptions opts;
  opts.cancel = [&] { return ++asked >= 2; };
  const QuickScanResult r = quick_scan(dev, opts);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(names_of(r.files), std::vector<std::string>{"ROOTLAST.TXT"});
  EXPECT_EQ(bytes_read_in(m->log, cluster_at(300), cluster_at(300 + 131072)), 0u);
}

// 41 nested folders that run into one 64 MiB chain: it is listed once, for the deepest
// folder, whose parse comes to it first; the others end where they reach it. Read for
// each folder anew that was 41 times 64 MiB; now the chain once and a window ahead of it
// for each of the other folders.
TEST(SharedChains, NestedFoldersListTheirSharedChainOnce) {
  auto m = medium("shared-chain-nested");
  if (!m) GTEST_SKIP() << "needs xz to unpack the fixture images";
  RawDevice dev = m->device();
  const QuickScanResult r = quick_scan(dev);
  ASSERT_EQ(r.files.size(), 42u);
  EXPECT_EQ(r.files[1].name, "LAST.TXT");
  const std::uint64_t heap = (32 + 1025) * 512;
  const std::uint64_t chain = bytes_read_in(m->log, heap + 98 * 512, heap + (98 + 131072) * 512);
  EXPECT_LE(chain, (64u + 40u) << 20);
  EXPECT_GE(chain, 64u << 20);
}

// A cancel stops the descent where it is asked (for the root and each of D1, D2, ... in
// turn); the folders open by then still list what they hold, the shared chain once, for
// the deepest of them.
TEST(SharedChains, NestedFoldersStopAtACancel) {
  auto m = medium("shared-chain-nested");
  if (!m) GTEST_SKIP() << "needs xz to unpack the fixture images";
  for (const int at : {2, 5, 41}) {
    RawDevice dev = m->device();
    int asked = 0;
    QuickScanOptions opts;
    opts.cancel = [&] { return ++asked >= at; };
    const QuickScanResult r = quick_scan(dev, opts);
    EXPECT_TRUE(r.cancelled) << at;
    const int open = at - 2;  // D1 to D(at - 2) were read
    std::vector<std::string> want;
    for (int k = open; k >= 1; --k) {
      char name[16];
      std::snprintf(name, sizeof name, "F%d.TXT", k);
      want.emplace_back(name);
      if (k == open) want.emplace_back("LAST.TXT");
    }
    EXPECT_EQ(names_of(r.files), want) << at;
    if (open > 0) {
      EXPECT_EQ(r.files[1].folder, r.files[0].folder) << "listed for D" << open;
    }
  }
}

// 40 nested folders named with 255 CJK characters each and 500 files in the deepest:
// every file's folder text is 30 KiB. A caller that takes the files from on_file can
// leave them out of the result, which then holds none of those texts; every file still
// reaches on_file and progress.
TEST(LongFolderNames, FilesCanGoToOnFileAlone) {
  FatGeometry g = fat32_geometry();
  g.fatsz32 = 8;
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  const std::u16string long_name(255, u'漢');
  for (std::uint32_t c = 2; c < 42; ++c) {
    fat_set(img, v, 32, c, 0x0FFFFFFF);
    char short_name[12];
    std::snprintf(short_name, sizeof short_name, "D%-10u", c);
    put_entries(img, v.cl_off(c), lfn_entries(long_name) + std::vector{short_entry(short_name, 0x10, c + 1, 0)});
  }
  std::vector<Entry> files;
  for (int k = 0; k < 500; ++k) {
    char name[12];
    std::snprintf(name, sizeof name, "F%-7dTXT", k);
    files.push_back(short_entry(name, 0x20, 100, 1));
  }
  std::vector<std::uint64_t> clusters;
  for (std::uint32_t c = 42; c < 42 + 125; ++c) {
    clusters.push_back(c);
    fat_set(img, v, 32, c, c + 1 < 42 + 125 ? c + 1 : 0x0FFFFFFF);
  }
  put_dir(
      img, clusters, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, files);
  const std::size_t folder_bytes = 40 * 255 * 3 + 39;  // three UTF-8 bytes a character
  for (const bool keep : {true, false}) {
    RawDevice dev = memory_device(img);
    std::size_t seen = 0;
    std::uint64_t last_found = 0;
    QuickScanOptions opts;
    opts.keep_files = keep;
    opts.on_file = [&](const FoundFile& f) {
      ++seen;
      EXPECT_EQ(f.folder.size(), folder_bytes);
    };
    opts.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t found) { last_found = found; };
    const QuickScanResult r = quick_scan(dev, opts);
    EXPECT_EQ(r.fs, FsKind::fat);
    EXPECT_EQ(seen, 500u) << keep;
    EXPECT_EQ(last_found, 500u) << keep;
    EXPECT_EQ(r.files.size(), keep ? 500u : 0u);
  }
}

}  // namespace
}  // namespace sorvel
