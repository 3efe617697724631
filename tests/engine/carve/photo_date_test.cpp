// A carved photo's own date from its EXIF, as the carver reads it: JPEGs dated by exiftool
// (DateTimeOriginal before DateTimeDigitized before DateTime), cameras' raw files built as
// TIFFs, pictures without EXIF, and date texts as cameras write them.
#include "engine/carve/photo_date_internal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

std::optional<std::string> date_of(const Bytes& b) {
  MemorySource src(b);
  return _photo_date(src);
}

TEST(PhotoDate, ComesFromTheExifOfJpegsAndRawFiles) {
  struct Case {
    const char* fixture;
    std::optional<std::string> date;
  };
  const std::vector<Case> cases = {
      {"thumbs/landscape_4000x3000.jpg", "2019-08-17 14:03"},  // DateTimeOriginal first
      {"thumbs/date_digitized_only.jpg", "2018-12-24 18:30"},
      {"thumbs/date_main_only.jpg", "2017-06-01 09:15"},
      {"thumbs/camera_exif_thumb.jpg", "2019-08-17 14:03"},  // APP0 before APP1, a thumbnail in it
      {"carve/exif_thumb.jpg", "2024-05-06 07:08"},
      {"carve/baseline.jpg", std::nullopt},
      {"carve/progressive.jpg", std::nullopt},
      {"thumbs/ramp_160x100.tif", std::nullopt},
      {"thumbs/ramp_160x100.png", std::nullopt},
      {"carve/doc.pdf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(date_of(test::read_file(test::fixture(c.fixture))), c.date);
  }
  const std::vector<Case> raw = {
      {"raw/canon_1ds_mark3.cr2.xz", "2007-10-18 13:44"},
      {"raw/nikon_d1.nef.xz", "2000-11-19 13:01"},
      {"raw/sony_slt_a55v.arw.xz", "2017-10-22 11:54"},
  };
  for (const Case& c : raw) {
    SCOPED_TRACE(c.fixture);
    const auto path = test::unpacked_fixture(c.fixture);
    if (!path) GTEST_SKIP() << "needs xz to unpack the raw fixtures";
    EXPECT_EQ(date_of(test::read_file(*path)), c.date);
  }
}

TEST(PhotoDate, AJpegCutShortOrBrokenGivesNoDateAndNoFault) {
  Bytes jpg = test::read_file(test::fixture("thumbs/landscape_4000x3000.jpg"));
  // Cut before the end of its EXIF segment (18 bytes of JFIF, then APP1).
  for (const std::size_t keep : {0, 1, 2, 4, 20, 40, 100}) {
    SCOPED_TRACE(keep);
    const Bytes cut(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(std::min(keep, jpg.size())));
    EXPECT_EQ(date_of(cut), std::nullopt);
  }
  // Every byte of the first kilobyte flipped in turn: whatever comes out, nothing runs off.
  for (std::size_t k = 0; k < 1024 && k < jpg.size(); ++k) {
    Bytes b = jpg;
    b[k] ^= 0xFF;
    (void)date_of(b);
  }
}

TEST(PhotoDate, DateTextsAsCamerasWriteThem) {
  struct Case {
    const char* raw;
    std::optional<std::string> date;
  };
  const std::vector<Case> cases = {
      {"2019:08:17 14:03:59", "2019-08-17 14:03"},
      {"  2019:08:17 14:03:59\n", "2019-08-17 14:03"},
      {"2019:08:17", "2019-08-17"},
      {"2019:08:17 14", "2019-08-17"},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2019:13:01 10:00:00", std::nullopt},
      {"2019-08-17 14:03:59", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(_exif_date_text(c.raw), c.date);
  }
  EXPECT_EQ(_exif_date_text(std::string("2019:08:17 14:03:59\0\0", 21)), "2019-08-17 14:03");
}

}  // namespace
}  // namespace sorvel
