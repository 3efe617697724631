// Copies off the medium, by extract_region and by the deep scan's "file" delivery: a
// copy that fails or is stopped leaves nothing, links and existing files are never
// written through, and unreadable sectors are either refused or counted once.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "engine/carve/carver.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::hexb;
using test::MemoryMedium;
using test::TempDir;

RawDevice bad_medium(Bytes data, std::set<std::uint64_t> bad) {
  return RawDevice("card", std::make_unique<MemoryMedium>(std::move(data), nullptr, std::move(bad)), 512);
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const Bytes kTif = hexb({0x49, 0x49, 0x2A, 0x00});

// A copy that fails raises the error; one that is cancelled says so and raises nothing.
TEST(ExtractFailure, LeavesNoFileBehind) {
  struct Case {
    const char* name;
    std::uint64_t offset, size;
    std::set<std::uint64_t> bad;
    bool unsized;          // the medium tells no size
    bool cancel;           // stop after the first 8 MiB
    std::error_code want;  // none: cancelled
  };
  const Case cases[] = {
      {"unreadable_sector", 0, 20000, {10}, false, false, std::error_code(EIO, std::system_category())},
      {"cancelled_mid_copy", 0, 20u << 20, {}, false, true, {}},
      {"nothing_left_of_a_medium_of_unknown_size",
       9u << 20,
       4096,
       {},
       true,
       false,
       std::make_error_code(std::errc::no_such_device_or_address)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto medium =
        std::make_unique<MemoryMedium>(test::random_bytes(c.unsized ? 1u << 20 : 24u << 20, 5), nullptr, c.bad);
    if (c.unsized) medium->report_size(std::nullopt);
    RawDevice dev("card", std::move(medium), 512);
    ExtractOptions opts;
    int polls = 0;
    if (c.cancel) opts.cancel = [&] { return ++polls > 1; };
    try {
      const Extracted got = extract_region(dev, c.offset, c.size, (dir / "out.bin").string(), opts);
      EXPECT_FALSE(c.want) << "the copy succeeded";
      EXPECT_TRUE(got.cancelled);
      EXPECT_EQ(got.path, "");
      EXPECT_EQ(polls, 2) << "asked before each 8 MiB, and not again once it said stop";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), c.want) << e.what();
    }
    EXPECT_EQ(entries(dir.path()), 0u) << "neither the file nor its temporary one";
  }
}

TEST(ExtractRegion, WithUnreadableSectorsAllowedWritesZerosAndCountsThem) {
  TempDir dir;
  const Bytes data = test::random_bytes(8192, 9);
  RawDevice dev = bad_medium(data, {2, 3});
  ExtractOptions opts;
  opts.allow_unreadable = true;
  const Extracted done = extract_region(dev, 512, 4096, (dir / "out.bin").string(), opts);
  EXPECT_EQ(done.unreadable_sectors, 2u);
  Bytes want(data.begin() + 512, data.begin() + 4608);
  std::fill(want.begin() + 512, want.begin() + 1536, std::uint8_t{0});
  EXPECT_EQ(test::read_file(dir / "out.bin"), want);
}

TEST(ExtractRegion, AnExistingFileIsKeptUnlessReplacementIsAsked) {
  TempDir dir;
  RawDevice dev = test::memory_device(Bytes(4096, 0x11));
  test::write_file(dir / "out.bin", Bytes(10, 0x22));
  EXPECT_THROW((void)extract_region(dev, 0, 100, (dir / "out.bin").string()), std::system_error);
  EXPECT_EQ(test::read_file(dir / "out.bin"), Bytes(10, 0x22));
  ExtractOptions next;
  next.on_clash = NameClash::next_free;
  EXPECT_EQ(extract_region(dev, 0, 100, (dir / "out.bin").string(), next).path, (dir / "out_1.bin").string());
  ExtractOptions replace;
  replace.on_clash = NameClash::replace;
  (void)extract_region(dev, 0, 100, (dir / "out.bin").string(), replace);
  EXPECT_EQ(test::read_file(dir / "out.bin"), Bytes(100, 0x11));
  EXPECT_EQ(entries(dir.path()), 2u);
}

// A stop during the copy of a large carved file: that file is not delivered and nothing
// of it stays in the folder; the scan ends there.
TEST(CarveToFiles, ACancelDuringACopyRemovesTheUnfinishedFile) {
  TempDir dir;
  Bytes data(24u << 20, 0);
  test::plant(data, 0, kTif);  // runs to the scan's end: three chunks to copy
  RawDevice dev = test::memory_device(data);
  const fs::path out = dir / "out";
  CarveOptions opts;
  // True once the copy has begun: its temporary file is in the folder.
  opts.cancel = [&] { return fs::exists(out) && !fs::is_empty(out); };
  EXPECT_TRUE(carve(dev, out.string(), opts).files.empty());
  EXPECT_EQ(entries(out), 0u);
}

// A sector that cannot be read, inside a file the deep scan copies: the file keeps its
// place with zeros, and the sector, read by the scan and again by the copy, counts once.
TEST(CarveToFiles, AnUnreadableSectorInAFileCountsOnce) {
  TempDir dir;
  Bytes data(65536, 0x5A);
  test::plant(data, 0, kTif);
  RawDevice dev = bad_medium(data, {20});
  CarveOptions opts;
  opts.block_size = 4096;
  const auto got = carve(dev, (dir / "out").string(), opts).files;
  ASSERT_EQ(got.size(), 1u);
  const Bytes copy = test::read_file(got[0].path);
  ASSERT_EQ(copy.size(), 65536u);
  EXPECT_EQ(Bytes(copy.begin() + 20 * 512, copy.begin() + 21 * 512), Bytes(512, 0));
  EXPECT_EQ(copy[21 * 512], 0x5A);
  EXPECT_GE(dev.bad_sectors(), 2u);
  EXPECT_EQ(dev.unreadable_sectors(), 1u);
}

#ifndef _WIN32
// A link standing in the folder under the next output name, pointing at the medium: the
// copy takes the next free name, and neither the link nor the medium is touched.
TEST(CarveToFiles, ALinkUnderAnOutputNameIsPassedBy) {
  TempDir dir;
  Bytes data(65536, 0x5A);
  test::plant(data, 4096, kTif);
  test::write_file(dir / "medium.img", data);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_symlink(dir / "medium.img", out / "tif_000000_@4096.tif");
  CarveOptions opts;
  opts.block_size = 4096;
  const auto got = carve((dir / "medium.img").string(), out.string(), opts).files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, (out / "tif_000000_@4096_1.tif").string());
  EXPECT_EQ(test::read_file(got[0].path), Bytes(data.begin() + 4096, data.end()));
  EXPECT_EQ(test::read_file(dir / "medium.img"), data);
  EXPECT_TRUE(fs::is_symlink(out / "tif_000000_@4096.tif"));
}
#endif

// Every read failing: both engines find nothing, and the device tells that not one byte
// came from the medium, which is what lets a caller call it an error, not an empty card.
TEST(UnreadableMedium, BothEnginesFindNothingAndNothingWasRead) {
  std::set<std::uint64_t> all;
  for (std::uint64_t s = 0; s < 256; ++s) all.insert(s);
  {
    RawDevice dev = bad_medium(Bytes(256 * 512, 0), all);
    CarveOptions opts;
    opts.deliver = Delivery::defer;
    EXPECT_TRUE(carve(dev, "", opts).files.empty());
    EXPECT_EQ(dev.bytes_read(), 0u);
    EXPECT_EQ(dev.unreadable_sectors(), 256u);
    EXPECT_EQ(dev.last_read_error(), std::error_code(EIO, std::system_category()));
  }
  {
    RawDevice dev = bad_medium(Bytes(256 * 512, 0), all);
    const QuickScanResult r = quick_scan(dev);
    EXPECT_FALSE(r.fs);
    EXPECT_EQ(dev.bytes_read(), 0u);
    EXPECT_GT(dev.unreadable_sectors(), 0u);
  }
}

}  // namespace
}  // namespace sorvel
