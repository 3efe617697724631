// What a carved file is named by its content: the Office documents, pictures, videos and
// raw files of the corpus under their own extensions, and the rules that name them
// (brands, root entries, Make and DNGVersion) on hand-made structures.

#include "engine/carve/content_names_internal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "tests/engine/carve/corpus.hpp"
#include "tests/engine/carve/test_media.hpp"

namespace sorvel {
namespace {

using test::join;
using test::textb;

struct NamedCase {
  const char* file;
  const char* kind;  // zip, ole, isobmff or tiff
  std::optional<std::string> want;
  friend void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.file; }
};

std::optional<std::string> kind_of(const std::string& kind, const Bytes& b) {
  MemorySource src(b);
  if (kind == "zip") return _zip_kind(src, b.size());
  if (kind == "ole") return _ole_kind(src);
  if (kind == "isobmff") return _isobmff_kind(src);
  return _tiff_kind(src);
}

class CorpusNames : public ::testing::TestWithParam<NamedCase> {};

TEST_P(CorpusNames, AreWhatTheToolThatWroteThemMade) {
  const NamedCase& c = GetParam();
  const auto b = test::corpus_bytes(c.file);
  if (!b) GTEST_SKIP() << "corpus file missing";
  EXPECT_EQ(kind_of(c.kind, *b), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusNames,
    ::testing::Values(
        NamedCase{"zip_writer_letter.docx", "zip", "docx"}, NamedCase{"zip_gnumeric_sheet.xlsx", "zip", "xlsx"},
        NamedCase{"zip_impress_slides.pptx", "zip", "pptx"}, NamedCase{"zip_writer_letter.odt", "zip", "odt"},
        NamedCase{"zip_calc_sheet.ods", "zip", "ods"}, NamedCase{"zip_impress_slides.odp", "zip", "odp"},
        NamedCase{"zip_epub_book.epub", "zip", "epub"},
        // An archive of plain files, and one with ZIP64 records: nothing more than a ZIP.
        NamedCase{"zip_plain.zip", "zip", std::nullopt}, NamedCase{"zip64_stored.zip", "zip", std::nullopt},
        NamedCase{"ole_writer_letter.doc", "ole", "doc"}, NamedCase{"ole_gnumeric_sheet.xls", "ole", "xls"},
        NamedCase{"ole_impress_slides.ppt", "ole", "ppt"}, NamedCase{"ole_installer.msi", "ole", "msi"},
        NamedCase{"heic_single.heic", "isobmff", "heic"}, NamedCase{"heif_mif1_major.heic", "isobmff", "heic"},
        NamedCase{"mp4_plain.mp4", "isobmff", "mp4"}, NamedCase{"mov_h264.mov", "isobmff", "mov"},
        NamedCase{"m4a_aac.m4a", "isobmff", "m4a"}, NamedCase{"3gp_h263_aac.3gp", "isobmff", "3gp"},
        NamedCase{"raw_nikon_style.nef", "tiff", "nef"}, NamedCase{"tiff_lzw_two_pages.tif", "tiff", std::nullopt}),
    [](const auto& i) {
      std::string n = i.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ISO base media files by their file type box: the major brand first, then the
// compatible ones for the pictures.
struct BrandCase {
  const char* major;
  std::vector<const char*> compatible;
  const char* want;
};

TEST(IsoBmffNames, GoByMajorThenCompatibleBrands) {
  const std::vector<BrandCase> cases = {
      {"heic", {"mif1", "heic"}, "heic"}, {"mif1", {"mif1", "heic"}, "heic"}, {"msf1", {"msf1", "hevc"}, "heic"},
      {"mif1", {"mif1", "miaf"}, "heif"}, {"avif", {"mif1", "avif"}, "avif"}, {"mif1", {"avif", "miaf"}, "avif"},
      {"crx ", {"crx ", "isom"}, "cr3"},  {"qt  ", {"qt  "}, "mov"},          {"M4A ", {"isom"}, "m4a"},
      {"M4V ", {"M4V ", "mp42"}, "m4v"},  {"3gp5", {"3gp5", "isom"}, "3gp"},  {"3g2a", {"3g2a"}, "3g2"},
      {"isom", {"isom", "avc1"}, "mp4"},  {"mp42", {"mp42", "mp41"}, "mp4"},
  };
  for (const BrandCase& c : cases) {
    Bytes box = test::ftyp_box(c.major, static_cast<std::uint32_t>(16 + 4 * c.compatible.size()));
    for (std::size_t k = 0; k < c.compatible.size(); ++k)
      std::copy_n(c.compatible[k], 4, box.begin() + 16 + static_cast<std::ptrdiff_t>(4 * k));
    MemorySource src(box);
    EXPECT_EQ(_isobmff_kind(src), c.want) << c.major;
  }
}

// A TIFF's first IFD with a Make and, for a DNG, its DNGVersion.
Bytes tiff_with(const std::string& make, bool dng) {
  const std::uint16_t count = dng ? 2 : 1;
  Bytes b = test::hexb({'I', 'I', 42, 0, 8, 0, 0, 0, count, 0});
  const std::size_t values = 8 + 2 + 12 * count + 4;
  Bytes e(12, 0);
  test::put_u16le(e, 0, 0x010F);
  test::put_u16le(e, 2, 2);  // ASCII
  test::put_u32le(e, 4, static_cast<std::uint32_t>(make.size() + 1));
  test::put_u32le(e, 8, static_cast<std::uint32_t>(values));
  b = join({b, e});
  if (dng) b = join({b, test::hexb({0x12, 0xC6, 1, 0, 4, 0, 0, 0, 1, 4, 0, 0})});
  return join({b, Bytes(4, 0), textb(make), Bytes(1, 0)});
}

TEST(TiffNames, GoByDngVersionThenTheCamerasMake) {
  const std::vector<std::tuple<std::string, bool, std::optional<std::string>>> cases = {
      {"NIKON CORPORATION", false, "nef"},
      {"SONY", false, "arw"},
      {"PENTAX Corporation", false, "pef"},
      {"RICOH IMAGING COMPANY, LTD.", false, "pef"},
      {"Canon", false, std::nullopt},
      {"SONY", true, "dng"},
      {"GoPro", true, "gpr"},
      {"Scanner Inc", false, std::nullopt},
  };
  for (const auto& [make, dng, want] : cases) {
    const Bytes b = tiff_with(make, dng);
    MemorySource src(b);
    EXPECT_EQ(_tiff_kind(src), want) << make << (dng ? " DNG" : "");
  }
}

// QuickTime files without a file type box: their top-level boxes, a movie box and a media
// data box among them.
TEST(QuickTimeWalk, NeedsAMovieAndMediaDataBoxAndStopsAtAnotherFile) {
  auto box = [](const char* type, std::uint32_t size) {
    Bytes b(size, 0);
    test::put_u32be(b, 0, size);
    std::copy_n(type, 4, b.begin() + 4);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"wide_mdat_moov", join({box("wide", 8), box("mdat", 3000), box("moov", 500)}), 3508},
      {"moov_first", join({box("moov", 500), box("free", 100), box("mdat", 3000)}), 3600},
      {"media_without_a_movie", join({box("mdat", 3000), box("free", 100)}), std::nullopt},
      {"a_movie_without_media", join({box("free", 40), box("moov", 500)}), std::nullopt},
      {"ends_at_the_next_file_type_box",
       join({box("mdat", 3000), box("moov", 500), test::ftyp_box("isom"), box("mdat", 100)}), 3500},
      {"a_box_past_the_cap", join({box("moov", 500), box("mdat", 0x7FFFFFF0)}), std::nullopt},
  };
  for (const Case& c : cases) {
    RawDevice dev = test::memory_device(join({c.bytes, Bytes(4096, 0)}));
    EndReads reads(dev);
    EXPECT_EQ(_walk_quicktime(reads, 0, 1 << 20), c.want) << c.name;
  }
}

// RAR archives walked to their end block: a block whose head fails its checksum, or that
// runs past the limit, gives no end.
TEST(RarWalk, EndsAtTheEndBlockAndRefusesBrokenHeads) {
  for (const char* name : {"rar4_stored.rar", "rar5_stored.rar"}) {
    const auto b = test::corpus_bytes(name);
    if (!b) GTEST_SKIP() << "corpus file missing";
    SCOPED_TRACE(name);
    MemorySource whole(*b);
    EXPECT_EQ(_rar_end(whole), b->size());
    Bytes broken = *b;
    broken[broken.size() / 2] ^= 0x01;  // inside a member's data: not checked by the walk
    MemorySource data(broken);
    EXPECT_EQ(_rar_end(data), b->size());
    Bytes head = *b;
    head[20] ^= 0x01;  // inside the first member's head
    MemorySource bad(head);
    EXPECT_EQ(_rar_end(bad), std::nullopt);
    MemorySource cut(std::span<const std::uint8_t>(*b).first(b->size() - 3));
    EXPECT_EQ(_rar_end(cut), std::nullopt);
  }
}

}  // namespace
}  // namespace sorvel
