// A medium that shrinks or vanishes under a deep scan (an image file cut, a loop device
// resized): the scan fails with the reason instead of reading zeros to the old end, and no
// file reaching past the medium's end as it is now is delivered. The image is cut from
// the progress callback, at a set point of the stream, so every run cuts it alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/io/reader.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::uint64_t kMiB = 1048576;

// 128 MiB, holes but for an AVI header at 3 MiB whose RIFF size runs to the medium's end.
fs::path make_card(const TempDir& dir) {
  const fs::path img = dir / "card.img";
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(128 * kMiB - 1));
    out.put('\0');
  }
  Bytes head(64, 0);
  const std::string riff = "RIFF....AVI LIST";
  std::copy(riff.begin(), riff.end(), head.begin());
  test::put_u32le(head, 4, static_cast<std::uint32_t>(125 * kMiB - 8));
  test::put_u32le(head, 16, 1024);
  const std::string hdrl = "hdrlavih";
  std::copy(hdrl.begin(), hdrl.end(), head.begin() + 20);
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(3 * kMiB));
  f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  return img;
}

struct Cut {
  const char* name;
  std::uint64_t to;  // the image's new size
  friend void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }
};

class ShrinkingMedium : public ::testing::TestWithParam<Cut> {};

TEST_P(ShrinkingMedium, TheDeepScanFailsAndListsNothingPastTheEnd) {
  const TempDir dir;
  const fs::path img = make_card(dir);
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  opts.block_size = kMiB;
  bool cut = false;
  opts.progress = [&](std::uint64_t done, std::uint64_t, std::uint64_t) {
    if (!cut && done >= 16 * kMiB) {
      fs::resize_file(img, GetParam().to);
      cut = true;
    }
  };
  // Every file delivered lies within the medium as it is at its delivery.
  std::vector<std::string> past;
  opts.on_file = [&](const Recovered& r) {
    if (r.offset + r.size > fs::file_size(img)) past.push_back(r.path);
  };
  RawDevice dev(img.string());
  try {
    (void)carve(dev, std::string(), opts);
    ADD_FAILURE() << "the scan ended as if the medium were whole";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(img.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(past.empty()) << past.front();
}

INSTANTIATE_TEST_SUITE_P(Cuts, ShrinkingMedium, ::testing::Values(Cut{"to_nothing", 0}, Cut{"to_40_MiB", 40 * kMiB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
