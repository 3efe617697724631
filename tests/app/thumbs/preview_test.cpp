// Thumbnails and photo dates from real pictures made by ImageMagick, exiftool and
// heif-enc (scripts/make-thumb-fixtures), whole and cut short.
#include "app/thumbs/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/thumbs/picture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

// Reads a whole fixture into memory, so the tests below can cut, damage or overwrite their own
// copy without touching the file.
Bytes picture(const std::string& name) { return test::read_file(test::fixture("thumbs/" + name)); }
// The clamp to the size makes an n past the end give the whole of b instead of running off it.
Bytes head(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

// Each channel is compared on its own: with a tolerance of 16, a red of 0x2a passes against 0x20
// and one of 0x31 does not. Lossy coding and scaling shift colours a little, so exact equality
// would be too strict.
bool near(QColor c, QColor want, int tolerance) {
  return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
         std::abs(c.blue() - want.blue()) <= tolerance;
}
// The orange ramp of the fixtures, never grey, never green.
bool orange(QColor c) { return c.red() > 200 && c.green() > 30 && c.green() < 230 && c.blue() < 80; }
// Cannot be mistaken for the ramp: its red of 0x20 is far below the 200 that orange() asks for, so
// the two checks tell the embedded thumbnail from the picture itself.
const QColor kGreen(0x20, 0xc0, 0x20);

// The expected size has its longer side at 150 and the other scaled and rounded to match:
// 4000x3000 gives 150 x 112.5, so 113, and 160x100 gives 150 x 93.75, so 94. A picture already
// inside the box, such as 100x80, keeps its size.
struct SizeCase {
  const char* file;
  const char* ext;
  int width, height;
  bool green;  // the EXIF thumbnail, not the picture
  // GoogleTest finds this by argument-dependent lookup and names the file in its output; without
  // it a case would be printed as raw bytes.
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.file; }
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

// Size alone cannot tell which source was used, since an embedded thumbnail and the picture can
// scale to the same tile, so the middle pixel decides it by colour.
TEST_P(Sizes, FitTheTileBoxNeverEnlarged) {
  const auto& c = GetParam();
  const Preview p = preview_from_bytes(picture(c.file), c.ext);
  ASSERT_TRUE(p.thumb.has_value());
  EXPECT_EQ(p.thumb->size(), QSize(c.width, c.height));
  EXPECT_EQ(p.thumb->format(), QImage::Format_RGB888);
  const QColor middle = p.thumb->pixelColor(c.width / 2, c.height / 2);
  if (c.green) {
    EXPECT_TRUE(near(middle, kGreen, 16)) << middle.name().toStdString();
  } else {
    EXPECT_TRUE(orange(middle)) << middle.name().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Sizes,
    ::testing::Values(
        SizeCase{"landscape_4000x3000.jpg", "jpg", 150, 113, false},
        SizeCase{"portrait_3000x4000.jpg", "jpg", 113, 150, false}, SizeCase{"small_100x80.png", "png", 100, 80, false},
        SizeCase{"ramp_160x100.png", "png", 150, 94, false},
        SizeCase{"ramp_160x100_interlaced.png", "png", 150, 94, false},
        SizeCase{"ramp_160x100.bmp", "bmp", 150, 94, false},
        SizeCase{"ramp_160x100_indexed.bmp", "bmp", 150, 94, false},
        SizeCase{"ramp_160x100.gif", "gif", 150, 94, false}, SizeCase{"ramp_160x100.tif", "tif", 150, 94, false},
        // A 160x120 EXIF thumbnail fills a 4:3 tile; on a 3:2 picture it would show bars.
        SizeCase{"camera_exif_thumb.jpg", "jpg", 150, 113, true},
        SizeCase{"wide_barred_thumb.jpg", "jpg", 150, 100, false}, SizeCase{"photo.heic", "heic", 150, 113, false},
        SizeCase{"photo_thumb.heic", "heic", 150, 113, false}));

// A QImage can wrap a buffer it does not own. The thumbnail outlives the bytes it was decoded
// from, so it has to hold its own pixels.
TEST(Thumbnail, OwnsItsPixels) {
  Bytes bytes = picture("small_100x80.png");
  Preview p = preview_from_bytes(bytes, "png");
  ASSERT_TRUE(p.thumb.has_value());
  // copy() is deep, so it keeps the pixels as they are now and leaves the thumbnail's data
  // unshared, which isDetached() below depends on.
  const QImage copy = p.thumb->copy();
  // Overwriting comes before freeing: freed memory may keep its old values for a while, and a
  // thumbnail still pointing there would then compare equal by luck.
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  bytes.clear();
  bytes.shrink_to_fit();
  EXPECT_EQ(*p.thumb, copy);
  EXPECT_TRUE(p.thumb->isDetached());
}

// One fixture cut at half its bytes, with the part of the picture that the first half is expected
// to yield.
struct CutCase {
  const char* file;
  const char* ext;
  enum Part { top, bottom, nothing } decoded;
  bool grey;  // the undecoded part is grey; otherwise one colour the reader chose
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.file; }
};

class CutInHalf : public ::testing::TestWithParam<CutCase> {};

// The thumbnail of the whole file is the reference for the half: rows that were decoded must match
// it, and rows that were not must be one flat colour.
TEST_P(CutInHalf, ShowsTheDecodedRowsAndNothingElse) {
  const auto& c = GetParam();
  const Bytes whole = picture(c.file);
  const Preview full = preview_from_bytes(whole, c.ext);
  const Preview half = preview_from_bytes(head(whole, whole.size() / 2), c.ext);
  ASSERT_TRUE(full.thumb.has_value());
  // The date has to be absent too: a preview without a picture carries no date.
  if (c.decoded == CutCase::nothing) {
    EXPECT_FALSE(half.thumb.has_value());
    EXPECT_FALSE(half.date.has_value());
    return;
  }
  ASSERT_TRUE(half.thumb.has_value());
  // A cut picture keeps the full frame, with the missing rows filled in, so pixels at the same x
  // and y can be compared below.
  ASSERT_EQ(half.thumb->size(), full.thumb->size());
  const int h = half.thumb->height(), w = half.thumb->width();
  // Half the bytes do not end exactly at half the rows, so the middle is left unchecked. With h =
  // 94, sure is 18 rows at the decoded end and band is 28 rows at the other, which leaves 48 rows
  // between them for the cut to fall in.
  const int band = h * 3 / 10, sure = h / 5;
  const bool top = c.decoded == CutCase::top;
  // The rows the head holds look as they do in the whole file.
  for (int y = top ? 0 : h - sure; y < (top ? sure : h); ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_TRUE(near(half.thumb->pixelColor(x, y), full.thumb->pixelColor(x, y), 3)) << x << "," << y;
    }
  }
  // The others are one flat colour: never memory the decoder did not write.
  const QColor fill = c.grey ? QColor::fromRgb(UNDECODED_GREY) : half.thumb->pixelColor(0, top ? h - 1 : 0);
  // With h = 94 and the top decoded this walks rows 66 to 93; with the bottom decoded, rows 0 to
  // 27. The comparison is exact, as a fill has no coding noise.
  for (int y = top ? h - band : 0; y < (top ? h : band); ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(half.thumb->pixelColor(x, y), fill) << x << "," << y;
  }
  // Where the fill was sampled from the thumbnail itself, a flat patch of the ramp would pass the
  // loop above; this rules that out.
  EXPECT_FALSE(orange(fill));
}

INSTANTIATE_TEST_SUITE_P(Pictures, CutInHalf,
                         ::testing::Values(CutCase{"ramp_160x100.jpg", "jpg", CutCase::top, true},
                                           CutCase{"ramp_160x100.png", "png", CutCase::top, true},
                                           // BMP rows are stored bottom first.
                                           CutCase{"ramp_160x100.bmp", "bmp", CutCase::bottom, true},
                                           CutCase{"ramp_160x100_indexed.bmp", "bmp", CutCase::bottom, true},
                                           // Qt's GIF reader decodes into a frame it cleared itself.
                                           CutCase{"ramp_160x100.gif", "gif", CutCase::top, false},
                                           // ImageMagick writes the TIFF directory after the strips.
                                           CutCase{"ramp_160x100.tif", "tif", CutCase::nothing, true}));

// The sampled pixel is in row 10 of 113, well inside what half the data covers, while the middle
// row would lie near the cut. The date must survive as well, since it stands in the front of the
// file.
TEST(CutShort, ACameraJpegHalfReadStillGivesAThumbnail) {
  const Bytes whole = picture("landscape_4000x3000.jpg");
  const Preview p = preview_from_bytes(head(whole, whole.size() / 2), "jpg");
  ASSERT_TRUE(p.thumb.has_value());
  EXPECT_EQ(p.thumb->size(), QSize(150, 113));
  EXPECT_TRUE(orange(p.thumb->pixelColor(75, 10)));
  EXPECT_EQ(p.date, "2019-08-17 14:03");
}

// The lengths are sampled at about a hundred points: a file of 1202 bytes is cut every 12 bytes,
// from 0 up to 1200. The lower bound of 1 on the step keeps the loop moving for files under 97
// bytes.
TEST(CutShort, InterlacedPngAndEveryLengthOfEveryPictureNeverFail) {
  // Every cut of every fixture: a picture or nothing, and when a picture, of tile size.
  for (const char* file : {"ramp_160x100_interlaced.png", "ramp_160x100.png", "ramp_160x100.gif",
                           "ramp_160x100_indexed.bmp", "ramp_160x100.jpg", "photo_thumb.heic", "ramp_160x100.tif"}) {
    const Bytes whole = picture(file);
    const std::string name(file);
    const std::string ext = name.substr(name.rfind('.') + 1);
    for (std::size_t n = 0; n < whole.size(); n += std::max<std::size_t>(1, whole.size() / 97)) {
      const Preview p = preview_from_bytes(head(whole, n), ext);
      if (p.thumb) {
        EXPECT_LE(p.thumb->width(), THUMB) << file << " " << n;
        EXPECT_LE(p.thumb->height(), THUMB) << file << " " << n;
        EXPECT_EQ(p.thumb->format(), QImage::Format_RGB888);
      }
    }
  }
}

TEST(Damaged, FlippedBytesNeverCrashOrGiveMoreThanATile) {
  // Cards hand back pictures with damaged sectors; every decoder must take them.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // A xorshift generator: the same start value gives the same damage in every run, so a failing
  // round can be repeated. The state runs on from file to file, so changing the list or the number
  // of rounds changes the damage done to later files. A state of zero would stay zero for ever.
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (const char* file : {"ramp_160x100.png", "ramp_160x100_interlaced.png", "ramp_160x100.gif", "ramp_160x100.bmp",
                           "ramp_160x100_indexed.bmp", "ramp_160x100.jpg", "ramp_160x100.tif", "photo_thumb.heic",
                           "date_digitized_only.jpg"}) {
    const Bytes whole = picture(file);
    const std::string name(file);
    const std::string ext = name.substr(name.rfind('.') + 1);
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = whole;
      const int flips = 1 + static_cast<int>(next() % 8);
      // The mask is 1 to 255, never 0, so each flip really changes its byte, though two flips may
      // hit the same one. The right side is evaluated first, so the mask is drawn before the
      // position.
      for (int f = 0; f < flips; ++f) damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
      const Preview p = preview_from_bytes(damaged, ext);
      if (p.thumb) {
        ASSERT_LE(p.thumb->width(), THUMB) << file << " round " << round;
        ASSERT_LE(p.thumb->height(), THUMB) << file << " round " << round;
      }
    }
  }
}

TEST(Damaged, HeadersThatClaimGiantPicturesAreRefusedOrBounded) {
  // BMP headers of 12000 x 12000 and 60000 x 60000 pixels in front of a few bytes: the
  // picture they claim is over the decoders' allocation limit.
  for (const std::uint8_t hi : {0x2E, 0xEA}) {
    // Low bytes that complete the two sizes: 0x2EE0 is 12000 and 0xEA60 is 60000. BMP stores them
    // little-endian, so lo goes before hi in the header.
    const std::uint8_t lo = hi == 0x2E ? 0xE0 : 0x60;
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, lo, hi, 0, 0, lo, hi, 0, 0, 1, 0, 24, 0};
    bmp.resize(54 + 4096, 0x7f);
    EXPECT_FALSE(preview_from_bytes(bmp, "bmp").thumb.has_value()) << int{hi};
  }

  // A JPEG whose frame header claims 65500 x 65500: the data runs out long before.
  Bytes jpeg = picture("ramp_160x100.jpg");
  // Looks for the first baseline (C0) or progressive (C2) frame header, starting after the
  // two-byte start marker. From the marker, two bytes of length and one of precision follow, so
  // the height is at i + 5 and the width at i + 7, both big-endian: 0xFFDC is 65500. The bound
  // keeps i + 8 inside the data.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = 0xFF, jpeg[i + 6] = 0xDC, jpeg[i + 7] = 0xFF, jpeg[i + 8] = 0xDC;
      break;
    }
  }
  const Preview p = preview_from_bytes(jpeg, "jpg");
  // Both outcomes are accepted, a refusal or a thumbnail; what matters is that the claimed size
  // never reaches the tile.
  if (p.thumb) {
    EXPECT_LE(p.thumb->width(), THUMB);
    EXPECT_LE(p.thumb->height(), THUMB);
  }
}

TEST(Nothing, WithoutAnImageToDecode) {
  const Bytes jpeg = picture("landscape_4000x3000.jpg");
  const Bytes garbage = test::random_bytes(64 * 1024, 7);
  struct Case {
    const char* name;
    Bytes data;
    const char* ext;
  };
  // The APP1 segment with the date, then bytes that are no picture.
  Bytes date_only(jpeg.begin(), jpeg.begin() + 4 + (jpeg[4] << 8 | jpeg[5]));
  // The APP1 length in bytes 4 and 5 counts itself but not the marker, so the copied part ends at
  // 4 plus that length. The random bytes begin exactly where the next marker would stand.
  date_only.insert(date_only.end(), garbage.begin(), garbage.begin() + 4096);
  // The first three cases use a picture that decodes well under "jpg", so only the extension can
  // be the cause of the empty result: it is matched exactly, case included.
  const std::vector<Case> cases = {
      {"extension jpeg is not tried", jpeg, "jpeg"},
      {"upper-case JPG is not tried", jpeg, "JPG"},
      {"not an image extension", jpeg, "pdf"},
      {"empty data", {}, "jpg"},
      {"random bytes", garbage, "jpg"},
      {"random bytes as heic", garbage, "heic"},
      {"a date but no picture", date_only, "jpg"},
      {"zeros", Bytes(4096, 0), "bmp"},
  };
  for (const auto& c : cases) {
    const Preview p = preview_from_bytes(c.data, c.ext);
    EXPECT_FALSE(p.thumb.has_value()) << c.name;
    EXPECT_FALSE(p.date.has_value()) << c.name;
  }
  // The format comes from the bytes: a PNG named .heic decodes as the PNG it is.
  EXPECT_TRUE(preview_from_bytes(picture("small_100x80.png"), "heic").thumb.has_value());
}

// The flag is shared by the whole process, so it is put back right after the call and before the
// checks; left false, it would empty the previews of the tests that follow.
TEST(Nothing, WhenTheDecoderIsMissing) {
  const bool had = HAVE_DECODER;
  HAVE_DECODER = false;
  const Preview p = preview_from_bytes(picture("landscape_4000x3000.jpg"), "jpg");
  HAVE_DECODER = had;
  EXPECT_FALSE(p.thumb.has_value());
  EXPECT_FALSE(p.date.has_value());
}

TEST(PhotoDate, FromTheFirstTagThatHasOne) {
  struct Case {
    const char* file;
    const char* ext;
    std::optional<std::string> date;
  };
  // Each of the first three files drops the tag that won before it, which pins the order of the
  // tags. A picture without a date still gives a preview, with the date left empty.
  const std::vector<Case> cases = {
      {"landscape_4000x3000.jpg", "jpg", "2019-08-17 14:03"},  // DateTimeOriginal before the other two
      {"date_digitized_only.jpg", "jpg", "2018-12-24 18:30"},  // DateTimeDigitized before DateTime
      {"date_main_only.jpg", "jpg", "2017-06-01 09:15"},       // the main directory's DateTime
      {"camera_exif_thumb.jpg", "jpg", "2019-08-17 14:03"},
      {"wide_barred_thumb.jpg", "jpg", "2020-05-06 07:08"},
      {"photo.heic", "heic", "2021-03-04 05:06"},
      {"small_100x80.png", "png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_from_bytes(picture(c.file), c.ext).date, c.date) << c.file;
}

TEST(PhotoDate, FormatsExifValues) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs: a plain literal would end at its first one. Colons at positions 4
  // and 7 mark an EXIF date, and the time is added only when hours and minutes are both there, so
  // "2019:08:17 14" gives the date alone. Text of another shape is passed on with its outer blanks
  // trimmed, and zeros are not rejected.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"2019:08:17 14:03:59", "2019-08-17 14:03"},
      {"2019:08:17", "2019-08-17"},
      {"2019:08:17 14", "2019-08-17"},
      {"2019:08:17 14:03:59\0"s, "2019-08-17 14:03"},
      // White space goes first, then NULs: what stands inside the NULs stays.
      {"\0\0 2019:08:17 14:03:59 \0"s, " 2019:08:17 14:03:59 "},
      {"2019-08-17 14:03:59", "2019-08-17 14:03:59"},
      {"0000:00:00 00:00:00", "0000-00-00 00:00"},
      {"2019:08:17T14:03:59Z", "2019-08-17 14:03"},  // position 10 is not looked at
      {"   ", std::nullopt},
      {"\0\0\0"s, std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"  Tuesday  ", "Tuesday"},
  };
  for (const auto& [raw, want] : cases) {
    // Two calls, because a string_view and nullopt have no common type that one conditional
    // argument could take.
    const auto got = raw ? _format_exif_date(std::string_view(*raw)) : _format_exif_date(std::nullopt);
    EXPECT_EQ(got, want) << (raw ? *raw : "(absent)");
  }
}

// A medium that counts what is read from it; past the file's bytes it reads zeros.
struct CountingMedium {
  Bytes bytes;
  // Adds up the lengths asked for, including what lies past the end of bytes, so a read too large
  // shows even on a small fixture.
  std::uint64_t read_total = 0;
  int reads = 0;
  // The returned function holds a pointer to this medium, so the medium must stay alive and in
  // place while the function is in use.
  ReadAt reader() {
    return [this](std::uint64_t offset, std::uint64_t length) {
      ++reads;
      read_total += length;
      Bytes out(length, 0);
      for (std::uint64_t i = 0; i < length && offset + i < bytes.size(); ++i) out[i] = bytes[offset + i];
      return out;
    };
  }
};

// The size given is often far larger than the fixture, as for a photo of 12 MiB, so the limits are
// tested without storing such files. The last two cases allow 0 bytes: an extension that is not
// tried, or an empty file, must not touch the medium at all.
TEST(FromMedium, ReadsOnlyWhatThePictureNeeds) {
  struct Case {
    const char* file;
    const char* ext;
    std::uint64_t size;  // as the directory entry says
    std::uint64_t most;  // bytes read at most
    bool picture;
    bool green;
  };
  const std::uint64_t big = 12 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"camera_exif_thumb.jpg", "jpg", big, EXIF_HEAD_BYTES, true, true},
      {"landscape_4000x3000.jpg", "jpg", big, PREVIEW_BYTES, true, false},
      {"wide_barred_thumb.jpg", "jpg", big, PREVIEW_BYTES, true, false},
      {"ramp_160x100.png", "png", big, PREVIEW_BYTES, true, false},
      {"photo_thumb.heic", "heic", 1202, 1202, true, false},
      {"photo_thumb.heic", "heic", 40 * 1024 * 1024, HEIC_BYTES, true, false},
      {"small_100x80.png", "png", 532, 532, true, false},
      {"landscape_4000x3000.jpg", "pdf", big, 0, false, false},
      {"landscape_4000x3000.jpg", "jpg", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.ext + " of " + std::to_string(c.size));
    CountingMedium medium{picture(c.file)};
    const Preview p = preview_from_medium(medium.reader(), c.size, c.ext);
    // The limit is on the sum of all reads for one preview, so a short first read followed by a
    // longer one has to fit in it together.
    EXPECT_LE(medium.read_total, c.most);
    EXPECT_EQ(p.thumb.has_value(), c.picture);
    if (!p.thumb) continue;
    const QColor middle = p.thumb->pixelColor(p.thumb->width() / 2, p.thumb->height() / 2);
    EXPECT_TRUE(c.green ? near(middle, kGreen, 16) : orange(middle)) << middle.name().toStdString();
  }
}

// Camera raw files (tests/fixtures/raw, made from real samples and published layouts):
// the tile is the embedded preview that exiv2's preview manager lists, read through the
// medium as a scan reads them; the raw data itself is never decoded.
struct RawCase {
  const char* file;
  const char* ext;
  bool picture;  // whether the file embeds one
};

TEST(RawPreviews, ComeFromThePreviewsTheFilesEmbed) {
  const std::vector<RawCase> cases = {
      {"nikon_d1.nef", "nef", true},
      {"sony_slt_a55v.arw", "arw", true},
      {"canon_1ds_mark3.cr2", "cr2", true},
      {"canon_r6.cr3", "cr3", true},
      {"fujifilm_x_t1.raf", "raf", true},
      {"olympus_e_m10.orf", "orf", true},
      {"panasonic_dmc_gx7.rw2", "rw2", true},
      // A cinema camera's frame and a GoPro's raw file carry no preview.
      {"blackmagic_pocket_4k.dng", "dng", false},
      {"gopro_hero8.gpr", "gpr", false},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = test::unpacked_fixture(std::string("raw/") + c.file + ".xz");
    // The skip leaves the whole test at the first missing fixture; the cases after it are not
    // tried.
    if (!path) GTEST_SKIP() << "raw fixtures missing";
    CountingMedium medium{test::read_file(*path)};
    const Preview p = preview_from_medium(medium.reader(), medium.bytes.size(), c.ext);
    EXPECT_LE(medium.read_total, PREVIEW_BYTES);
    ASSERT_EQ(p.thumb.has_value(), c.picture);
    if (!p.thumb) continue;
    EXPECT_LE(std::max(p.thumb->width(), p.thumb->height()), THUMB);
    // The upper bound alone would accept a tiny embedded icon, so the longer side must also reach
    // 100.
    EXPECT_GE(std::max(p.thumb->width(), p.thumb->height()), 100) << "a picture, not a sliver";
  }
}

TEST(FromMedium, ACutHeicIsRefused) {
  CountingMedium medium{head(picture("photo_thumb.heic"), 700)};
  const Preview p = preview_from_medium(medium.reader(), 700, "heic");
  EXPECT_FALSE(p.thumb.has_value());
  // The full 700 bytes were read, so the refusal comes from the content and not from the size
  // passed in.
  EXPECT_EQ(medium.read_total, 700u);
}

// The reader throws on its first call. The exception has to be caught inside preview_from_medium,
// since one that escaped would fail this test.
TEST(FromMedium, AFailingReadGivesNothing) {
  const ReadAt failing = [](std::uint64_t, std::uint64_t) -> Bytes { throw std::runtime_error("bad sector"); };
  const Preview p = preview_from_medium(failing, 5 * 1024 * 1024, "jpg");
  EXPECT_FALSE(p.thumb.has_value());
  EXPECT_FALSE(p.date.has_value());
}

// Previews made by several threads at once must equal those made by one thread alone, date and
// pixels included.
TEST(Threads, ThreeWorkersAtOnceOnPicturesWithXmp) {
  const std::vector<std::pair<Bytes, const char*>> inputs = {{picture("camera_exif_thumb.jpg"), "jpg"},
                                                             {picture("wide_barred_thumb.jpg"), "jpg"},
                                                             {picture("landscape_4000x3000.jpg"), "jpg"},
                                                             {picture("photo_thumb.heic"), "heic"},
                                                             {picture("ramp_160x100.png"), "png"}};
  std::vector<Preview> expected;
  for (const auto& [bytes, ext] : inputs) expected.push_back(preview_from_bytes(bytes, ext));
  // One counter for each worker, so no two threads write the same element and no lock is needed.
  std::vector<int> mismatches(3, 0);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for the workers; only
    // then may mismatches be read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 3; ++t) {
      workers.emplace_back([&, t] {
        for (int round = 0; round < 8; ++round) {
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Each worker starts one input further on, so at the same step they tend to decode
            // different pictures: worker 1 begins with the second input and worker 2 with the
            // third.
            const std::size_t k = (i + static_cast<std::size_t>(t)) % inputs.size();
            const Preview p = preview_from_bytes(inputs[k].first, inputs[k].second);
            // The order matters: the pixels are compared only once both sides are known to have a
            // thumbnail or both to lack one, so neither optional is dereferenced empty.
            if (p.date != expected[k].date || p.thumb.has_value() != expected[k].thumb.has_value() ||
                (p.thumb && *p.thumb != *expected[k].thumb)) {
              ++mismatches[static_cast<std::size_t>(t)];
            }
          }
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(3, 0));
}

}  // namespace
}  // namespace sorvel::app
