// A card that goes away in the middle of a scan, through the reader's seam: the quick scan
// and the deep scan either end normally with what they found and the unreadable sectors
// counted (the medium keeps its size, as a failing one does), or raise the OS error (the
// medium is gone: unplugged, its card taken out, or its size went to nothing). Neither
// reads on to the end of the medium sector by sector.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvel {
namespace {

using namespace sorvel::test;

std::error_code gone_error() {
#ifdef _WIN32
  return {ERROR_DEVICE_NOT_CONNECTED, std::system_category()};
#else
  return {ENODEV, std::system_category()};
#endif
}

// An exFAT volume whose root holds 200 folders of one file each, every folder a cluster.
Image card_of_folders() {
  Image img;
  const ExfatLayout v = exfat_boot(img, 0);
  std::vector<Entry> root;
  for (std::uint32_t k = 0; k < 200; ++k) {
    const std::uint32_t c = 10 + k;
    root = root + exfat_set({.name = "folder " + std::to_string(k), .first_cluster = c, .directory = true});
    exfat_fat_set(img, v, c, 0xFFFFFFFF);
    put_entries(img, v.cl_off(c), exfat_set({.name = "photo " + std::to_string(k) + ".jpg", .first_cluster = 500}));
  }
  const std::vector<std::uint64_t> root_clusters = {4, 5, 6, 7, 8};
  put_dir(
      img, root_clusters, v.cluster_size(), [&](std::uint64_t c) { return v.cl_off(c); }, root);
  for (std::uint32_t c = 4; c < 8; ++c) exfat_fat_set(img, v, c, c + 1);
  exfat_fat_set(img, v, 8, 0xFFFFFFFF);
  img.grow(v.cl_off(600));
  return img;
}

// 32 MiB with a small JPEG at the start of each of its first 16 MiB.
Image card_of_photos() {
  const Bytes jpeg = read_file(fixture("carve/baseline.jpg"));
  Image img(32u << 20);
  for (std::uint64_t k = 0; k < 16; ++k) img.put_bytes(k << 20, jpeg);
  return img;
}

enum class Loss { gone, failing, size_gone };

struct Case {
  const char* name;
  bool deep;  // the deep scan, else the quick scan
  Loss loss;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class VanishingMedium : public ::testing::TestWithParam<Case> {};

TEST_P(VanishingMedium, EndsWithWhatWasFoundOrTheError) {
  const Case& c = GetParam();
  const Image img = c.deep ? card_of_photos() : card_of_folders();
  std::vector<ReadRecord> log;
  auto medium = std::make_unique<MemoryMedium>(img.bytes(), &log);
  const std::error_code error = c.loss == Loss::gone ? gone_error() : std::error_code(EIO, std::system_category());
  medium->vanish_after(c.deep ? 3 : 40, error,
                       c.loss == Loss::size_gone ? std::optional<std::uint64_t>(0) : img.bytes().size());
  RawDevice dev("card", std::move(medium), 512);
  std::size_t found = 0;
  const auto scan = [&] {
    if (c.deep) {
      CarveOptions opts;
      opts.deliver = Delivery::defer;
      opts.block_size = 1u << 20;
      found = carve(dev, "", opts).files.size();
    } else {
      found = quick_scan(dev).files.size();
    }
  };
  if (c.loss == Loss::failing) {
    scan();
    EXPECT_GT(dev.unreadable_sectors(), 0u);
    EXPECT_LT(found, c.deep ? 16u : 200u);
    // A failing card is read on with zeros, but not sector by sector to its end.
    EXPECT_LT(log.size(), 4u * 2048 + 200 * 8);
    return;
  }
  try {
    scan();
    FAIL() << "a gone medium must end the scan with an error";
  } catch (const std::system_error& e) {
    if (c.loss == Loss::gone)
      EXPECT_EQ(e.code(), error);
    else
      EXPECT_EQ(e.code(), std::errc::no_such_device);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, VanishingMedium,
    ::testing::Values(Case{"quick_gone", false, Loss::gone}, Case{"quick_failing", false, Loss::failing},
                      Case{"quick_size_gone", false, Loss::size_gone}, Case{"deep_gone", true, Loss::gone},
                      Case{"deep_failing", true, Loss::failing}, Case{"deep_size_gone", true, Loss::size_gone}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
