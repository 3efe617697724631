// The deep scan on real files written by real tools (tests/fixtures/carve, made by
// scripts/make-carve-fixtures): where each file ends, and that nothing false is carved
// from the noise between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/carve/signatures.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// A committed fixture's bytes, or absent when the fixture folder is not there.
std::optional<Bytes> load(const std::string& name) {
  const fs::path p = test::fixture("carve/" + name);
  if (!fs::exists(p)) return std::nullopt;
  return test::read_file(p);
}

#define LOAD_OR_SKIP(var, name)                                             \
  const std::optional<Bytes> var##_opt = load(name);                        \
  if (!var##_opt) GTEST_SKIP() << "fixture carve/" << (name) << " missing"; \
  const Bytes& var = *var##_opt

// A medium built in memory: files dropped at chosen offsets over a background.
struct Medium {
  Bytes bytes;
  explicit Medium(std::uint64_t size, std::uint8_t fill = 0) : bytes(size, fill) {}
  explicit Medium(Bytes background) : bytes(std::move(background)) {}
  void put(std::uint64_t offset, const Bytes& file) {
    if (bytes.size() < offset + file.size()) bytes.resize(offset + file.size());
    std::copy(file.begin(), file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

std::string carved_name(const std::string& ext, unsigned n, std::uint64_t offset) {
  std::string num = std::to_string(n);
  num.insert(0, 6 - std::min<std::size_t>(6, num.size()), '0');
  return ext + "_" + num + "_@" + std::to_string(offset) + "." + ext;
}

Recovered deferred(const std::string& sig_name, const std::string& ext, unsigned n, std::uint64_t offset,
                   std::uint64_t size) {
  return Recovered{carved_name(ext, n, offset), sig_name, ext, offset, size, {{offset, size}}};
}

CarveOptions defer_opts() {
  CarveOptions o;
  o.deliver = Delivery::defer;
  return o;
}

std::vector<Recovered> carve_defer(const fs::path& image, CarveOptions o = defer_opts()) {
  o.deliver = Delivery::defer;
  return carve(image.string(), "", o).files;
}

// Results as text, so a failing comparison prints readable rows.
std::string describe(const Recovered& r) {
  return "{" + r.path + ", " + r.sig_name + ", " + r.ext + ", " + std::to_string(r.offset) + ", " +
         std::to_string(r.size) + "}";
}
std::vector<std::string> describe(const std::vector<Recovered>& rs) {
  std::vector<std::string> out;
  for (const Recovered& r : rs) out.push_back(describe(r));
  return out;
}

// Where the first-footer rule alone ends a JPEG: after the first FF D9 that follows its
// three header bytes.
std::uint64_t first_footer_end(const Bytes& jpeg) {
  for (std::size_t i = 3; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9) return i + 2;
  return 0;
}

// Offset of the marker that follows the first segment after SOI (camera files: APP1).
std::size_t after_first_segment(const Bytes& jpeg) { return 4 + ByteView(jpeg).u16be(4); }

// ---------------------------------------------------------------------------------
// Whole real files, each alone on a medium of zeros: found at its offset, of its own
// size, with its row's name and extension, and written byte for byte.

struct WholeCase {
  const char* name;
  const char* fixture;
  std::uint64_t offset;
  const char* sig_name;
  const char* ext;
  std::uint64_t block_size = 8 * MiB;
  friend void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }
};

class WholeRealFile : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeRealFile, IsCarvedWholeAtItsOffsetAndByteIdentical) {
  const WholeCase& c = GetParam();
  LOAD_OR_SKIP(file, c.fixture);
  TempDir tmp;
  Medium m(c.offset + file.size() + 64 * KiB);
  m.put(c.offset, file);
  test::write_file(tmp / "medium.img", m.bytes);

  CarveOptions o;
  o.block_size = c.block_size;
  const fs::path out = tmp / "out" / "nested";
  const std::vector<Recovered> got = carve((tmp / "medium.img").string(), out.string(), o).files;

  ASSERT_EQ(got.size(), 1u) << "every header inside the file must be covered by it: "
                            << ::testing::PrintToString(describe(got));
  EXPECT_EQ(got[0].sig_name, c.sig_name);
  EXPECT_EQ(got[0].ext, c.ext);
  EXPECT_EQ(got[0].offset, c.offset);
  EXPECT_EQ(got[0].size, file.size());
  EXPECT_EQ(fs::path(got[0].path), out / carved_name(c.ext, 0, c.offset));
  EXPECT_EQ(test::read_file(got[0].path), file);
}

INSTANTIATE_TEST_SUITE_P(
    Carve, WholeRealFile,
    ::testing::Values(
        // The thumbnail's own FF D8 ... FF D9 lies inside APP1; the photo must not end there.
        WholeCase{"jpeg_exif_thumbnail", "exif_thumb.jpg", 4096, "JPEG image", "jpg"},
        WholeCase{"jpeg_exif_thumbnail_odd_offset", "exif_thumb.jpg", 4097 + 3 * 512, "JPEG image", "jpg"},
        // Header two bytes before a 4 KiB block boundary, and the thumbnail straddling others.
        WholeCase{"jpeg_exif_thumbnail_straddles_block", "exif_thumb.jpg", 4094, "JPEG image", "jpg", 4 * KiB},
        WholeCase{"jpeg_baseline", "baseline.jpg", 8192, "JPEG image", "jpg"},
        WholeCase{"jpeg_progressive", "progressive.jpg", 8192, "JPEG image", "jpg"},
        WholeCase{"png", "image.png", 512, "PNG image", "png"},
        WholeCase{"pdf", "doc.pdf", 1000, "PDF document", "pdf"},
        // The PNG member's header lies inside the archive; the end is EOCD + 22.
        WholeCase{"zip", "archive.zip", 0, "ZIP / Office (docx,xlsx,pptx)", "zip"},
        WholeCase{"bmp_os2_header", "os2.bmp", 2048, "BMP image", "bmp"},
        WholeCase{"bmp_win3_header", "win3.bmp", 2049, "BMP image", "bmp"},
        WholeCase{"bmp_win3_palette", "win3_palette.bmp", 4096, "BMP image", "bmp"},
        WholeCase{"bmp_v5_header", "v5.bmp", 4096, "BMP image", "bmp"},
        // Rows 13 and 14 share "RIFF": the form type picks the row.
        WholeCase{"wav_by_its_form", "tone.wav", 4096, "WAV audio", "wav"},
        // The header "ftyp" sits 4 bytes into the file.
        WholeCase{"mp4_ftyp_free_mdat_moov", "clip.mp4", MiB + 512, "MP4 video", "mp4"},
        WholeCase{"mp4_fragmented_moof_mfra", "clip_frag.mp4", 512, "MP4 video", "mp4"},
        WholeCase{"mp4_ftyp_straddles_block", "clip.mp4", 4096 - 6, "MP4 video", "mp4", 4 * KiB},
        WholeCase{"mov_quicktime_brand", "clip.mov", 4096, "QuickTime MOV", "mov"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------
// JPEG ends: the marker walk finds the photo's own end marker; a JPEG whose segments
// are not a marker chain falls back to the first FF D9 after the header.

struct JpegCase {
  const char* name;
  const char* fixture;
  // Turns the real file into the one placed on the medium.
  Bytes (*make)(const Bytes&);
  // Expected carved size for the placed bytes.
  std::uint64_t (*expect)(const Bytes&);
  // Bytes of the medium after the file: the medium ends there when 0.
  std::uint64_t tail = 64 * KiB;
  friend void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }
};

Bytes as_is(const Bytes& b) { return b; }
std::uint64_t whole(const Bytes& b) { return b.size(); }

// FF fill bytes before a marker are allowed; the walk must step over them.
Bytes with_fill_bytes(const Bytes& b) {
  Bytes out = b;
  const std::size_t at = after_first_segment(b);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xFF, 0xFF});
  return out;
}
// APP1's length now lands inside the EXIF data, on a byte that is no marker.
Bytes app1_length_into_data(const Bytes& b) {
  Bytes out = b;
  out[4] = 0x00;
  out[5] = 0x10;
  return out;
}
// A segment length below 2 cannot even cover itself.
Bytes app1_length_one(const Bytes& b) {
  Bytes out = b;
  out[4] = 0x00;
  out[5] = 0x01;
  return out;
}
// The medium ends inside the picture's tables, after the thumbnail: the walk reads past
// the end, the plain footer search still finds the thumbnail's end marker.
Bytes cut_after_thumbnail(const Bytes& b) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(after_first_segment(b) + 40));
}

class JpegEnd : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegEnd, EndsWhereTheMarkerWalkOrItsFallbackSays) {
  const JpegCase& c = GetParam();
  LOAD_OR_SKIP(real, c.fixture);
  const Bytes jpeg = c.make(real);
  constexpr std::uint64_t at = 8192;
  TempDir tmp;
  Medium m(at + jpeg.size() + c.tail);
  m.put(at, jpeg);
  test::write_file(tmp / "medium.img", m.bytes);

  const std::vector<Recovered> got = carve_defer(tmp / "medium.img");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(describe(got[0]), describe(deferred("JPEG image", "jpg", 0, at, c.expect(jpeg))));
}

INSTANTIATE_TEST_SUITE_P(Carve, JpegEnd,
                         ::testing::Values(JpegCase{"exif_thumbnail_whole", "exif_thumb.jpg", as_is, whole},
                                           JpegCase{"baseline_own_end_marker", "baseline.jpg", as_is, whole},
                                           JpegCase{"progressive_own_end_marker", "progressive.jpg", as_is, whole},
                                           JpegCase{"fill_bytes_before_marker", "exif_thumb.jpg", with_fill_bytes,
                                                    whole},
                                           JpegCase{"medium_ends_at_file_end", "exif_thumb.jpg", as_is, whole, 0},
                                           JpegCase{"walk_past_medium_end_falls_back", "exif_thumb.jpg",
                                                    cut_after_thumbnail, first_footer_end, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A camera photo whose first segment is broken is no JPEG this walk can tell from chance:
// what comes out of it is its EXIF block, a TIFF that its own IFDs end (the thumbnail
// inside it).
TEST(JpegEnd, APhotoWhoseFirstSegmentBreaksGivesItsExifBlock) {
  LOAD_OR_SKIP(real, "exif_thumb.jpg");
  for (Bytes (*make)(const Bytes&) : {app1_length_into_data, app1_length_one}) {
    const Bytes jpeg = make(real);
    constexpr std::uint64_t at = 8192;
    TempDir tmp;
    Medium m(at + jpeg.size() + 64 * KiB);
    m.put(at, jpeg);
    test::write_file(tmp / "medium.img", m.bytes);
    const std::vector<Recovered> got = carve_defer(tmp / "medium.img");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ext, "tif");
    EXPECT_EQ(got[0].offset, at + 12) << "after APP1's marker and length and Exif's six bytes";
    EXPECT_LT(got[0].offset + got[0].size, at + after_first_segment(real));
  }
}

TEST(JpegEndFixture, GarbageCasesReallyDiffer) {
  // The fallback cases above only mean something if the first footer is the thumbnail's.
  LOAD_OR_SKIP(real, "exif_thumb.jpg");
  EXPECT_LT(first_footer_end(real), real.size());
  EXPECT_NE(app1_length_into_data(real)[4 + 0x10], 0xFF);
}

// Contiguous photos, as a camera card holds them: each one whole, in order, numbered,
// and nothing carved from inside them (thumbnails, EXIF TIFF headers).
TEST(CameraCard, ContiguousPhotosAreEachCarvedWhole) {
  LOAD_OR_SKIP(exif, "exif_thumb.jpg");
  LOAD_OR_SKIP(base, "baseline.jpg");
  LOAD_OR_SKIP(prog, "progressive.jpg");
  const std::vector<const Bytes*> shots = {&exif, &exif, &prog, &exif, &base, &exif};
  Medium m(0);
  std::vector<Recovered> want;
  std::uint64_t at = 0;
  for (const Bytes* shot : shots) {
    m.put(at, *shot);
    want.push_back(deferred("JPEG image", "jpg", static_cast<unsigned>(want.size()), at, shot->size()));
    at += shot->size();
  }
  m.bytes.resize(at + 4 * KiB, 0);
  TempDir tmp;
  test::write_file(tmp / "card.img", m.bytes);

  CarveOptions o = defer_opts();
  o.block_size = 16 * KiB;  // several blocks per photo
  EXPECT_EQ(describe(carve_defer(tmp / "card.img", o)), describe(want));
}

// A card of contiguous photos, large enough that its pass takes many pieces.
struct Card {
  Bytes bytes;
  std::vector<Recovered> photos;  // as the carve delivers them
};
std::optional<Card> camera_card(std::size_t photos) {
  const auto exif = load("exif_thumb.jpg"), base = load("baseline.jpg"), prog = load("progressive.jpg");
  if (!exif || !base || !prog) return std::nullopt;
  const std::vector<const Bytes*> shots = {&*exif, &*exif, &*prog, &*exif, &*base, &*exif};
  Card card;
  for (std::size_t i = 0; i < photos; ++i) {
    const Bytes& shot = *shots[i % shots.size()];
    card.photos.push_back(deferred("JPEG image", "jpg", static_cast<unsigned>(i), card.bytes.size(), shot.size()));
    card.bytes.insert(card.bytes.end(), shot.begin(), shot.end());
  }
  card.bytes.resize(card.bytes.size() + 4 * KiB, 0);
  return card;
}

// The first photo is delivered as soon as the stream has passed its end, not when the
// pass is through: with the session's 8 MiB blocks, in the first of them.
TEST(CameraCard, TheFirstPhotoComesBeforeThePassIsFivePercentThrough) {
  const auto card = camera_card(3000);  // about 40 MiB
  if (!card) GTEST_SKIP() << "fixtures missing";
  TempDir tmp;
  test::write_file(tmp / "card.img", card->bytes);
  CarveOptions o = defer_opts();
  std::optional<std::uint64_t> first_at;
  std::uint64_t total = 0;
  o.progress = [&](std::uint64_t done, std::uint64_t t, std::uint64_t found) {
    total = t;
    if (found > 0 && !first_at) first_at = done;
  };
  const auto got = carve_defer(tmp / "card.img", o);
  EXPECT_EQ(got.size(), card->photos.size());
  ASSERT_TRUE(first_at);
  EXPECT_LT(*first_at * 20, total) << "first file reported at " << *first_at << " of " << total;
}

// Stopped half-way, the carve keeps every photo the stream has passed, each exact, and
// the one it was in the middle of; nothing from beyond where it stopped.
TEST(CameraCard, AStopHalfWayKeepsThePhotosBeforeIt) {
  const auto card = camera_card(1200);
  if (!card) GTEST_SKIP() << "fixtures missing";
  TempDir tmp;
  test::write_file(tmp / "card.img", card->bytes);
  CarveOptions o = defer_opts();
  o.block_size = 256 * KiB;
  const std::uint64_t half = card->bytes.size() / 2;
  bool stop = false;
  o.progress = [&](std::uint64_t done, std::uint64_t, std::uint64_t) { stop = stop || done >= half; };
  o.cancel = [&] { return stop; };
  const CarveResult r = carve((tmp / "card.img").string(), "", o);
  EXPECT_TRUE(r.cancelled);
  const std::size_t before_half = static_cast<std::size_t>(std::count_if(
      card->photos.begin(), card->photos.end(), [&](const Recovered& p) { return p.offset + p.size <= half; }));
  ASSERT_GE(r.files.size(), before_half);
  const std::vector<Recovered> prefix(card->photos.begin(),
                                      card->photos.begin() + static_cast<std::ptrdiff_t>(r.files.size()));
  EXPECT_EQ(describe(r.files), describe(prefix));
  EXPECT_LT(r.files.back().offset, half + 2 * o.block_size) << "only what the stream had reached";
}

// Every kind of real file back to back, no gaps: each end rule must stop exactly where
// the next file begins (the box walk on the next file's bytes, a TIFF at the next real
// header past its stray "BM"s), and the numbering runs per extension in offset order.
TEST(MixedMedium, RealFilesBackToBackAreEachCarvedWhole) {
  struct Kind {
    const char* fixture;
    const char* sig_name;
    const char* ext;
  };
  const std::vector<Kind> kinds = {
      {"exif_thumb.jpg", "JPEG image", "jpg"},  {"clip.mp4", "MP4 video", "mp4"},
      {"image.png", "PNG image", "png"},        {"stray_bm.tif", "TIFF image", "tif"},
      {"win3.bmp", "BMP image", "bmp"},         {"clip.mov", "QuickTime MOV", "mov"},
      {"doc.pdf", "PDF document", "pdf"},       {"archive.zip", "ZIP / Office (docx,xlsx,pptx)", "zip"},
      {"tone.wav", "WAV audio", "wav"},         {"progressive.jpg", "JPEG image", "jpg"},
      {"stray_bm_be.tif", "TIFF image", "tif"}, {"os2.bmp", "BMP image", "bmp"},
      {"clip_frag.mp4", "MP4 video", "mp4"},    {"baseline.jpg", "JPEG image", "jpg"},
      {"v5.bmp", "BMP image", "bmp"},           {"win3_palette.bmp", "BMP image", "bmp"},
      {"exif_thumb.jpg", "JPEG image", "jpg"},
  };
  Medium m(512);  // the first file starts after one sector of zeros
  std::vector<Recovered> want;
  std::map<std::string, unsigned> counter;
  std::uint64_t at = 512;
  for (const Kind& k : kinds) {
    LOAD_OR_SKIP(file, k.fixture);
    m.put(at, file);
    want.push_back(deferred(k.sig_name, k.ext, counter[k.ext]++, at, file.size()));
    at += file.size();
  }
  m.bytes.resize(at + 8 * KiB, 0);
  TempDir tmp;
  test::write_file(tmp / "mixed.img", m.bytes);

  for (const std::uint64_t block : {8 * MiB, 4 * KiB}) {
    CarveOptions o = defer_opts();
    o.block_size = block;
    EXPECT_EQ(describe(carve_defer(tmp / "mixed.img", o)), describe(want)) << "block size " << block;
  }
}

// ---------------------------------------------------------------------------------
// Real BMPs planted in noise: exactly those BMPs come out. Noise holds a "BM" every
// 64 KiB on average, and some of them carry a size field in the plain range test's
// bounds; none of those may become a file or hide the real ones behind it.

// Breaks every occurrence of every header but BMP's, so the noise holds only "BM"s.
void keep_only_bm_headers(Bytes& noise) {
  std::vector<const Bytes*> by_first[256];
  for (const Signature& s : SIGNATURES())
    if (s.ext != "bmp" && !s.header.empty()) by_first[s.header[0]].push_back(&s.header);
  const ByteView v(noise);
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < noise.size(); ++i)
      for (const Bytes* h : by_first[noise[i]])
        if (v.matches(i, std::span<const std::uint8_t>(*h))) {
          noise[i] = static_cast<std::uint8_t>(noise[i] ^ 0x01);
          changed = true;
          break;
        }
  }
}

// "BM" pairs whose little-endian size field passes 26 <= size <= 256 MiB.
std::size_t in_range_bm_pairs(const Bytes& b) {
  std::size_t n = 0;
  const ByteView v(b);
  for (std::size_t i = 0; i + 6 <= b.size(); ++i)
    if (v.matches(i, "BM") && v.u32le(i + 2) >= 26 && v.u32le(i + 2) <= 268435456u) ++n;
  return n;
}

struct BmpNoiseCase {
  const char* name;
  std::uint64_t noise_size;
  std::uint64_t seed;
  std::uint64_t block_size;
  std::vector<std::pair<const char*, std::uint64_t>> planted;  // fixture, offset (ascending)
  friend void PrintTo(const BmpNoiseCase& c, std::ostream* os) { *os << c.name; }
};

class BmpsInNoise : public ::testing::TestWithParam<BmpNoiseCase> {};

TEST_P(BmpsInNoise, GiveThoseBmpsAndNoFalseOnes) {
  const BmpNoiseCase& c = GetParam();
  Bytes noise = test::random_bytes(c.noise_size, c.seed);
  keep_only_bm_headers(noise);
  Medium m(std::move(noise));
  std::vector<Recovered> want;
  for (const auto& [name, offset] : c.planted) {
    LOAD_OR_SKIP(bmp, name);
    m.put(offset, bmp);
    want.push_back(deferred("BMP image", "bmp", static_cast<unsigned>(want.size()), offset, bmp.size()));
  }
  // Without stray "BM"s that pass the plain range test the case would show nothing.
  ASSERT_GE(in_range_bm_pairs(m.bytes), 2u);
  TempDir tmp;
  test::write_file(tmp / "noise.img", m.bytes);

  CarveOptions o = defer_opts();
  o.block_size = c.block_size;
  EXPECT_EQ(describe(carve_defer(tmp / "noise.img", o)), describe(want));
}

INSTANTIATE_TEST_SUITE_P(
    Carve, BmpsInNoise,
    ::testing::Values(BmpNoiseCase{"four_headers_in_noise",
                                   8 * MiB,
                                   7,
                                   8 * MiB,
                                   {{"os2.bmp", 300000},
                                    {"win3.bmp", 2 * MiB + 1},
                                    {"win3_palette.bmp", 5 * MiB + 77},
                                    {"v5.bmp", 8 * MiB - 4096}}},
                      BmpNoiseCase{"across_small_blocks",
                                   4 * MiB,
                                   99,
                                   64 * KiB,
                                   {{"win3.bmp", 64 * KiB - 1}, {"v5.bmp", 1 * MiB - 1}, {"os2.bmp", 3 * MiB}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(BmpsInNoise, NoiseAloneGivesNothing) {
  Bytes noise = test::random_bytes(8 * MiB, 2024);
  keep_only_bm_headers(noise);
  ASSERT_GE(in_range_bm_pairs(noise), 4u);
  TempDir tmp;
  test::write_file(tmp / "noise.img", noise);
  EXPECT_EQ(describe(carve_defer(tmp / "noise.img")), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------
// Headers inside a file whose end is exact are embedded objects: a file delivered whole
// hides them; one passed by for its type lets through only those whose own end is exact
// (they would be lost otherwise), never a header whose walk fails.

struct EmbeddedCase {
  const char* name;
  std::set<std::string> only_exts;
  std::vector<std::string> want;  // "ext@offset+size", offsets from the archive's start
  friend void PrintTo(const EmbeddedCase& c, std::ostream* os) { *os << c.name; }
};

class EmbeddedObjects : public ::testing::TestWithParam<EmbeddedCase> {};

TEST_P(EmbeddedObjects, AreDeliveredOnlyWhenTheirHostIsNotAndTheirEndIsExact) {
  const EmbeddedCase& c = GetParam();
  LOAD_OR_SKIP(zip, "archive.zip");
  LOAD_OR_SKIP(png, "image.png");
  // The archive stores image.png 148 bytes in; a false JPEG header (no segment chain)
  // goes into the picture's data, which the walk of the ZIP does not read.
  ASSERT_EQ(Bytes(zip.begin() + 148, zip.begin() + 148 + static_cast<std::ptrdiff_t>(png.size())), png);
  Bytes archive = zip;
  const std::size_t fake = 148 + png.size() / 2;
  std::copy_n(Bytes{0xFF, 0xD8, 0xFF, 0x00}.begin(), 4, archive.begin() + static_cast<std::ptrdiff_t>(fake));
  Medium m(4096);
  m.put(4096, archive);
  m.bytes.resize(4096 + archive.size() + 64 * KiB, 0);
  TempDir tmp;
  test::write_file(tmp / "medium.img", m.bytes);
  CarveOptions o = defer_opts();
  o.only_exts = c.only_exts;
  std::vector<std::string> got;
  for (const Recovered& r : carve_defer(tmp / "medium.img", o))
    got.push_back(r.ext + "@" + std::to_string(r.offset - 4096) + "+" + std::to_string(r.size));
  std::vector<std::string> want;
  for (std::string w : c.want) {
    const std::size_t plus = w.find('+');
    if (w.compare(plus + 1, std::string::npos, "ZIP") == 0) w = w.substr(0, plus + 1) + std::to_string(archive.size());
    if (w.compare(plus + 1, std::string::npos, "PNG") == 0) w = w.substr(0, plus + 1) + std::to_string(png.size());
    want.push_back(w);
  }
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Carve, EmbeddedObjects,
    ::testing::Values(EmbeddedCase{"whole_archive_hides_all", {}, {"zip@0+ZIP"}},
                      EmbeddedCase{"passed_by_archive_lets_the_picture_through", {"png", "jpg"}, {"png@148+PNG"}},
                      EmbeddedCase{"no_false_jpeg_from_inside_a_passed_by_file", {"jpg"}, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------
// A TIFF whose pixels hold stray "BM" pairs (in-range size fields, no BMP header): the
// TIFF ends where its IFDs say, and no BMP is carved. With its strip pointer broken the
// walk cannot say, and the TIFF, its first IFD sound, runs to its cap or to the next real
// header.

struct TiffCase {
  const char* name;
  const char* fixture;
  bool damaged;  // the first IFD's strip offset points past any medium
  std::uint64_t medium_size;
  std::optional<std::uint64_t> png_at;  // a real PNG placed here, the next real header
  std::set<std::string> only_exts;
  std::vector<Recovered> want;  // a size of 0 stands for the TIFF's own
  friend void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }
};

class StrayBmTiff : public ::testing::TestWithParam<TiffCase> {};

// Points the first IFD's strip offsets (tag 273) past any medium.
void break_strip_offset(Bytes& tiff) {
  const ByteView v(tiff);
  const bool big = tiff[0] == 'M';
  const std::size_t ifd = big ? v.u32be(4) : v.u32le(4);
  const std::size_t count = big ? v.u16be(ifd) : v.u16le(ifd);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = ifd + 2 + 12 * k;
    if ((big ? v.u16be(at) : v.u16le(at)) == 273)
      std::fill_n(tiff.begin() + static_cast<std::ptrdiff_t>(at + 8), 4, 0xF0);
  }
}

TEST_P(StrayBmTiff, EndsByItsIfdsOrAtItsCapOrTheNextRealHeader) {
  const TiffCase& c = GetParam();
  LOAD_OR_SKIP(real, c.fixture);
  LOAD_OR_SKIP(png, "image.png");
  Bytes tiff = real;
  if (c.damaged) break_strip_offset(tiff);
  ASSERT_GE(in_range_bm_pairs(tiff), 3u);
  TempDir tmp;
  const fs::path img = tmp / "medium.img";
  {
    // Sparse where nothing is placed, so the 64 MiB case costs no disk.
    std::ofstream out(img, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
    if (c.png_at) {
      out.seekp(static_cast<std::streamoff>(*c.png_at));
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    out.close();
    fs::resize_file(img, c.medium_size);
  }
  std::vector<Recovered> want = c.want;
  for (Recovered& r : want)
    if (r.size == 0) r.size = tiff.size();
  CarveOptions o = defer_opts();
  o.only_exts = c.only_exts;
  const std::vector<Recovered> got = carve_defer(img, o);
  EXPECT_EQ(describe(got), describe(want));
  if (!got.empty() && got[0].ext == "tif") {
    std::ifstream in(img, std::ios::binary);
    Bytes head(tiff.size());
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, tiff);
  }
}

constexpr std::uint64_t kTiffCap = 268435456;
constexpr std::uint64_t kPngSize = 12619;  // image.png

INSTANTIATE_TEST_SUITE_P(
    Carve, StrayBmTiff,
    ::testing::Values(
        TiffCase{"little_endian_by_its_ifds",
                 "stray_bm.tif",
                 false,
                 256 * KiB,
                 64 * KiB,
                 {},
                 {deferred("TIFF image", "tif", 0, 0, 0), deferred("PNG image", "png", 0, 64 * KiB, kPngSize)}},
        // "MM\0*" is shared with the Nikon row; the earlier TIFF row wins.
        TiffCase{"big_endian_by_its_ifds",
                 "stray_bm_be.tif",
                 false,
                 256 * KiB,
                 64 * KiB,
                 {},
                 {deferred("TIFF image", "tif", 0, 0, 0), deferred("PNG image", "png", 0, 64 * KiB, kPngSize)}},
        TiffCase{"damaged_to_next_real_header",
                 "stray_bm.tif",
                 true,
                 256 * KiB,
                 64 * KiB,
                 {},
                 {deferred("TIFF image", "tif", 0, 0, 64 * KiB), deferred("PNG image", "png", 0, 64 * KiB, kPngSize)}},
        // A next header of a type not asked for still ends the TIFF.
        TiffCase{"damaged_next_header_filtered_out",
                 "stray_bm.tif",
                 true,
                 256 * KiB,
                 100 * KiB,
                 {"tif"},
                 {deferred("TIFF image", "tif", 0, 0, 100 * KiB)}},
        TiffCase{"damaged_runs_to_scan_end",
                 "stray_bm.tif",
                 true,
                 200 * KiB,
                 std::nullopt,
                 {},
                 {deferred("TIFF image", "tif", 0, 0, 200 * KiB)}},
        TiffCase{"damaged_runs_to_its_cap",
                 "stray_bm.tif",
                 true,
                 kTiffCap + 64 * KiB,
                 kTiffCap + 4096,
                 {},
                 {deferred("TIFF image", "tif", 0, 0, kTiffCap),
                  deferred("PNG image", "png", 0, kTiffCap + 4096, kPngSize)}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
