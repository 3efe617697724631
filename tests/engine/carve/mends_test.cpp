// Camera JPEGs with EXIF thumbnails, BMP look-alikes in noise and stray "BM" inside other
// files: what the deep scan must get right on a real camera card.

#include <gtest/gtest.h>

#include "engine/carve/carver.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::bmp_head;
using test::hexb;
using test::join;
using test::memory_device;
using test::plant;
using test::TempDir;
using test::textb;

Bytes segment(std::uint8_t marker, const Bytes& body) {
  const std::size_t len = body.size() + 2;
  return join({hexb({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)}), body});
}

// Entropy-coded bytes as an encoder writes them: every FF is followed by a stuffed 00.
Bytes entropy(std::size_t n, std::uint64_t seed) {
  Bytes raw = test::random_bytes(n, seed), out;
  for (std::uint8_t b : raw) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0x00);
  }
  return out;
}

const Bytes kSoi = hexb({0xFF, 0xD8});
const Bytes kEoi = hexb({0xFF, 0xD9});

Bytes sos() { return segment(0xDA, hexb({0x01, 0x01, 0x00, 0x00, 0x3F, 0x00})); }
// A frame header of three components, 16 x 16.
Bytes frame(std::uint8_t sof) { return segment(sof, hexb({8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})); }
// `tables` quantisation tables of 8-bit entries, numbered from 0.
Bytes dqt(std::size_t tables = 1) {
  Bytes body(65 * tables, 0x02);
  for (std::size_t t = 0; t < tables; ++t) body[65 * t] = static_cast<std::uint8_t>(t);
  return segment(0xDB, body);
}
const Bytes kDqt = dqt();  // 69 bytes

// A small JPEG: SOI, quantisation table, frame, Huffman table, one scan, EOI.
Bytes small_jpeg(std::size_t scan_bytes, std::uint64_t seed) {
  return join({kSoi, kDqt, frame(0xC0), segment(0xC4, Bytes(30, 0x03)), sos(), entropy(scan_bytes, seed), kEoi});
}

// As a camera writes it: APP1 "Exif" holding a whole thumbnail JPEG, then the photo.
Bytes camera_jpeg(std::uint64_t seed) {
  const Bytes thumb = small_jpeg(3000, seed);
  return join({kSoi, segment(0xE1, join({textb("Exif"), hexb({0, 0}), Bytes(20, 0x4D), thumb})), dqt(2), frame(0xC0),
               segment(0xC4, Bytes(200, 0x05)), sos(), entropy(40000, seed + 1), kEoi});
}

// Progressive: several scans with tables between them, one EOI at the end.
Bytes progressive_jpeg(std::uint64_t seed) {
  return join({kSoi, segment(0xE0, textb("JFIF\0\1\1")), kDqt, frame(0xC2), segment(0xC4, Bytes(30, 0x03)), sos(),
               entropy(5000, seed), segment(0xC4, Bytes(30, 0x06)), sos(), entropy(5000, seed + 1), hexb({0xFF, 0xD0}),
               entropy(3000, seed + 2), sos(), entropy(4000, seed + 3), kEoi});
}

std::vector<Recovered> carve_bytes(const Bytes& medium, CarveOptions opts = {}) {
  TempDir dir;
  test::write_file(dir / "m.img", medium);
  opts.deliver = Delivery::defer;
  return carve((dir / "m.img").string(), (dir / "out").string(), opts).files;
}

struct WholeCase {
  const char* name;
  Bytes jpeg;
  friend void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }
};

class SyntheticJpegEnd : public ::testing::TestWithParam<WholeCase> {};

TEST_P(SyntheticJpegEnd, IsItsOwnEndMarkerNotAThumbnails) {
  const Bytes& jpeg = GetParam().jpeg;
  // Behind some zeros and followed by more, in a file of its own too.
  const Bytes medium = join({Bytes(4096, 0), jpeg, Bytes(8192, 0)});
  TempDir dir;
  test::write_file(dir / "m.img", medium);
  const auto got = carve((dir / "m.img").string(), (dir / "out").string()).files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offset, 4096u);
  EXPECT_EQ(got[0].size, jpeg.size());
  EXPECT_EQ(test::read_file(got[0].path), jpeg);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, SyntheticJpegEnd,
    ::testing::Values(WholeCase{"exif_thumbnail", camera_jpeg(1)}, WholeCase{"baseline", small_jpeg(20000, 2)},
                      WholeCase{"progressive", progressive_jpeg(3)},
                      WholeCase{"fill_bytes_and_standalone_markers",
                                join({kSoi, hexb({0xFF, 0xFF, 0xFF}), segment(0xE0, Bytes(14, 1)), kDqt,
                                      hexb({0xFF, 0x01, 0xFF, 0xD3}), frame(0xC0), sos(), entropy(6000, 4), kEoi})}),
    [](const auto& i) { return std::string(i.param.name); });

struct WalkCase {
  const char* name;
  Bytes jpeg;
  std::uint64_t cap;
  std::optional<std::uint64_t> medium_size;
  JpegWalk::Kind kind;
  std::uint64_t pos = 0;  // for ends and scan
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

class JpegWalkRule : public ::testing::TestWithParam<WalkCase> {};

TEST_P(JpegWalkRule, EndsAtScanOrEoiOrTellsDamagedFromNoJpeg) {
  const auto& c = GetParam();
  RawDevice dev = memory_device(join({c.jpeg, Bytes(1024, 0)}));
  const auto got = _walk_jpeg(dev, 0, c.cap, c.medium_size);
  ASSERT_TRUE(got.has_value()) << "only a spent budget leaves the walk without an answer";
  EXPECT_EQ(got->kind, c.kind);
  if (c.kind == JpegWalk::Kind::ends || c.kind == JpegWalk::Kind::scan) {
    EXPECT_EQ(got->pos, c.pos);
  }
}

// The walk over the medium and the same walk fed one byte at a time, as the header
// pass feeds it the pieces it streams, come to the same answer.
TEST_P(JpegWalkRule, FedByteByByteGivesTheSameAnswer) {
  const auto& c = GetParam();
  const Bytes bytes = join({c.jpeg, Bytes(1024, 0)});
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return;  // the walk starts after FF D8
  std::uint64_t limit = std::min<std::uint64_t>(c.cap, bytes.size());
  if (c.medium_size) limit = std::min(limit, *c.medium_size);
  JpegSegmentWalk walk(2, limit);
  while (walk.state() == JpegSegmentWalk::State::more) {
    const std::uint64_t at = walk.next();
    walk.feed(at < bytes.size() ? std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(at), 1)
                                : std::span<const std::uint8_t>());
  }
  using State = JpegSegmentWalk::State;
  using Kind = JpegWalk::Kind;
  Kind kind = Kind::scan;
  if (walk.state() == State::ends) kind = walk.sound() ? Kind::ends : Kind::refused;
  if (walk.state() == State::fails) kind = walk.sound() ? Kind::damaged : Kind::refused;
  EXPECT_EQ(kind, c.kind);
  if (c.kind == Kind::ends || c.kind == Kind::scan) {
    EXPECT_EQ(walk.end(), c.pos);
  }
}

const Bytes kApp0 = segment(0xE0, Bytes(14, 1));  // 18 bytes
using Kind = JpegWalk::Kind;

INSTANTIATE_TEST_SUITE_P(
    Segments, JpegWalkRule,
    ::testing::Values(
        // 2 + 18 (APP0) + 69 (DQT) + 10 (SOS): the search begins after the scan header.
        WalkCase{"scan_header", join({kSoi, kApp0, kDqt, sos(), Bytes(10, 7)}), 1 << 20, std::nullopt, Kind::scan, 99},
        WalkCase{"scan_header_first", join({kSoi, kApp0, sos(), Bytes(10, 7)}), 1 << 20, std::nullopt, Kind::scan, 30},
        WalkCase{"eoi_after_a_table", join({kSoi, kApp0, kDqt, kEoi}), 1 << 20, std::nullopt, Kind::ends, 91},
        WalkCase{"eoi_before_any_table", join({kSoi, kApp0, kEoi}), 1 << 20, std::nullopt, Kind::refused},
        WalkCase{"fill_bytes", join({kSoi, hexb({0xFF, 0xFF}), kApp0, sos()}), 1 << 20, std::nullopt, Kind::scan, 32},
        WalkCase{"restart_marker_has_no_length", join({kSoi, kDqt, hexb({0xFF, 0xD5}), sos()}), 1 << 20, std::nullopt,
                 Kind::scan, 83},
        WalkCase{"restart_marker_first", join({kSoi, hexb({0xFF, 0xD5}), sos()}), 1 << 20, std::nullopt, Kind::refused},
        WalkCase{"two_tables_one_segment", join({kSoi, dqt(2), sos()}), 1 << 20, std::nullopt, Kind::scan, 146},
        WalkCase{"frame_first", join({kSoi, frame(0xC2), sos()}), 1 << 20, std::nullopt, Kind::scan, 31},
        WalkCase{"huffman_table_first",
                 join({kSoi, segment(0xC4, join({Bytes(1, 0x10), Bytes(16, 1), Bytes(16, 2)})), sos()}), 1 << 20,
                 std::nullopt, Kind::scan, 49},
        // The fields of the first table, frame or scan header must fit their kind.
        WalkCase{"table_number_past_three", join({kSoi, segment(0xDB, join({Bytes(1, 0x07), Bytes(64, 2)})), sos()}),
                 1 << 20, std::nullopt, Kind::refused},
        WalkCase{"table_length_of_no_tables", join({kSoi, segment(0xDB, Bytes(70, 0)), sos()}), 1 << 20, std::nullopt,
                 Kind::refused},
        WalkCase{"frame_length_not_its_components",
                 join({kSoi, segment(0xC0, hexb({8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1})), sos()}), 1 << 20,
                 std::nullopt, Kind::refused},
        WalkCase{"huffman_counts_past_256",
                 join({kSoi, segment(0xC4, join({Bytes(1, 0x00), Bytes(16, 20), Bytes(400, 2)})), sos()}), 1 << 20,
                 std::nullopt, Kind::refused},
        WalkCase{"garbage_after_soi", join({kSoi, hexb({0xFF, 0x00, 0x12})}), 1 << 20, std::nullopt, Kind::refused},
        WalkCase{"no_marker_where_one_belongs", join({kSoi, kApp0, hexb({0x12, 0x34})}), 1 << 20, std::nullopt,
                 Kind::refused},
        WalkCase{"no_marker_after_a_table", join({kSoi, kApp0, kDqt, hexb({0x12, 0x34})}), 1 << 20, std::nullopt,
                 Kind::damaged},
        WalkCase{"length_below_two", join({kSoi, hexb({0xFF, 0xE1, 0x00, 0x01})}), 1 << 20, std::nullopt,
                 Kind::refused},
        WalkCase{"segment_passes_cap", join({kSoi, segment(0xE1, Bytes(500, 0)), sos()}), 300, std::nullopt,
                 Kind::refused},
        WalkCase{"segment_passes_medium_end", join({kSoi, segment(0xE1, Bytes(500, 0)), sos()}), 1 << 20, 300,
                 Kind::refused},
        WalkCase{"segment_after_a_table_passes_medium_end", join({kSoi, kDqt, segment(0xE1, Bytes(500, 0)), sos()}),
                 1 << 20, 300, Kind::damaged},
        WalkCase{"not_a_jpeg_start", hexb({0xFF, 0xD9, 0xFF, 0xE0}), 1 << 20, std::nullopt, Kind::refused}),
    [](const auto& i) { return std::string(i.param.name); });

// Chance bytes after FF D8 FF are no file; a JPEG whose tables are sound and whose
// segments then break is a damaged one, which ends at the first FF D9 after its header.
TEST(JpegWalkFallback, NoSegmentsIsNoFileADamagedOneEndsAtTheFirstFooter) {
  const Bytes garbage = join({hexb({0xFF, 0xD8, 0xFF, 0x00}), Bytes(2000, 0x55), kEoi, Bytes(3000, 0x66), kEoi});
  EXPECT_TRUE(carve_bytes(join({garbage, Bytes(4096, 0)})).empty());
  const Bytes damaged = join({kSoi, kDqt, Bytes(2000, 0x55), kEoi, Bytes(3000, 0x66), kEoi});
  const auto got = carve_bytes(join({damaged, Bytes(4096, 0)}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size, 2 + 69 + 2000 + 2u);
}

TEST(JpegWalkFallback, APhotoCutInItsExifIsNoFileItsThumbnailIsOne) {
  // The APP1 length points past the medium's end, before any table: the photo's own
  // segments cannot be told; the whole thumbnail inside APP1 is a file of its own.
  const Bytes thumb = small_jpeg(2000, 5);
  const Bytes jpeg = join({kSoi, hexb({0xFF, 0xE1, 0xFF, 0xF0}), textb("Exif"), hexb({0, 0}), thumb});
  const auto got = carve_bytes(jpeg);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offset, jpeg.size() - thumb.size());
  EXPECT_EQ(got[0].size, thumb.size());
}

TEST(BmpInNoise, OnlyThePlantedBitmapsAreFound) {
  // Noise holds "BM" every 64 KiB and one in 16 has a size field in range; none of them
  // looks like a whole BMP header.
  Bytes medium = test::random_bytes(8 << 20, 21);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> planted = {{1 << 20, 70000}, {3 << 20, 5000}, {6 << 20, 300000}};
  for (const auto& [at, size] : planted) {
    plant(medium, at, bmp_head(size));
    plant(medium, at + 18, test::random_bytes(size - 18, at));
  }
  CarveOptions opts;
  opts.only_exts = {"bmp"};
  const auto got = carve_bytes(medium, opts);
  ASSERT_EQ(got.size(), planted.size());
  for (std::size_t i = 0; i < planted.size(); ++i) {
    EXPECT_EQ(got[i].offset, planted[i].first);
    EXPECT_EQ(got[i].size, planted[i].second);
  }
}

TEST(StrayBm, ATiffHoldingBmBytesRunsToTheNextRealHeader) {
  Bytes medium(1 << 20, 0);
  plant(medium, 0, test::tiff_damaged());
  // "BM" with an in-range size field and nothing else of a BMP header.
  plant(medium, 1000, join({textb("BM"), hexb({0x00, 0x10, 0x00, 0x00}), Bytes(12, 0x77)}));
  plant(medium, 300000, test::png_head());
  plant(medium, 310000, hexb({0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
  const auto got = carve_bytes(medium);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ext, "tif");
  EXPECT_EQ(got[0].size, 300000u);
  EXPECT_EQ(got[1].ext, "png");
}

}  // namespace
}  // namespace sorvel
