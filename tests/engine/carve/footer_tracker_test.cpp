// Ends settled while the header pass streams must be the ends the extraction pass would
// find by reading the medium.

#include "engine/carve/footer_tracker_internal.hpp"

#include <gtest/gtest.h>

#include "engine/carve/end_internal.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::hexb;
using test::join;
using test::memory_device;
using test::plant;
using test::textb;

Bytes segment(std::uint8_t marker, std::size_t body) {
  const std::size_t len = body + 2;
  return join({hexb({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)}), Bytes(body, 0x01)});
}
const Bytes kFrame = hexb({0xFF, 0xC0, 0x00, 0x11, 8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
const Bytes kScan = hexb({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});

Bytes jpeg_with_thumbnail(std::size_t scan, std::uint64_t seed) {
  const Bytes thumb = join({hexb({0xFF, 0xD8}), segment(0xDB, 65), kScan, Bytes(700, 0x33), hexb({0xFF, 0xD9})});
  Bytes app1 = join({hexb({0xFF, 0xE1, 0, 0}), textb("Exif"), hexb({0, 0}), thumb});
  app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<std::uint8_t>((app1.size() - 2) & 0xFF);
  Bytes body = test::random_bytes(scan, seed);
  for (std::size_t i = 0; i + 1 < body.size(); ++i)
    if (body[i] == 0xFF) body[i + 1] = 0x00;  // stuffed, as entropy data is
  return join({hexb({0xFF, 0xD8}), hexb({0xFF, 0xFF}), app1, kFrame, kScan, body, hexb({0xFF, 0xD9})});
}

struct TrackCase {
  const char* name;
  std::uint64_t block_size;
  std::uint64_t end_less;
  std::uint64_t seed;
  friend void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }
};

class StreamedEnds : public ::testing::TestWithParam<TrackCase> {};

TEST_P(StreamedEnds, EqualTheEndsReadFromTheMedium) {
  const auto& c = GetParam();
  const std::size_t size = 1 << 20;
  Bytes m = test::random_bytes(size, c.seed);
  // Plant at block boundaries, or every 64 KiB in a block larger than the medium.
  const std::uint64_t bs = std::min<std::uint64_t>((c.block_size + 511) / 512 * 512, 65536);
  std::size_t k = 0;
  // Files and footers across piece boundaries at many shifts; garbage JPEG starts too.
  for (std::uint64_t b = bs; b + 40000 < size; b += bs, ++k) {
    switch (k % 6) {
      case 0:
        plant(m, b - 30 - k % 50, jpeg_with_thumbnail(3000 + k * 37 % 5000, k));
        break;
      case 1:
        plant(m, b - 200, test::jpeg_damaged());  // no segment after its table: plain footer search
        plant(m, b + 100 + k % 7, hexb({0xFF, 0xD9}));
        break;
      case 2:
        plant(m, b - 5, test::png_head());
        plant(m, b + 3000 - k % 9, textb("IEND"));
        plant(m, b + 3004 - k % 9, hexb({0xAE, 0x42, 0x60, 0x82}));
        break;
      case 3:
        plant(m, b - 1, textb("%PDF-1.7"));
        plant(m, b + 900, textb("%%EOF"));
        break;
      case 4:
        plant(m, b - 2, test::zip_head());
        plant(m, b + 40, test::zip_head());
        plant(m, b + 5000 - 2 + k % 4, hexb({0x50, 0x4B, 0x05, 0x06}));
        break;
      case 5:
        plant(m, b - 3, textb("GIF89a"));
        plant(m, b + 10, hexb({0xFF, 0xD8, 0xFF, 0xE0, 0x00}));  // a segment length running on
        break;
    }
  }
  // A JPEG whose walk passes the end of the medium.
  plant(m, size - 100, join({hexb({0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00})}));
  // An image file, so that several threads read it at once.
  test::TempDir dir;
  test::write_file(dir / "m.img", m);
  RawDevice dev((dir / "m.img").string());
  const std::uint64_t end = size - c.end_less;
  const auto hits = _header_pass(dev, 0, end, c.block_size, {}, {}).hits;
  std::size_t settled = 0, footer_rows = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Signature& sig = SIGNATURES()[hits[i].row];
    if (!sig.footer || sig.sizer) continue;
    ++footer_rows;
    if (hits[i].known == Known::nothing) continue;
    ++settled;
    const std::optional<std::uint64_t> next =
        i + 1 < hits.size() ? std::optional<std::uint64_t>(hits[i + 1].offset) : std::nullopt;
    const auto want = _resolve_end(dev, Hit{hits[i].offset, hits[i].row}, next);
    const auto got = _resolve_scan_hit(dev, hits[i], next, _streamed_end(0, end, dev.sector_size()));
    ASSERT_EQ(got ? std::optional<std::uint64_t>(got->end) : std::nullopt, want) << sig.ext << " at " << hits[i].offset;
  }
  EXPECT_GT(footer_rows, 10u);
  // Nearly every end is settled in the stream; the rest are read from the medium.
  EXPECT_GT(settled * 10, footer_rows * 7) << settled << " of " << footer_rows;
}

INSTANTIATE_TEST_SUITE_P(Pieces, StreamedEnds,
                         ::testing::Values(TrackCase{"block_64k", 65536, 0, 1}, TrackCase{"block_16k", 16384, 0, 2},
                                           TrackCase{"block_8m_end_early", 8388608, 300000, 3},
                                           TrackCase{"block_odd", 40000, 777, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
