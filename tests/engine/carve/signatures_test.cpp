/*
 * Pins the carver's signature table and two of its size readers to fixed expected values. The row
 * cases look up SIGNATURES() by index, so the order of the table is tested along with its fields,
 * and the footer and header-length tests rely on that same order. The size-reader cases build a
 * small header in memory, hand it to a reader with a start position, and compare the optional size
 * that comes back. Most refusals differ from an accepted header in one field, so a failing case
 * points to the check that changed.
 */
#include "engine/carve/signatures.hpp"

#include <gtest/gtest.h>

#include "engine/carve/signatures_internal.hpp"
#include "tests/engine/carve/test_media.hpp"

namespace sorvel {
namespace {

using test::bmp_head;
using test::hexb;
using test::join;
using test::put_u32le;
using test::textb;

// What one table row must hold. The index is part of the expectation: a row moved elsewhere fails
// even when its fields are unchanged.
struct RowCase {
  const char* name;
  std::size_t index;
  const char* sig_name;
  const char* ext;
  Bytes header;
  std::uint64_t header_offset;
  std::uint64_t max_size;
  EndRule strategy;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// RowCase. Without it a failing case would print the struct as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class SignatureRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SignatureRow, HasItsPlaceHeaderCapAndEndStrategy) {
  const RowCase& c = GetParam();
  // ASSERT, not EXPECT: it ends the case before the next line can index past a shorter table. The
  // cases below cover indices 0 to 31, so a new row needs a new case as well as a new count here.
  ASSERT_EQ(SIGNATURES().size(), 32u);
  const Signature& s = SIGNATURES()[c.index];
  EXPECT_EQ(s.name, c.sig_name);
  EXPECT_EQ(s.ext, c.ext);
  EXPECT_EQ(s.header, c.header);
  EXPECT_EQ(s.header_offset, c.header_offset);
  EXPECT_EQ(s.max_size, c.max_size);
  EXPECT_EQ(s.end, c.strategy);
}

// The 64-bit type matters for the largest caps: 2048 * MiB is 2147483648, one more than a signed
// 32-bit integer holds.
constexpr std::uint64_t MiB = 1048576;
// The magic is 16 bytes, 15 characters and a zero. A string view made from a literal stops before
// the terminating zero, so that byte has to be pushed on its own.
Bytes sqlite_header() {
  Bytes h = textb("SQLite format 3");
  h.push_back(0);
  return h;
}

// Several rows share leading bytes: avi and wav both have RIFF, tif_be and nef the same four
// bytes, and the cr2 header begins with that of tif_le. A header alone therefore doesn't identify
// a row, which is why the index does. Rows with offset 4 match a box type, which stands behind the
// box's four-byte length. The case names must be unique within the suite, hence gif89 and gif87.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureRow,
    ::testing::Values(
        RowCase{"jpg", 0, "JPEG image", "jpg", hexb({0xFF, 0xD8, 0xFF}), 0, 48 * MiB, EndRule::jpeg_walk},
        RowCase{"png", 1, "PNG image", "png", hexb({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), 0, 64 * MiB,
                EndRule::footer},
        RowCase{"gif89", 2, "GIF image", "gif", textb("GIF89a"), 0, 16 * MiB, EndRule::gif_walk},
        RowCase{"gif87", 3, "GIF image", "gif", textb("GIF87a"), 0, 16 * MiB, EndRule::gif_walk},
        RowCase{"bmp", 4, "BMP image", "bmp", textb("BM"), 0, 32 * MiB, EndRule::sizer},
        RowCase{"tif_le", 5, "TIFF image", "tif", hexb({0x49, 0x49, 0x2A, 0x00}), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"tif_be", 6, "TIFF image", "tif", hexb({0x4D, 0x4D, 0x00, 0x2A}), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"cr2", 7, "Canon RAW", "cr2", hexb({0x49, 0x49, 0x2A, 0x00, 0x10, 0, 0, 0, 0x43, 0x52}), 0, 256 * MiB,
                EndRule::tiff_walk},
        RowCase{"nef", 8, "Nikon RAW", "nef", hexb({0x4D, 0x4D, 0x00, 0x2A}), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"heic", 9, "HEIC image", "heic", textb("ftypheic"), 4, 64 * MiB, EndRule::isobmff_walk},
        RowCase{"mp4", 10, "MP4 video", "mp4", textb("ftyp"), 4, 2048 * MiB, EndRule::isobmff_walk},
        RowCase{"mov", 11, "QuickTime MOV", "mov", textb("ftypqt"), 4, 2048 * MiB, EndRule::isobmff_walk},
        RowCase{"avi", 12, "AVI video", "avi", textb("RIFF"), 0, 2048 * MiB, EndRule::riff_walk},
        RowCase{"wav", 13, "WAV audio", "wav", textb("RIFF"), 0, 512 * MiB, EndRule::riff_walk},
        RowCase{"mp3", 14, "MP3 audio (ID3)", "mp3", textb("ID3"), 0, 64 * MiB, EndRule::mp3_walk},
        RowCase{"pdf", 15, "PDF document", "pdf", textb("%PDF-"), 0, 256 * MiB, EndRule::pdf_walk},
        RowCase{"zip", 16, "ZIP / Office (docx,xlsx,pptx)", "zip", hexb({0x50, 0x4B, 0x03, 0x04}), 0, 512 * MiB,
                EndRule::zip_walk},
        RowCase{"rar", 17, "RAR archive", "rar", hexb({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}), 0, 1024 * MiB,
                EndRule::rar_walk},
        RowCase{"7z", 18, "7-Zip archive", "7z", hexb({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), 0, 1024 * MiB,
                EndRule::sevenzip_walk},
        RowCase{"gz", 19, "GZIP archive", "gz", hexb({0x1F, 0x8B, 0x08}), 0, 512 * MiB, EndRule::gzip_walk},
        RowCase{"sqlite", 20, "SQLite database", "sqlite", sqlite_header(), 0, 512 * MiB, EndRule::sqlite_walk},
        RowCase{"ole", 21, "Legacy Office (doc,xls,ppt)", "ole", hexb({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}),
                0, 128 * MiB, EndRule::ole_walk},
        RowCase{"raf", 22, "Fujifilm RAW", "raf", textb("FUJIFILMCCD-RAW "), 0, 512 * MiB, EndRule::raf_walk},
        RowCase{"orf", 23, "Olympus RAW", "orf", textb("IIRO"), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"orf_s", 24, "Olympus RAW", "orf", textb("IIRS"), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"orf_be", 25, "Olympus RAW", "orf", textb("MMOR"), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"rw2", 26, "Panasonic RAW", "rw2", hexb({0x49, 0x49, 0x55, 0x00}), 0, 256 * MiB, EndRule::tiff_walk},
        RowCase{"mov_moov", 27, "QuickTime MOV", "mov", textb("moov"), 4, 2048 * MiB, EndRule::quicktime_walk},
        RowCase{"mov_mdat", 28, "QuickTime MOV", "mov", textb("mdat"), 4, 2048 * MiB, EndRule::quicktime_walk},
        RowCase{"mov_wide", 29, "QuickTime MOV", "mov", textb("wide"), 4, 2048 * MiB, EndRule::quicktime_walk},
        RowCase{"mov_free", 30, "QuickTime MOV", "mov", textb("free"), 4, 2048 * MiB, EndRule::quicktime_walk},
        RowCase{"mov_skip", 31, "QuickTime MOV", "mov", textb("skip"), 4, 2048 * MiB, EndRule::quicktime_walk}),
    [](const auto& i) { return std::string(i.param.name); });

// Indices 0, 1, 2, 15 and 16 are the jpg, png, gif89, pdf and zip rows pinned above; if rows move,
// these numbers must move with them.
TEST(SignatureTable, FootersAndTrailersEndZipAndPdfWhereTheirFormatsDo) {
  const auto& t = SIGNATURES();
  EXPECT_EQ(t[0].footer, hexb({0xFF, 0xD9}));
  // The chunk type is followed by its CRC, which is the same in each PNG because an IEND chunk
  // carries no data.
  EXPECT_EQ(t[1].footer, join({textb("IEND"), hexb({0xAE, 0x42, 0x60, 0x82})}));
  EXPECT_EQ(t[2].footer, hexb({0x00, 0x3B}));
  EXPECT_EQ(t[15].footer, textb("%%EOF"));
  EXPECT_EQ(t[15].footer_trailer, 1u);
  EXPECT_EQ(t[16].footer, hexb({0x50, 0x4B, 0x05, 0x06}));
  // 4 marker bytes + 18: the fixed part of the end-of-central-directory record.
  EXPECT_EQ(t[16].footer_trailer, 18u);
  EXPECT_EQ(ISOBMFF_BOXES.size(), 13u);
}

// The length counts from the start of the file, so a row's header offset is added to its header.
// The 16-byte SQLite and Fujifilm headers at offset 0 give 16, while ftypheic at offset 4 reaches
// only 12.
TEST(SignatureTable, MaxHeaderLenIsSixteenAndGrowsWithALongerRow) {
  EXPECT_EQ(max_header_len(), 16u);
  // Plain auto takes a copy, so the row added below doesn't reach the table that the other tests
  // read.
  auto table = SIGNATURES();
  Signature longer = table[10];
  longer.header = textb("ftypLONGERBRAND0");  // 16 + offset 4
  table.push_back(longer);
  EXPECT_EQ(max_header_len(table), 20u);
}

// One call of a size reader. An empty want means that the reader must refuse the header; pos is
// where the header begins in buf.
struct SizerCase {
  const char* name;
  Sizer sizer;
  Bytes buf;
  std::size_t pos;
  std::optional<std::uint64_t> want;
};
void PrintTo(const SizerCase& c, std::ostream* os) { *os << c.name; }

// The field counts the bytes behind the first eight, so a field of 1000 stands for a file of 1008.
// The buffer has just 12 bytes: the reader is expected to report the size the header claims, not
// what the buffer holds.
Bytes riff(std::uint32_t field) {
  Bytes b = join({textb("RIFF"), Bytes(4, 0), textb("WAVE")});
  put_u32le(b, 4, field);
  return b;
}
// Takes its buffer by value, so the caller's bytes stay as they were. The index is unchecked and
// must lie inside the buffer.
Bytes with_byte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}
// Only shortens when n is below the current size; a larger n would pad with zeros instead.
Bytes truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}
// The filler matches neither magic, so a reader that ignored pos and looked at byte 0 would fail
// the case.
Bytes prefixed(const Bytes& b, std::size_t n) { return join({Bytes(n, 0xEE), b}); }

class SizerRule : public ::testing::TestWithParam<SizerCase> {};

TEST_P(SizerRule, GivesTheSizeOrAbsent) {
  const auto& c = GetParam();
  // Compares optionals: two empty ones are equal, and an empty one never equals a size, not even
  // 0.
  EXPECT_EQ(c.sizer(ByteView(c.buf), c.pos), c.want);
}

// The sum has to be made in 64 bits: in 32 bits riff_max would wrap to 0 and riff_over to 7.
// riff_short stops at 7 bytes, inside the size field that fills bytes 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Riff, SizerRule,
    ::testing::Values(SizerCase{"riff_plain", _riff_size, riff(1000), 0, 1008},
                      SizerCase{"riff_at_pos", _riff_size, prefixed(riff(36), 5), 5, 44},
                      // 0 + 8 is not greater than 8
                      SizerCase{"riff_zero", _riff_size, riff(0), 0, std::nullopt},
                      SizerCase{"riff_one", _riff_size, riff(1), 0, 9},
                      // 0xFFFFFFF8 + 8 is exactly 2^32, the largest allowed
                      SizerCase{"riff_max", _riff_size, riff(0xFFFFFFF8u), 0, 4294967296ull},
                      SizerCase{"riff_over", _riff_size, riff(0xFFFFFFFFu), 0, std::nullopt},
                      SizerCase{"riff_short", _riff_size, truncated(riff(100), 7), 0, std::nullopt},
                      SizerCase{"riff_other_magic", _riff_size, with_byte(riff(100), 0, 'X'), 0, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

// The smallest size accepted is 26, a 14-byte file header plus a 12-byte DIB header; the largest
// shown is 256 MiB. The pixel offset may equal the file size but not exceed it, so 5000 of 5000
// passes and 5001 doesn't. DIB sizes are matched against known values, not a range: 40 and 52
// pass, 41 between them fails. bmp_17_bytes lacks the last byte of the DIB size field, which ends
// at byte 18.
INSTANTIATE_TEST_SUITE_P(
    Bmp, SizerRule,
    ::testing::Values(SizerCase{"bmp_plain", _bmp_size, bmp_head(70000), 0, 70000},
                      SizerCase{"bmp_at_pos", _bmp_size, prefixed(bmp_head(5000), 3), 3, 5000},
                      SizerCase{"bmp_25", _bmp_size, bmp_head(25, 25, 12), 0, std::nullopt},
                      SizerCase{"bmp_26", _bmp_size, bmp_head(26, 26, 12), 0, 26},
                      SizerCase{"bmp_256mib", _bmp_size, bmp_head(268435456), 0, 268435456},
                      // The range test comes before the row's 32 MiB cap.
                      SizerCase{"bmp_300m", _bmp_size, bmp_head(300000000), 0, std::nullopt},
                      // A stray "BM" in noise: reserved bytes, pixel offset or DIB size give it away.
                      SizerCase{"bmp_reserved_set", _bmp_size, with_byte(bmp_head(5000), 8, 1), 0, std::nullopt},
                      SizerCase{"bmp_pixels_25", _bmp_size, bmp_head(5000, 25), 0, std::nullopt},
                      SizerCase{"bmp_pixels_past_size", _bmp_size, bmp_head(5000, 5001), 0, std::nullopt},
                      SizerCase{"bmp_pixels_at_size", _bmp_size, bmp_head(5000, 5000), 0, 5000},
                      SizerCase{"bmp_dib_41", _bmp_size, bmp_head(5000, 54, 41), 0, std::nullopt},
                      SizerCase{"bmp_dib_12", _bmp_size, bmp_head(5000, 26, 12), 0, 5000},
                      SizerCase{"bmp_dib_16", _bmp_size, bmp_head(5000, 54, 16), 0, 5000},
                      SizerCase{"bmp_dib_52", _bmp_size, bmp_head(5000, 54, 52), 0, 5000},
                      SizerCase{"bmp_dib_56", _bmp_size, bmp_head(5000, 54, 56), 0, 5000},
                      SizerCase{"bmp_dib_64", _bmp_size, bmp_head(5000, 54, 64), 0, 5000},
                      SizerCase{"bmp_dib_108", _bmp_size, bmp_head(5000, 54, 108), 0, 5000},
                      SizerCase{"bmp_dib_124", _bmp_size, bmp_head(5000, 54, 124), 0, 5000},
                      SizerCase{"bmp_17_bytes", _bmp_size, truncated(bmp_head(5000), 17), 0, std::nullopt},
                      SizerCase{"bmp_other_magic", _bmp_size, with_byte(bmp_head(5000), 1, 'N'), 0, std::nullopt}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
