// The quick scan's hint that a card was formatted (scripts/make-formatted-cards): a camera
// card quick-formatted by mkfs.fat with its geometry unchanged and given three new photos
// says so; the same card with its photos deleted instead does not (the listing explains
// its free clusters), nor does any card of the filesystem fixtures. Linux only (xz).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fsscan/free_sample_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "tests/support/test_support.hpp"

namespace {

using sorvel::FoundVolume;
using sorvel::QuickScanOptions;
using sorvel::fsscan_detail::FreeSample;
using sorvel::fsscan_detail::kFreeSamples;

TEST(FormattedCard, TheQuickScanSaysWhenAVolumeLooksFormatted) {
  struct Case {
    const char* fixture;
    std::set<std::string> types;
    std::size_t files;
    bool formatted;
  };
  const std::vector<Case> cases = {
      {"formatted/formatted-fat32.img.xz", {}, 3, true},
      {"formatted/formatted-fat32.img.xz", {"pdf"}, 0, true},
      // 500 photos listed deleted, 3 documents live: the free clusters hold what they held.
      {"formatted/deleted-fat32.img.xz", {}, 503, false},
      // Photos the filter drops still claim their clusters.
      {"formatted/deleted-fat32.img.xz", {"pdf"}, 0, false},
      {"fs/fat32.img.xz", {}, 0, false},
      {"fs/exfat.img.xz", {}, 0, false},
      {"fs/exfat-32k.img.xz", {}, 0, false},
      {"fs/recovery-fat32.img.xz", {}, 0, false},
      {"fs/recovery-exfat.img.xz", {}, 0, false},
      {"fs/recovery-exfat-kept-fat.img.xz", {}, 0, false},
      {"fs/mbr-fat32-exfat.img.xz", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto img = sorvel::test::unpacked_fixture(c.fixture);
    if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
    QuickScanOptions opts;
    opts.only_exts = c.types;
    const auto result = sorvel::quick_scan(img->string(), opts);
    ASSERT_FALSE(result.volumes.empty());
    if (std::string(c.fixture).starts_with("formatted/")) {
      EXPECT_EQ(result.files.size(), c.files);
    }
    for (const FoundVolume& v : result.volumes) EXPECT_EQ(v.looks_formatted, c.formatted) << "at " << v.offset;
  }
}

TEST(FormattedCard, TheHintNeedsFewClustersInUseAndDataInMostFreeOnes) {
  constexpr std::uint32_t n = kFreeSamples;
  struct Case {
    const char* what;
    FreeSample s;
    bool formatted;
  };
  const std::vector<Case> cases = {
      {"formatted: all free, most of it data", {n, 3, 0, 0, 170, 83}, true},
      {"a fresh card: all free, all empty", {n, 3, 0, 0, 0, 253}, false},
      {"a full card", {n, 200, 0, 0, 50, 6}, false},
      {"a quarter in use, the rest old photos", {n, n / 4, 0, 0, 150, 42}, true},
      {"the deleted files explain the data", {n, 3, 200, 0, 10, 43}, false},
      {"half the free ones data: not most", {n, 0, 0, 0, 128, 128}, false},
      {"data in under a quarter of the heap", {n, 0, 0, 150, 60, 46}, false},
      {"too few clusters looked at", {kFreeSamples / 8 - 1, 0, 0, 0, 31, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sorvel::fsscan_detail::looks_formatted(c.s), c.formatted);
  }
}

}  // namespace
