// Cards that push the quick scan against its bounds (tests/fixtures/bounds, made by
// scripts/make-bounds-fixtures): one entry's size and chain reaching into another file's
// clusters, which must leave every other file's runs as their chains give them; and trees
// nested deeper than the walk reads, whose unread folders are counted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using sorvel::FoundFile;
using sorvel::RecoveryState;

sorvel::Bytes bytes_through(const fs::path& img, const FoundFile& f) {
  std::ifstream in(img, std::ios::binary);
  sorvel::Bytes out;
  const std::vector<sorvel::Extent> runs =
      f.extents.empty() ? std::vector<sorvel::Extent>{{f.offset, f.size}} : f.extents;
  for (const auto& e : runs) {
    const std::size_t at = out.size();
    out.resize(at + e.length);
    in.seekg(static_cast<std::streamoff>(e.offset));
    in.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(e.length));
  }
  return out;
}

sorvel::Bytes other_bytes(std::size_t size) {
  constexpr std::string_view kLine = "sorvel other bytes\n";
  sorvel::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kLine[i % kLine.size()]);
  return out;
}

std::map<std::string, FoundFile> live_by_path(const sorvel::QuickScanResult& r) {
  std::map<std::string, FoundFile> out;
  for (const FoundFile& f : r.files)
    if (!f.deleted) out[f.folder.empty() ? f.name : f.folder + "/" + f.name] = f;
  return out;
}

// A.BIN claims nearly the whole volume and its chain runs on through FILL.BIN's: the
// files read after them, whose chains are their own, keep their runs and bytes.
TEST(BoundsCards, AnEntryClaimingTheVolumeTakesNoOtherFilesRuns) {
  const auto img = sorvel::test::unpacked_fixture("bounds/greedy-size.img.xz");
  if (!img) GTEST_SKIP() << "xz is not installed";
  const auto files = live_by_path(sorvel::quick_scan(img->string()));
  ASSERT_TRUE(files.count("A.BIN"));
  EXPECT_EQ(files.at("A.BIN").state, RecoveryState::damaged);

  ASSERT_TRUE(files.count("B.BIN"));
  const FoundFile& b = files.at("B.BIN");
  EXPECT_EQ(b.state, RecoveryState::intact);
  EXPECT_EQ(b.extents.size(), 4u);
  EXPECT_EQ(bytes_through(*img, b), sorvel::test::fixture_file_content(8000));
  for (const char* y : {"Y1.BIN", "Y2.BIN", "Y3.BIN", "Y4.BIN"}) {
    ASSERT_TRUE(files.count(y)) << y;
    EXPECT_EQ(files.at(y).state, RecoveryState::intact) << y;
    EXPECT_EQ(bytes_through(*img, files.at(y)), other_bytes(2048)) << y;
  }
}

// 50 levels are read whole, as fls lists them; of the 130-deep tree, the levels down to
// 128 are, and the one folder below is counted as not entered.
TEST(BoundsCards, DeepTreesAreReadTo128LevelsAndTheFoldersBelowCounted) {
  const auto img = sorvel::test::unpacked_fixture("bounds/deep-fat16.img.xz");
  if (!img) GTEST_SKIP() << "xz is not installed";
  const sorvel::QuickScanResult r = sorvel::quick_scan(img->string());
  const auto files = live_by_path(r);
  std::string d;
  for (int n = 1; n <= 50; ++n) {
    d += (n > 1 ? "/D" : "D") + std::string(n < 10 ? "0" : "") + std::to_string(n);
    const std::string path = d + "/F" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".BIN";
    ASSERT_TRUE(files.count(path)) << path;
    EXPECT_EQ(bytes_through(*img, files.at(path)), sorvel::test::fixture_file_content(600 + n)) << path;
  }
  std::string e = "E";
  for (int n = 2; n <= 128; ++n) e += "/E";
  EXPECT_TRUE(files.count(e + "/H.BIN"));
  EXPECT_FALSE(files.count(e + "/E/E/G.BIN"));
  EXPECT_EQ(files.size(), 51u);
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_EQ(r.volumes[0].folders_not_entered, 1u);
}

}  // namespace
