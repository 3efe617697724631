#include "engine/io/reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <vector>

#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sorvel {
namespace {

using test::MemoryMedium;
using test::ReadRecord;
using test::TempDir;

Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return b;
}

TEST(RawDevice, ReadsAreSectorAlignedAndReturnExactlyTheBytesAsked) {
  const Bytes data = counting_bytes(8192);
  std::vector<ReadRecord> log;
  RawDevice dev("mem", std::make_unique<MemoryMedium>(data, &log), 512);

  const Bytes got = dev.read(1000, 10);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].offset, 512u);
  // Rounded to whole sectors, not one more: an extra sector would run past the end of a
  // device on its last sector and be counted as bad there.
  EXPECT_EQ(log[0].length, 512u);
  EXPECT_EQ(got, Bytes(data.begin() + 1000, data.begin() + 1010));

  log.clear();
  EXPECT_TRUE(dev.read(1234, 0).empty());
  EXPECT_TRUE(dev.read(1234, -5).empty());
  EXPECT_TRUE(log.empty()) << "an empty read must not touch the medium";
}

TEST(RawDevice, BytesPastTheEndOfAnImageAreZerosAndNotCounted) {
  TempDir dir;
  const Bytes data = counting_bytes(1000);
  test::write_file(dir / "small.img", data);
  RawDevice dev((dir / "small.img").string());
  EXPECT_EQ(dev.sector_size(), 512u);
  const Bytes got = dev.read(900, 200);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), Bytes(data.begin() + 900, data.end()));
  EXPECT_EQ(Bytes(got.begin() + 100, got.end()), Bytes(100, 0));
  EXPECT_EQ(dev.bad_sectors(), 0u);
  EXPECT_EQ(dev.size_or_unknown(), 1000u);
}

// A handle whose size query fails, as a driver that refuses the ioctl does.
class SizeQueryFails final : public platform::RawFile {
 public:
  std::size_t read_at(std::uint64_t, std::span<std::uint8_t>) override { return 0; }
  std::optional<std::uint64_t> size() override {
    if (opened_) throw std::system_error(EIO, std::system_category(), "injected size query failure");
    opened_ = true;  // the open asks once
    return 4096;
  }

 private:
  bool opened_ = false;
};

// The size is what the medium tells; a size of 0, none, a failing query or a closed
// handle are all "unknown", never an error: the reads then find the end.
TEST(RawDevice, SizeIsWhatTheMediumTellsElseUnknown) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> reported;
    std::optional<std::uint64_t> want;
  };
  for (const Case& c : {Case{"known", 123456789, 123456789}, Case{"zero", 0, std::nullopt},
                        Case{"untold", std::nullopt, std::nullopt}}) {
    auto medium = std::make_unique<MemoryMedium>(Bytes(4096, 0));
    medium->report_size(c.reported);
    RawDevice dev("mem", std::move(medium), 512);
    EXPECT_EQ(dev.size_or_unknown(), c.want) << c.name;
  }
  RawDevice failing("mem", std::make_unique<SizeQueryFails>(), 512);
  EXPECT_EQ(failing.size_or_unknown(), std::nullopt);
  RawDevice closed("mem", std::make_unique<MemoryMedium>(Bytes(4096, 0)), 512);
  closed.close();
  EXPECT_EQ(closed.size_or_unknown(), std::nullopt);
}

struct BadSectorCase {
  const char* name;
  std::set<std::uint64_t> bad;
  std::uint64_t offset;
  std::int64_t length;
  friend void PrintTo(const BadSectorCase& c, std::ostream* os) { *os << c.name; }
};

class BadSectors : public ::testing::TestWithParam<BadSectorCase> {};

TEST_P(BadSectors, FailingSectorsComeBackAsZerosAndAreCountedOnce) {
  const auto& c = GetParam();
  const Bytes data = counting_bytes(16 * 512);
  RawDevice dev("mem", std::make_unique<MemoryMedium>(data, nullptr, c.bad), 512);
  const Bytes got = dev.read(c.offset, c.length);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(c.length));
  std::uint64_t expected_bad = 0;
  for (auto s : c.bad)
    if (s * 512 + 512 > c.offset - c.offset % 512 && s * 512 < c.offset + static_cast<std::uint64_t>(c.length))
      ++expected_bad;
  EXPECT_EQ(dev.bad_sectors(), expected_bad);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::uint64_t abs = c.offset + i;
    const std::uint8_t want = c.bad.count(abs / 512) ? 0 : data[abs];
    ASSERT_EQ(got[i], want) << "byte " << abs;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadSectors,
                         ::testing::Values(BadSectorCase{"one_in_the_middle", {3}, 0, 8 * 512},
                                           BadSectorCase{"first_and_last", {0, 7}, 0, 8 * 512},
                                           BadSectorCase{"unaligned_span_over_a_bad_sector", {2}, 700, 1500},
                                           BadSectorCase{"bad_sector_outside_the_span", {12}, 0, 4 * 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawDevice, IterBlocksRoundsStartDownAndLengthUpToSectors) {
  const Bytes data = counting_bytes(20000);
  RawDevice dev("mem", std::make_unique<MemoryMedium>(data), 512);
  std::vector<std::pair<std::uint64_t, std::size_t>> blocks;
  dev.iter_blocks(8388608, 1000, 5000, [&](std::uint64_t off, std::span<const std::uint8_t> b) {
    blocks.emplace_back(off, b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + static_cast<std::ptrdiff_t>(off)));
    return true;
  });
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (std::pair<std::uint64_t, std::size_t>{512, 4608}));

  blocks.clear();
  dev.iter_blocks(1000, 0, 3000, [&](std::uint64_t off, std::span<const std::uint8_t> b) {
    blocks.emplace_back(off, b.size());
    return true;
  });
  // 1000 rounds up to 1024; the last block asks 952 bytes and gets 1024.
  EXPECT_EQ(blocks, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 1024}, {1024, 1024}, {2048, 1024}}));
}

// Without an end nothing but the medium tells where to stop: the first block of which
// nothing could be read, whether past its end or wholly unreadable.
TEST(RawDevice, IterBlocksWithoutEndStopsAtTheFirstBlockThatReadsNothing) {
  {
    RawDevice dev("mem", std::make_unique<MemoryMedium>(Bytes(1300, 1)), 512);
    std::vector<std::uint64_t> offsets;
    dev.iter_blocks(512, 0, std::nullopt, [&](std::uint64_t off, std::span<const std::uint8_t>) {
      offsets.push_back(off);
      return true;
    });
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 512, 1024})) << "the short last block still counts";
  }
  {
    RawDevice dev("mem", std::make_unique<MemoryMedium>(Bytes(4096, 1), nullptr, std::set<std::uint64_t>{4, 5}), 512);
    std::vector<std::uint64_t> offsets;
    dev.iter_blocks(1024, 0, std::nullopt, [&](std::uint64_t off, std::span<const std::uint8_t>) {
      offsets.push_back(off);
      return true;
    });
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 1024})) << "the unreadable block at 2048 ends it";
    EXPECT_EQ(dev.unreadable_sectors(), 2u);
  }
  {
    RawDevice dev("mem", std::make_unique<MemoryMedium>(Bytes(1 << 20, 1)), 512);
    int calls = 0;
    dev.iter_blocks(512, 0, std::nullopt, [&](std::uint64_t, std::span<const std::uint8_t>) { return ++calls < 10; });
    EXPECT_EQ(calls, 10) << "the caller can still stop first";
  }
}

// What a caller is told after the reads: distinct unreadable sectors however often they
// were read, the bytes that really came from the medium, and the OS error.
TEST(RawDevice, ReadStatsTellWhatTheReadsMet) {
  RawDevice dev("mem", std::make_unique<MemoryMedium>(counting_bytes(8 * 512), nullptr, std::set<std::uint64_t>{2, 3}),
                512);
  EXPECT_EQ(dev.bytes_read(), 0u);
  EXPECT_FALSE(dev.last_read_error());
  (void)dev.read(0, 8 * 512);
  (void)dev.read(1024, 1024);  // the same two bad sectors again
  EXPECT_EQ(dev.bad_sectors(), 4u) << "every failed sector read";
  EXPECT_EQ(dev.unreadable_sectors(), 2u) << "each bad sector once";
  EXPECT_EQ(dev.bytes_read(), 6u * 512);
  EXPECT_EQ(dev.last_read_error(), std::error_code(EIO, std::system_category()));

  // Another handle's counts join in without counting a sector twice.
  RawDevice other("mem",
                  std::make_unique<MemoryMedium>(counting_bytes(8 * 512), nullptr, std::set<std::uint64_t>{3, 4}), 512);
  (void)other.read(0, 8 * 512);
  dev.absorb_read_stats(other);
  EXPECT_EQ(dev.unreadable_sectors(), 3u);
  EXPECT_EQ(dev.bytes_read(), 12u * 512);
}

TEST(RawDevice, AMediumOfWhichNothingCanBeReadReadsNoByte) {
  std::set<std::uint64_t> all;
  for (std::uint64_t s = 0; s < 16; ++s) all.insert(s);
  RawDevice dev("mem", std::make_unique<MemoryMedium>(counting_bytes(16 * 512), nullptr, all), 512);
  EXPECT_EQ(dev.read(0, 16 * 512), Bytes(16 * 512, 0));
  EXPECT_EQ(dev.bytes_read(), 0u);
  EXPECT_EQ(dev.unreadable_sectors(), 16u);
}

// The OS errors of a medium that is no longer there, on this platform.
std::vector<std::error_code> gone_errors() {
#ifdef _WIN32
  return {std::error_code(ERROR_DEVICE_NOT_CONNECTED, std::system_category()),
          std::error_code(ERROR_DEV_NOT_EXIST, std::system_category()),
          std::error_code(ERROR_NOT_READY, std::system_category()),
          std::error_code(ERROR_DEVICE_REMOVED, std::system_category())};
#else
  return {std::error_code(ENODEV, std::system_category()), std::error_code(ENXIO, std::system_category()),
          std::error_code(ENOMEDIUM, std::system_category()), std::error_code(ESHUTDOWN, std::system_category())};
#endif
}

// A card pulled out mid-scan: the reads before it stand, the first read after it ends
// the work with the OS error instead of going on through the rest of the medium sector by
// sector, each one a failure taken for zeros.
TEST(RawDevice, AMediumThatIsGoneEndsTheReadWithItsError) {
  for (const std::error_code& code : gone_errors()) {
    std::vector<ReadRecord> log;
    auto medium = std::make_unique<MemoryMedium>(counting_bytes(64 * 512), &log);
    medium->vanish_after(1, code, 64 * 512);
    RawDevice dev("mem", std::move(medium), 512);
    EXPECT_EQ(dev.read(0, 512), Bytes(counting_bytes(512))) << code.message();
    try {
      (void)dev.read(0, 16 * 512);
      ADD_FAILURE() << "a read of a gone medium must fail: " << code.message();
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), code);
    }
    EXPECT_EQ(log.size(), 2u) << "no sector-by-sector pass after " << code.message();
    EXPECT_EQ(dev.bad_sectors(), 0u);
  }
}

// A disk that is unplugged may say no more than EIO for each read, as a bad sector does;
// that its size now reads 0 or nothing tells the two apart. A medium that keeps its size
// is a damaged one, read on with zeros.
TEST(RawDevice, ReadsThatFailAfterTheSizeWentAwayAreAGoneMedium) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size_after;
    bool gone;
  };
  for (const Case& c :
       {Case{"size_zero", 0, true}, Case{"size_unknown", std::nullopt, true}, Case{"size_kept", 64 * 512, false}}) {
    auto medium = std::make_unique<MemoryMedium>(counting_bytes(64 * 512));
    medium->vanish_after(1, std::error_code(EIO, std::system_category()), c.size_after);
    RawDevice dev("mem", std::move(medium), 512);
    (void)dev.read(0, 512);
    if (c.gone) {
      try {
        (void)dev.read(512, 4 * 512);
        ADD_FAILURE() << c.name << ": expected an error";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_device) << c.name;
      }
    } else {
      EXPECT_EQ(dev.read(512, 4 * 512), Bytes(4 * 512, 0)) << c.name;
      EXPECT_EQ(dev.unreadable_sectors(), 4u) << c.name;
    }
  }
}

// A medium whose reads all fail from some point on, while it keeps its size: after 4 MiB
// of failed sectors each span is probed at three sectors and taken as unreadable whole,
// instead of 2,048 failing reads per MiB to the end of the medium.
TEST(RawDevice, ReadsThatAllFailFromSomePointAreProbedNotReadSectorBySector) {
  std::vector<ReadRecord> log;
  auto medium = std::make_unique<MemoryMedium>(counting_bytes(64u << 20), &log);
  medium->vanish_after(1, std::error_code(EIO, std::system_category()), 64u << 20);
  RawDevice dev("mem", std::move(medium), 512);
  Bytes span(1u << 20);
  for (std::uint64_t at = 0; at < (64u << 20); at += span.size()) (void)dev.read_into(at, span);
  EXPECT_EQ(dev.unreadable_sectors(), 64u * 2048 - 2048) << "all but the first MiB, each once";
  EXPECT_EQ(dev.bad_sectors(), 64u * 2048 - 2048);
  EXPECT_LT(log.size(), 4u * 2048 + 64 * 5) << "sector by sector for 4 MiB, then four reads a span";
}

// A damaged region of 6 MiB among readable sectors: past it, each span is probed, the
// first probe that reads sends it back sector by sector, and every readable sector after
// the region comes back.
TEST(RawDevice, SectorsAfterALongBadRegionAreReadAgain) {
  const Bytes data = counting_bytes(16u << 20);
  std::set<std::uint64_t> bad;
  const std::uint64_t from = 2 * 2048 + 100, to = from + 6 * 2048;  // sectors
  for (std::uint64_t s = from; s < to; ++s) bad.insert(s);
  RawDevice dev("mem", std::make_unique<MemoryMedium>(data, nullptr, bad), 512);
  Bytes span(1u << 20);
  for (std::uint64_t at = 0; at < data.size(); at += span.size()) {
    (void)dev.read_into(at, span);
    for (std::size_t i = 0; i < span.size(); i += 512) {
      const std::uint64_t sector = (at + i) / 512;
      const bool in_region = sector >= from && sector < to;
      ASSERT_EQ(span[i], in_region ? 0 : data[at + i]) << "sector " << sector;
    }
  }
  EXPECT_EQ(dev.unreadable_sectors(), to - from);
}

TEST(RawDevice, OpenFailuresKeepTheOsErrorApart) {
  TempDir dir;
  try {
    RawDevice dev((dir / "missing.img").string());
    FAIL() << "opening a missing file must throw";
  } catch (const std::system_error& e) {
    EXPECT_EQ(platform::error_kind(e.code()), platform::ErrorKind::not_found) << e.what();
  }
  // A folder is no medium: opening it must fail rather than read as bad sectors.
  EXPECT_THROW(RawDevice dev(dir.path().string()), std::system_error);
#ifndef _WIN32
  if (::geteuid() != 0) {
    test::write_file(dir / "locked.img", Bytes(512, 0));
    std::filesystem::permissions(dir / "locked.img", std::filesystem::perms::none);
    try {
      RawDevice dev((dir / "locked.img").string());
      FAIL() << "opening an unreadable file must throw";
    } catch (const std::system_error& e) {
      EXPECT_EQ(platform::error_kind(e.code()), platform::ErrorKind::access_denied) << e.what();
    }
  }
#endif
}

TEST(RawDevice, SectorSizeIsTheCallersOrDetected) {
  TempDir dir;
  test::write_file(dir / "img", Bytes(4096, 0));
  EXPECT_EQ(RawDevice((dir / "img").string(), 0).sector_size(), 512u);  // 0 means detect
  EXPECT_EQ(RawDevice((dir / "img").string(), 4096).sector_size(), 4096u);
  EXPECT_EQ(platform::detect_sector_size((dir / "missing").string()), 512u);
}

TEST(RawDevice, CloseIsIdempotentAndLaterReadsFail) {
  TempDir dir;
  test::write_file(dir / "img", Bytes(1024, 3));
  RawDevice dev((dir / "img").string());
  dev.close();
  dev.close();
  EXPECT_FALSE(dev.is_open());
  EXPECT_THROW((void)dev.read(0, 10), std::system_error);
}

}  // namespace
}  // namespace sorvel
