#include "engine/carve/carver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/end_internal.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::bmp_head;
using test::hexb;
using test::join;
using test::memory_device;
using test::plant;
using test::put_u32be;
using test::put_u32le;
using test::TempDir;
using test::textb;

// Row indices of SIGNATURES().
constexpr std::size_t JPG = 0, PNG = 1, BMP = 4, TIF = 5, CR2 = 7, HEIC = 9, MP4 = 10, MOV = 11, AVI = 12;

// Heads that pass their rows' first checks (test_media.hpp).
const Bytes kJpeg = test::jpeg_head();
// A damaged JPEG (a sound table, then no marker): its end is the first FF D9 after its header.
const Bytes kJpegPlain = test::jpeg_damaged();
const Bytes kEoi = hexb({0xFF, 0xD9});
const Bytes kPng = test::png_head();
const Bytes kIend = hexb({0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
// A TIFF whose walk fails after a sound first IFD: its end is the cap or the next header.
const Bytes kTif = test::tiff_damaged();
const Bytes kTifBe = test::tiff_head(true);
const Bytes kCr2 = test::cr2_head();

Bytes riff_wave(std::uint32_t total) {
  Bytes b = join({textb("RIFF"), Bytes(4, 0), textb("WAVEfmt ")});
  put_u32le(b, 4, total - 8);
  return b;
}

Bytes riff_form(std::string_view form, std::uint32_t total) {
  Bytes b = join({textb("RIFF"), Bytes(4, 0), textb(form), textb("LIST")});
  put_u32le(b, 4, total - 8);
  return b;
}

Bytes box(std::string_view type, std::uint32_t size) {
  Bytes b(8, 0);
  put_u32be(b, 0, size);
  std::copy(type.begin(), type.end(), b.begin() + 4);
  return b;
}

struct Plant {
  std::uint64_t at;
  Bytes bytes;
};
Bytes medium_with(std::size_t size, const std::vector<Plant>& plants) {
  Bytes m(size, 0);
  for (const auto& p : plants) plant(m, p.at, p.bytes);
  return m;
}

// ---------------------------------------------------------------- header pass

struct ScanCase {
  const char* name;
  std::size_t medium_size;
  std::vector<Plant> plants;
  std::uint64_t start;
  std::uint64_t end;  // 0: the medium's size
  std::uint64_t block_size;
  std::vector<Hit> want;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderPass : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HeaderPass, FindsEveryHeaderOncePerOffset) {
  const ScanCase& c = GetParam();
  RawDevice dev = memory_device(medium_with(c.medium_size, c.plants));
  const std::uint64_t end = c.end ? c.end : c.medium_size;
  EXPECT_EQ(_scan(dev, c.start, end, c.block_size), std::optional<std::vector<Hit>>(c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HeaderPass,
    ::testing::Values(
        ScanCase{"straddles_block_boundary", 16384, {{4094, kJpeg}}, 0, 0, 4096, {{4094, JPG}}},
        ScanCase{"inside_carry_recorded_once", 16384, {{4085, kJpeg}}, 0, 0, 4096, {{4085, JPG}}},
        ScanCase{"last_byte_of_carry", 16384, {{4093, kJpeg}}, 0, 0, 4096, {{4093, JPG}}},
        ScanCase{"sqlite_straddles", 16384, {{8192 - 8, test::sqlite_head()}}, 0, 0, 4096, {{8184, 20}}},
        ScanCase{"ftyp_at_range_start_has_no_file", 16384, {{0, test::ftyp_box("isom")}}, 2, 0, 4096, {}},
        ScanCase{"ftyp_just_after_start",
                 16384,
                 {{4096 - 2, test::ftyp_box("isom")}, {4096 + 100, test::ftyp_box("isom")}},
                 4096,
                 0,
                 4096,
                 {{4196, MP4}}},
        ScanCase{"heic_beats_ftyp", 16384, {{100, test::ftyp_box("heic")}}, 0, 0, 4096, {{100, HEIC}}},
        ScanCase{"mov_beats_ftyp", 16384, {{100, test::ftyp_box("qt")}}, 0, 0, 4096, {{100, MOV}}},
        ScanCase{"cr2_beats_tif", 16384, {{200, kCr2}}, 0, 0, 4096, {{200, CR2}}},
        // Rows 7 and 9 share a header: the earlier row always wins.
        ScanCase{"big_endian_tiff_is_tif", 16384, {{300, kTifBe}}, 0, 0, 4096, {{300, TIF + 1}}},
        ScanCase{"riff_is_avi", 16384, {{512, riff_wave(2000)}}, 0, 0, 4096, {{512, AVI}}},
        ScanCase{"sorted_by_offset",
                 16384,
                 {{9000, kPng}, {100, kTif}, {5000, kJpeg}},
                 0,
                 0,
                 4096,
                 {{100, TIF}, {5000, JPG}, {9000, PNG}}},
        // Overlapping occurrences are each found and each checked: FF D8 FF D8 is no JPEG,
        // the FF D8 FF E0 two bytes on is.
        ScanCase{"overlapping_occurrences_each_checked",
                 16384,
                 {{700, join({hexb({0xFF, 0xD8}), kJpeg})}},
                 0,
                 0,
                 4096,
                 {{702, JPG}}},
        // The last block is read to its sector's end: hits there are kept by the header pass.
        ScanCase{"hit_in_sector_rounding_past_end", 16384, {{1010, kJpeg}}, 0, 1000, 4096, {{1010, JPG}}},
        // A sizer row whose head fails its size test is no header.
        ScanCase{"stray_bm_dropped", 16384, {{600, textb("BMxxxxxxxxxxxxxxxxxx")}}, 0, 0, 4096, {}},
        ScanCase{"real_bmp_kept", 16384, {{600, bmp_head(3000)}}, 0, 0, 4096, {{600, BMP}}},
        ScanCase{"bmp_head_straddles_block", 16384, {{4096 - 10, bmp_head(3000)}}, 0, 0, 4096, {{4086, BMP}}},
        ScanCase{"bmp_head_from_carry", 16384, {{4096 - 1, bmp_head(3000)}}, 0, 0, 4096, {{4095, BMP}}},
        ScanCase{"bmp_head_past_scan_end", 16384, {{4096 - 4, bmp_head(3000)}}, 0, 4096, 4096, {{4092, BMP}}},
        // Rounding the block size up to a sector must not wrap to an empty block.
        ScanCase{"largest_block_size", 16384, {{100, kPng}}, 0, 0, ~std::uint64_t{0}, {{100, PNG}}},
        ScanCase{"tiny_blocks", 4096, {{100, kPng}, {1030, kCr2}}, 0, 0, 1, {{100, PNG}, {1030, CR2}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(HeaderPassCallbacks, ReportsEachBlockWithNoFilesFoundAndStopsOnCancel) {
  RawDevice dev = memory_device(Bytes(10 * 4096, 0));
  std::vector<std::array<std::uint64_t, 3>> calls;
  int polls = 0;
  const auto hits = _scan(
      dev, 0, 10 * 4096, 4096,
      [&](std::uint64_t d, std::uint64_t t, std::uint64_t f) {
        calls.push_back({d, t, f});
      },
      [&] { return ++polls > 3; });
  EXPECT_EQ(hits, std::nullopt) << "a cancelled pass has no hits";
  EXPECT_EQ(polls, 4) << "polled once per block";
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i], (std::array<std::uint64_t, 3>{4096 * (i + 1), 10 * 4096, 0}));
}

TEST(HeaderPassCallbacks, ABlockReadInPiecesIsStillOnePollAndOneReport) {
  // 4 MiB blocks are read in smaller pieces; cancel and progress still go by block.
  RawDevice dev = memory_device(Bytes(8u << 20, 0));
  std::vector<std::uint64_t> done;
  int polls = 0;
  _scan(
      dev, 0, 8u << 20, 4u << 20, [&](std::uint64_t d, std::uint64_t, std::uint64_t) { done.push_back(d); },
      [&] {
        ++polls;
        return false;
      });
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{4u << 20, 8u << 20}));
}

// ---------------------------------------------------------------- whole carve

struct Want {
  std::string path;
  std::string ext;
  std::uint64_t offset;
  std::uint64_t size;
};

struct CarveCase {
  const char* name;
  std::size_t medium_size;
  std::vector<Plant> plants;
  std::function<void(CarveOptions&)> tweak;
  std::vector<Want> want;
  friend void PrintTo(const CarveCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<Recovered> carve_image(const Bytes& medium, CarveOptions opts) {
  TempDir dir;
  test::write_file(dir / "medium.img", medium);
  opts.deliver = Delivery::defer;
  return carve((dir / "medium.img").string(), (dir / "out").string(), opts).files;
}

class Carve : public ::testing::TestWithParam<CarveCase> {};

TEST_P(Carve, DeliversTheFilesTheRulesGive) {
  const CarveCase& c = GetParam();
  CarveOptions opts;
  opts.block_size = 4096;
  if (c.tweak) c.tweak(opts);
  const auto got = carve_image(medium_with(c.medium_size, c.plants), opts);
  ASSERT_EQ(got.size(), c.want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].path, c.want[i].path);
    EXPECT_EQ(got[i].ext, c.want[i].ext);
    EXPECT_EQ(got[i].offset, c.want[i].offset);
    EXPECT_EQ(got[i].size, c.want[i].size);
  }
}

auto only(std::set<std::string> exts) {
  return [exts](CarveOptions& o) { o.only_exts = exts; };
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Carve,
    ::testing::Values(
        // The footer at 5,000 ends the file at 5,008; a header inside it is covered, the
        // one right after is not.
        CarveCase{"footer_and_covered_until",
                  8192,
                  {{0, kPng}, {3000, kPng}, {5000, kIend}, {5008, kPng}, {7000, kIend}},
                  nullptr,
                  {{"png_000000_@0.png", "png", 0, 5008}, {"png_000001_@5008.png", "png", 5008, 2000}}},
        // A JPEG whose segments are no chain ends at the first footer after its header, as
        // the plain rule has it, but hides no header behind it: the one at 3,000 is carved too.
        CarveCase{"jpeg_whose_walk_fails_hides_nothing",
                  8192,
                  {{0, kJpegPlain}, {3000, kJpegPlain}, {5000, kEoi}, {5002, kJpegPlain}, {7000, kEoi}},
                  nullptr,
                  {{"jpg_000000_@0.jpg", "jpg", 0, 5002},
                   {"jpg_000001_@3000.jpg", "jpg", 3000, 2002},
                   {"jpg_000002_@5002.jpg", "jpg", 5002, 2000}}},
        // A filtered-out file does not cover what lies inside it.
        CarveCase{"filtered_type_does_not_cover",
                  8192,
                  {{0, kJpegPlain}, {1000, kPng}, {3000, kIend}, {5000, kEoi}},
                  only({"png"}),
                  {{"png_000000_@1000.png", "png", 1000, 2008}}},
        CarveCase{"zip_ends_22_after_its_end_record",
                  16384,
                  {{0, test::zip_head()}, {10000, hexb({0x50, 0x4B, 0x05, 0x06})}},
                  nullptr,
                  {{"zip_000000_@0.zip", "zip", 0, 10022}}},
        CarveCase{"pdf_keeps_the_line_end",
                  8192,
                  {{0, textb("%PDF-1.4")}, {2000, textb("%%EOF\n")}},
                  nullptr,
                  {{"pdf_000000_@0.pdf", "pdf", 0, 2006}}},
        // Cap-or-next-header counts the next hit whatever its type and fate.
        CarveCase{"tif_ends_at_filtered_next_hit",
                  16384,
                  {{0, kTif}, {9000, kPng}},
                  only({"tif"}),
                  {{"tif_000000_@0.tif", "tif", 0, 9000}}},
        CarveCase{"tif_ends_at_skipped_next_hit",
                  16384,
                  {{0, kTif}, {9000, kPng}},
                  nullptr,
                  {{"tif_000000_@0.tif", "tif", 0, 9000}}},
        CarveCase{"tif_runs_to_scan_end", 16384, {{0, kTif}}, nullptr, {{"tif_000000_@0.tif", "tif", 0, 16384}}},
        CarveCase{"cut_at_scan_end",
                  16384,
                  {{0, kJpegPlain}, {9000, kEoi}},
                  [](CarveOptions& o) { o.end = 6000; },
                  {{"jpg_000000_@0.jpg", "jpg", 0, 6000}}},
        CarveCase{"cut_below_min_size_dropped",
                  16384,
                  {{5800, kJpegPlain}, {9000, kEoi}},
                  [](CarveOptions& o) { o.end = 6144; },
                  {}},
        CarveCase{"short_file_dropped", 8192, {{0, kJpegPlain}, {400, kEoi}}, nullptr, {}},
        CarveCase{"min_size_lowered",
                  8192,
                  {{0, kJpegPlain}, {400, kEoi}},
                  [](CarveOptions& o) { o.min_size = 100; },
                  {{"jpg_000000_@0.jpg", "jpg", 0, 402}}},
        CarveCase{"hit_past_scan_end_dropped",
                  8192,
                  {{1010, kJpegPlain}, {3000, kEoi}},
                  [](CarveOptions& o) { o.end = 1000; },
                  {}},
        CarveCase{"numbering_is_per_extension",
                  8192,
                  {{0, kPng}, {1000, kIend}, {2000, kJpegPlain}, {3000, kEoi}, {4000, kPng}, {5000, kIend}},
                  nullptr,
                  {{"png_000000_@0.png", "png", 0, 1008},
                   {"jpg_000000_@2000.jpg", "jpg", 2000, 1002},
                   {"png_000001_@4000.png", "png", 4000, 1008}}},
        // Rows 13 and 14 share "RIFF": the form type names the file, and the filter goes by it.
        CarveCase{
            "riff_wave_is_wav", 8192, {{512, riff_wave(3000)}}, nullptr, {{"wav_000000_@512.wav", "wav", 512, 3000}}},
        CarveCase{"riff_avi_is_avi",
                  8192,
                  {{512, riff_form("AVI ", 3000)}},
                  nullptr,
                  {{"avi_000000_@512.avi", "avi", 512, 3000}}},
        CarveCase{"riff_other_form_by_its_name",
                  8192,
                  {{512, riff_form("WEBP", 3000)}},
                  nullptr,
                  {{"webp_000000_@512.webp", "webp", 512, 3000}}},
        CarveCase{"wav_found_by_its_type",
                  8192,
                  {{512, riff_wave(3000)}},
                  only({"wav"}),
                  {{"wav_000000_@512.wav", "wav", 512, 3000}}},
        CarveCase{"a_wav_is_no_avi", 8192, {{512, riff_wave(3000)}}, only({"avi"}), {}},
        CarveCase{"bmp_sized_by_its_field",
                  8192,
                  {{100, bmp_head(4000)}},
                  nullptr,
                  {{"bmp_000000_@100.bmp", "bmp", 100, 4000}}},
        // Damaged or false structures fall back to the old rule and hide nothing: a GIF
        // whose blocks break ends at its first trailer, and the JPEG inside it is carved
        // too; an ID3 tag with no frame behind it runs to the next header.
        CarveCase{"gif_whose_blocks_break_ends_at_its_first_trailer",
                  8192,
                  {{0, join({textb("GIF89a"), Bytes(7, 0), hexb({0x21, 0xF9}), textb("junk")})},
                   {1000, kJpegPlain},
                   {2000, hexb({0x00, 0x3B})},
                   {3000, kEoi}},
                  nullptr,
                  {{"gif_000000_@0.gif", "gif", 0, 2002}, {"jpg_000000_@1000.jpg", "jpg", 1000, 2002}}},
        CarveCase{"mp3_tag_without_frames_runs_to_the_next_header",
                  16384,
                  {{0, join({textb("ID3"), hexb({3, 0, 0, 0, 0, 0, 10})})}, {6000, kPng}, {7000, kIend}},
                  nullptr,
                  {{"mp3_000000_@0.mp3", "mp3", 0, 6000}, {"png_000000_@6000.png", "png", 6000, 1008}}},
        // "ID3" before bytes that are no tag header (a version past 4, a size that is not
        // syncsafe) is chance: no file, and the PNG behind it comes as ever.
        CarveCase{"id3_of_version_9_is_no_file",
                  16384,
                  {{0, join({textb("ID3"), hexb({9, 0, 0, 0, 0, 0, 10})})}, {6000, kPng}, {7000, kIend}},
                  nullptr,
                  {{"png_000000_@6000.png", "png", 6000, 1008}}},
        CarveCase{"id3_whose_size_is_not_syncsafe_is_no_file",
                  16384,
                  {{0, join({textb("ID3"), hexb({3, 0, 0, 0x80, 0, 0, 10})})}, {6000, kPng}, {7000, kIend}},
                  nullptr,
                  {{"png_000000_@6000.png", "png", 6000, 1008}}},
        CarveCase{"mp4_then_heic_back_to_back",
                  8192,
                  {{0, test::ftyp_box("isom")},
                   {24, box("mdat", 1000)},
                   {1024, test::ftyp_box("heic")},
                   {1048, box("meta", 600)},
                   {1648, box("mdat", 400)}},
                  nullptr,
                  {{"mp4_000000_@0.mp4", "mp4", 0, 1024}, {"heic_000000_@1024.heic", "heic", 1024, 1024}}},
        // A TIFF header whose first IFD lies at the last offset there is: no file, and no
        // failure either.
        CarveCase{"tiff_whose_ifd_offset_wraps_is_no_file",
                  8192,
                  {{100, hexb({0x49, 0x49, 0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})}},
                  nullptr,
                  {}},
        CarveCase{
            "mp4_by_box_walk",
            8192,
            {{0, test::ftyp_box("isom")}, {24, box("moov", 1000)}, {1024, box("mdat", 3000)}, {4024, box("junk", 8)}},
            nullptr,
            {{"mp4_000000_@0.mp4", "mp4", 0, 4024}}},
        CarveCase{"scan_from_start",
                  16384,
                  {{100, kJpegPlain}, {5000, kJpegPlain}, {7000, kEoi}},
                  [](CarveOptions& o) { o.start = 4096; },
                  {{"jpg_000000_@5000.jpg", "jpg", 5000, 2002}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(CarveDelivery, FileDeliveryWritesByteIdenticalCopiesIntoANewFolder) {
  TempDir dir;
  Bytes medium = test::random_bytes(65536, 7);
  // Random bytes would hold stray headers; plant files into zeros instead.
  std::fill(medium.begin(), medium.end(), 0);
  const Bytes body = test::random_bytes(3000, 9);
  plant(medium, 4096, kPng);
  plant(medium, 4096 + kPng.size(), body);
  plant(medium, 4096 + kPng.size() + 3000, kIend);
  test::write_file(dir / "m.img", medium);
  const auto out = dir / "a" / "b" / "out";
  CarveOptions opts;
  std::vector<Recovered> seen;
  opts.on_file = [&](const Recovered& r) { seen.push_back(r); };
  const auto got = carve((dir / "m.img").string(), out.string(), opts).files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(seen, got);
  EXPECT_EQ(got[0].path, (out / "png_000000_@4096.png").string());
  EXPECT_EQ(got[0].sig_name, "PNG image");
  const std::size_t size = kPng.size() + 3000 + kIend.size();
  EXPECT_EQ(got[0].size, size);
  EXPECT_EQ(test::read_file(got[0].path), Bytes(medium.begin() + 4096, medium.begin() + 4096 + size));
}

TEST(CarveDelivery, DeferWritesNothing) {
  TempDir dir;
  Bytes medium = medium_with(8192, {{0, kPng}, {2000, kIend}});
  test::write_file(dir / "m.img", medium);
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  const auto got = carve((dir / "m.img").string(), (dir / "out").string(), opts).files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "png_000000_@0.png");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Each file is delivered as soon as the stream has passed its end: progress counts it in
// the same piece, and the blocks after it report it too.
TEST(CarveDelivery, ProgressCountsEachFileWhenTheStreamHasPassedItsEnd) {
  const Bytes medium = medium_with(16384, {{0, kPng}, {1000, kIend}, {8192, kPng}, {9000, kIend}});
  CarveOptions opts;
  opts.block_size = 4096;
  std::vector<std::array<std::uint64_t, 3>> calls;
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t f) { calls.push_back({d, t, f}); };
  ASSERT_EQ(carve_image(medium, opts).size(), 2u);
  const std::vector<std::array<std::uint64_t, 3>> want = {{4096, 16384, 0},  {4096, 16384, 1},  {8192, 16384, 1},
                                                          {12288, 16384, 1}, {12288, 16384, 2}, {16384, 16384, 2}};
  EXPECT_EQ(calls, want);
}

// A cancel ends the carve normally and says so. What the stream has seen is delivered,
// a file whose end lies past the cancel too (its end is read on); nothing after it is.
TEST(CarveCancel, DuringTheHeaderPassKeepsTheFilesSeen) {
  TempDir dir;
  test::write_file(
      dir / "m.img",
      medium_with(16384, {{0, kPng}, {1000, kIend}, {6000, kPng}, {9000, kIend}, {12000, kPng}, {13000, kIend}}));
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  opts.block_size = 4096;
  bool stop = false;
  std::vector<std::uint64_t> seen;
  // Stopped once the first two blocks have streamed: the third one is not read.
  opts.progress = [&](std::uint64_t done, std::uint64_t, std::uint64_t) { stop = stop || done >= 8192; };
  opts.cancel = [&] { return stop; };
  opts.on_file = [&](const Recovered& r) { seen.push_back(r.offset); };
  const CarveResult got = carve((dir / "m.img").string(), "", opts);
  EXPECT_TRUE(got.cancelled);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].offset, 0u);
  EXPECT_EQ(got.files[1].offset, 6000u);
  EXPECT_EQ(got.files[1].size, 3008u);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 6000}));
}

TEST(CarveCancel, DuringTheExtractionPassKeepsWhatWasDelivered) {
  for (const Delivery deliver : {Delivery::defer, Delivery::file}) {
    SCOPED_TRACE(deliver == Delivery::file ? "file" : "defer");
    TempDir dir;
    test::write_file(dir / "m.img", medium_with(16384, {{0, kPng}, {1000, kIend}, {8192, kPng}, {9000, kIend}}));
    CarveOptions opts;
    opts.deliver = deliver;
    opts.block_size = 4096;
    bool stop = false;
    opts.cancel = [&] { return stop; };
    opts.on_file = [&](const Recovered&) { stop = true; };
    const CarveResult got = carve((dir / "m.img").string(), (dir / "out").string(), opts);
    EXPECT_TRUE(got.cancelled);
    ASSERT_EQ(got.files.size(), 1u);
    EXPECT_EQ(got.files[0].offset, 0u);
  }
}

TEST(CarveCancel, AFinishedCarveIsNotCancelled) {
  TempDir dir;
  test::write_file(dir / "m.img", medium_with(16384, {{0, kPng}, {1000, kIend}}));
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  opts.cancel = [] { return false; };
  const CarveResult got = carve((dir / "m.img").string(), "", opts);
  EXPECT_FALSE(got.cancelled);
  EXPECT_EQ(got.files.size(), 1u);
}

// A medium of unknown size whose reads never run dry (as /dev/zero's): only a cancel ends
// its scan, and progress shows the unknown total.
class EndlessMedium final : public platform::RawFile {
 public:
  std::size_t read_at(std::uint64_t, std::span<std::uint8_t> buf) override {
    std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    return buf.size();
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }
};

TEST(CarveEnd, AMediumOfUnknownSizeWhoseReadsNeverEndIsScannedUntilCancelled) {
  RawDevice dev("endless", std::make_unique<EndlessMedium>(), 512);
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  opts.block_size = 65536;
  std::uint64_t total = 0, done = 0;
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t) { done = d, total = t; };
  opts.cancel = [&] { return done >= 10 * 65536; };
  const CarveResult got = carve(dev, "", opts);
  EXPECT_TRUE(got.cancelled);
  EXPECT_TRUE(got.files.empty());
  EXPECT_EQ(total, kUnknownSize);
  EXPECT_EQ(done, 10u * 65536);
}

// Without a size the medium ends where the reads stop bringing bytes: the scan stops
// there by itself, and a file running on is cut at the last byte read.
TEST(CarveEnd, AMediumOfUnknownSizeEndsAtTheFirstReadThatBringsNothing) {
  const Bytes data = medium_with(200000, {{1000, kTif}});
  auto medium = std::make_unique<test::MemoryMedium>(data);
  medium->report_size(std::nullopt);
  RawDevice dev("unsized", std::move(medium), 512);
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  opts.block_size = 65536;
  const auto got = carve(dev, "", opts).files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].offset, 1000u);
  EXPECT_EQ(got[0].size, 200000u - 1000u);
}

// An end past a known size is lowered to it: the scan finishes and cuts there.
TEST(CarveEnd, AnEndPastTheKnownSizeIsTheSize) {
  for (const std::uint64_t end : {std::uint64_t{200000}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    SCOPED_TRACE(end);
    RawDevice dev = memory_device(medium_with(100000, {{1000, kTif}}));
    CarveOptions opts;
    opts.deliver = Delivery::defer;
    opts.end = end;
    std::uint64_t total = 0;
    opts.progress = [&](std::uint64_t, std::uint64_t t, std::uint64_t) { total = t; };
    const auto got = carve(dev, "", opts).files;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size, 100000u - 1000u);
    EXPECT_EQ(total, 100000u);
  }
}

TEST(CarveErrors, AMissingMediumRaisesWithTheOsError) {
  TempDir dir;
  CarveOptions opts;
  opts.deliver = Delivery::defer;
  EXPECT_THROW(carve((dir / "absent.img").string(), (dir / "out").string(), opts), std::system_error);
}

TEST(CarveErrors, AnUnwritableOutputFolderRaises) {
  TempDir dir;
  test::write_file(dir / "m.img", medium_with(8192, {{0, kPng}, {2000, kIend}}));
  test::write_file(dir / "blocker", {1});
  EXPECT_THROW(carve((dir / "m.img").string(), (dir / "blocker" / "out").string()), std::system_error);
}

// ---------------------------------------------------------------- end resolution pieces

struct WalkCase {
  const char* name;
  std::vector<Plant> plants;
  std::uint64_t cap;
  std::optional<std::uint64_t> want;
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
};

Bytes large_box(std::string_view type, std::uint64_t size) {
  Bytes b = box(type, 1);
  for (int k = 7; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  return b;
}

class IsoBmffWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(IsoBmffWalk, SumsTopLevelBoxes) {
  const auto& c = GetParam();
  RawDevice dev = memory_device(medium_with(65536, c.plants));
  EXPECT_EQ(_walk_isobmff(dev, 0, c.cap), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, IsoBmffWalk,
    ::testing::Values(
        WalkCase{
            "ftyp_moov_mdat", {{0, box("ftyp", 32)}, {32, box("moov", 100)}, {132, box("mdat", 868)}}, 1u << 20, 1000},
        WalkCase{"large_size_box", {{0, box("ftyp", 32)}, {32, large_box("mdat", 5000)}}, 1u << 20, 5032},
        // A walk that stops after the file type box has found no file: a chance "ftyp".
        WalkCase{"size_zero_stops", {{0, box("ftyp", 32)}, {32, box("mdat", 0)}}, 1u << 20, std::nullopt},
        WalkCase{"unknown_type_stops", {{0, box("ftyp", 32)}, {32, box("abcd", 100)}}, 1u << 20, std::nullopt},
        WalkCase{"unknown_type_after_two_stops",
                 {{0, box("ftyp", 32)}, {32, box("mdat", 100)}, {132, box("abcd", 100)}},
                 1u << 20,
                 132},
        WalkCase{"needs_ftyp", {{0, box("moov", 32)}, {32, box("mdat", 100)}}, 1u << 20, std::nullopt},
        WalkCase{"past_cap", {{0, box("ftyp", 32)}, {32, box("mdat", 2000)}}, 1000, std::nullopt},
        WalkCase{"exactly_cap", {{0, box("ftyp", 32)}, {32, box("mdat", 968)}}, 1000, 1000},
        WalkCase{"huge_large_size", {{0, box("ftyp", 32)}, {32, large_box("mdat", ~0ull)}}, 1u << 20, std::nullopt},
        // A phone writes a video and a HEIC photo back to back: a second file type box
        // begins the next file, which must not add up into this one.
        WalkCase{"second_ftyp_begins_the_next_file",
                 {{0, box("ftyp", 32)}, {32, box("mdat", 100)}, {132, box("ftyp", 24)}, {156, box("meta", 50)}},
                 1u << 20,
                 132}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IsoBmffWalkReal, ARealMp4EndsAtItsLastBox) {
  for (const char* name : {"carve/clip.mp4", "carve/clip_frag.mp4", "carve/clip.mov"}) {
    const auto path = test::fixture(name);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << name;
    const Bytes file = test::read_file(path);
    Bytes medium = join({file, Bytes(4096, 0)});
    RawDevice dev = memory_device(medium);
    EXPECT_EQ(_walk_isobmff(dev, 0, 2147483648ull), file.size()) << name;
  }
}

TEST(FooterSearch, FindsAFooterAcrossItsReadWindows) {
  // The footer straddles the 1 MiB window the search reads at a time.
  const std::uint64_t at = 3 + 1048576 - 1;
  Bytes medium = medium_with(3 << 20, {{0, kPng}, {at, kIend}});
  RawDevice dev = memory_device(medium);
  EXPECT_EQ(_find_footer(dev, 0, SIGNATURES()[PNG], 64u << 20), at + 8);
  EXPECT_EQ(_find_footer(dev, 0, SIGNATURES()[PNG], at + 7), std::nullopt) << "the footer must end inside the cap";
  EXPECT_EQ(_find_footer(dev, 0, SIGNATURES()[PNG], at + 8), at + 8);
}

TEST(ResolveEnd, CapOrNextHeaderAndSizerCap) {
  RawDevice dev = memory_device(medium_with(65536, {{0, kTif}, {100, bmp_head(200000000)}}));
  EXPECT_EQ(_resolve_end(dev, {0, TIF}, 5000), 5000u);
  EXPECT_EQ(_resolve_end(dev, {0, TIF}, std::nullopt), 268435456u);
  EXPECT_EQ(_resolve_end(dev, {100, BMP}, std::nullopt), 100u + 33554432u) << "the size field is capped";
}

// ---------------------------------------------------------------- copying and names

// A region that runs past the medium's end is copied to the end and no further: the bytes
// past it are counted as left out, never written as zeros; one wholly past it is refused.
TEST(ExtractRegion, CopiesTheRegionUpToTheMediumsEndAndCountsTheRest) {
  TempDir dir;
  const Bytes medium = test::random_bytes(10000, 3);
  test::write_file(dir / "m.img", medium);
  const Extracted done = extract_region((dir / "m.img").string(), 9000, 1500, (dir / "dest.bin").string());
  EXPECT_EQ(done.path, (dir / "dest.bin").string());
  EXPECT_EQ(done.unreadable_sectors, 0u);
  EXPECT_EQ(done.cut_short, 500u);
  EXPECT_EQ(test::read_file(dir / "dest.bin"), Bytes(medium.begin() + 9000, medium.end()));

  // Runs after one that reaches the end are left out too: no byte lands in another's place.
  const Extracted runs =
      extract_region((dir / "m.img").string(), {{0, 100}, {9950, 100}, {200, 100}}, (dir / "runs.bin").string());
  EXPECT_EQ(runs.cut_short, 150u);
  Bytes want(medium.begin(), medium.begin() + 100);
  want.insert(want.end(), medium.begin() + 9950, medium.end());
  EXPECT_EQ(test::read_file(dir / "runs.bin"), want);

  try {
    (void)extract_region((dir / "m.img").string(), 10240, 4096, (dir / "past.bin").string());
    ADD_FAILURE() << "a region wholly past the end was copied";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_device_or_address);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "past.bin"));
}

TEST(ExtractRegion, AnUnwritableDestinationRaises) {
  TempDir dir;
  test::write_file(dir / "m.img", Bytes(1000, 1));
  EXPECT_THROW(extract_region((dir / "m.img").string(), 0, 10, (dir / "no" / "such" / "dir" / "x").string()),
               std::system_error);
}

struct NameCase {
  const char* name;
  std::string in;
  std::string want;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};
class Sanitize : public ::testing::TestWithParam<NameCase> {};
TEST_P(Sanitize, KeepsLettersDigitsDashAndInnerUnderscore) { EXPECT_EQ(_sanitize(GetParam().in), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Names, Sanitize,
                         ::testing::Values(NameCase{"plain", "jpg", "jpg"}, NameCase{"dot", "tar.gz", "targz"},
                                           NameCase{"edges", "__a_b__", "a_b"}, NameCase{"dash", "-x-", "-x-"},
                                           NameCase{"slashes", "../x\\y", "xy"}, NameCase{"empty", "", "file"},
                                           NameCase{"only_underscores", "___", "file"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
