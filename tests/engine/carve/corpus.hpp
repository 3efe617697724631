#pragma once
// The corpus of tests/fixtures/corpus (made by scripts/make-carve-corpus): 68 real files
// of 18 kinds, and the test images that lay them one after another with nothing, zeros
// or random bytes between them, as files lie on a used card.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/io/bytes.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

struct CorpusFile {
  const char* name;
  const char* kind;
  // The extensions under which a carve delivers it whole: what its content names it.
  std::vector<std::string> exts;
  friend void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.name; }
};

// In the order the images lay them: no kind follows itself, so every end rule meets a
// file of another kind behind it; a video is followed by another ISO-BMFF file twice
// (MOV then MP4, MP4 then HEIC), as on a phone's card.
inline const std::vector<CorpusFile>& corpus_files() {
  static const std::vector<CorpusFile> files = {
      {"jpeg_camera_exif.jpg", "JPEG", {"jpg"}},
      {"gif_noise.gif", "GIF", {"gif"}},
      {"tiff_lzw_two_pages.tif", "TIFF", {"tif"}},
      {"mp3_cbr_id3v2.mp3", "MP3", {"mp3"}},
      {"ole_writer_letter.doc", "OLE", {"doc"}},
      {"7z_lzma2.7z", "7z", {"7z"}},
      {"sqlite_rows.sqlite", "SQLite", {"sqlite"}},
      {"gzip_single.gz", "gzip", {"gz"}},
      {"pdf_incremental.pdf", "PDF", {"pdf"}},
      {"avi_mjpeg.avi", "AVI", {"avi"}},
      {"wav_sox_pcm16.wav", "WAV", {"wav"}},
      {"bmp_win3_24bit.bmp", "BMP", {"bmp"}},
      {"png_rgb.png", "PNG", {"png"}},
      {"heic_single.heic", "HEIC", {"heic"}},
      {"zip_comment.zip", "ZIP", {"zip"}},
      {"mov_h264.mov", "MOV", {"mov"}},
      {"mp4_plain.mp4", "MP4", {"mp4"}},
      {"jpeg_exif_be.jpg", "JPEG", {"jpg"}},
      {"raw_nikon_style.nef", "TIFF", {"nef"}},
      {"gif_anim.gif", "GIF", {"gif"}},
      {"ole_gnumeric_sheet.xls", "OLE", {"xls"}},
      {"mp3_vbr_id3v1v2.mp3", "MP3", {"mp3"}},
      {"sqlite_small_pages.sqlite", "SQLite", {"sqlite"}},
      {"7z_stored_png.7z", "7z", {"7z"}},
      {"gzip_members.gz", "gzip", {"gz"}},
      {"pdf_linearized.pdf", "PDF", {"pdf"}},
      {"wav_ffmpeg_list.wav", "WAV", {"wav"}},
      {"avi_mpeg4_pcm.avi", "AVI", {"avi"}},
      {"png_palette.png", "PNG", {"png"}},
      {"bmp_win3_palette.bmp", "BMP", {"bmp"}},
      {"mp4_faststart_aac.mp4", "MP4", {"mp4"}},
      {"heic_with_thumb.heic", "HEIC", {"heic"}},
      {"zip_plain.zip", "ZIP", {"zip"}},
      {"mov_mjpeg.mov", "MOV", {"mov"}},
      {"jpeg_baseline.jpg", "JPEG", {"jpg"}},
      {"raw_canon_style.cr2", "TIFF", {"cr2"}},
      {"ole_installer.msi", "OLE", {"msi"}},
      {"gif87a.gif", "GIF", {"gif"}},
      {"mp3_cover_art.mp3", "MP3", {"mp3"}},
      {"zip_writer_letter.docx", "ZIP", {"docx"}},
      {"pdf_qpdf.pdf", "PDF", {"pdf"}},
      {"bmp_v5.bmp", "BMP", {"bmp"}},
      {"png_alpha_interlaced.png", "PNG", {"png"}},
      {"tiff_be_zip_tiles.tif", "TIFF", {"tif"}},
      {"ole_writer_notes.doc", "OLE", {"doc"}},
      {"mov_faststart_pcm.mov", "MOV", {"mov"}},
      {"jpeg_progressive.jpg", "JPEG", {"jpg"}},
      {"mp4_fragmented.mp4", "MP4", {"mp4"}},
      {"zip64_stored.zip", "ZIP", {"zip"}},
      {"ole_gnumeric_small.xls", "OLE", {"xls"}},
      {"pdf_writer.pdf", "PDF", {"pdf"}},
      {"zip_gnumeric_sheet.xlsx", "ZIP", {"xlsx"}},
      {"jpeg_comment_444.jpg", "JPEG", {"jpg"}},
      // Named by their content, and the kinds found since by their own walks.
      {"zip_impress_slides.pptx", "ZIP", {"pptx"}},
      {"mov_moov_first.mov", "MOV", {"mov"}},
      {"ole_impress_slides.ppt", "OLE", {"ppt"}},
      {"rar4_stored.rar", "RAR", {"rar"}},
      {"zip_writer_letter.odt", "ZIP", {"odt"}},
      {"heif_mif1_major.heic", "HEIC", {"heic"}},
      {"mp3_id3_size_short.mp3", "MP3", {"mp3"}},
      {"mov_ftyp_rewritten_free.mov", "MOV", {"mov"}},
      {"zip_calc_sheet.ods", "ZIP", {"ods"}},
      {"m4a_aac.m4a", "MP4", {"m4a"}},
      {"rar5_stored.rar", "RAR", {"rar"}},
      {"zip_impress_slides.odp", "ZIP", {"odp"}},
      {"mov_mdat_first_mjpeg.mov", "MOV", {"mov"}},
      {"3gp_h263_aac.3gp", "MP4", {"3gp"}},
      {"zip_epub_book.epub", "ZIP", {"epub"}},
  };
  return files;
}

// A corpus file's bytes, or absent when the fixture folder is not there. A large file is
// committed compressed, as NAME.xz.
inline std::optional<Bytes> corpus_bytes(const std::string& name) {
  const std::filesystem::path p = fixture("corpus/" + name);
  if (std::filesystem::exists(p)) return read_file(p);
  if (!std::filesystem::exists(fixture("corpus/" + name + ".xz"))) return std::nullopt;
  const auto unpacked = unpacked_fixture("corpus/" + name + ".xz");
  if (!unpacked) return std::nullopt;
  return read_file(*unpacked);
}

// What lies between two files of an image.
enum class Gap {
  none,    // the next file begins at the previous one's last byte + 1
  zeros,   // zeros up to the next 4 KiB boundary, sometimes a few clusters more
  random,  // 1 to 16 KiB of random bytes
  mixed,   // nothing, zeros and random bytes in turn
};

struct Placed {
  const CorpusFile* file;
  std::uint64_t offset;
  std::uint64_t size;
};

struct CorpusImage {
  Bytes bytes;
  std::vector<Placed> placed;
};

// Lays every corpus file into one image, in corpus order, from one sector of zeros on,
// ending with 64 KiB of zeros. Absent when a corpus file is missing.
inline std::optional<CorpusImage> lay_corpus(Gap gap, std::uint64_t seed = 1) {
  CorpusImage img;
  img.bytes.assign(512, 0);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::size_t k = 0;
  for (const CorpusFile& f : corpus_files()) {
    const std::optional<Bytes> data = corpus_bytes(f.name);
    if (!data) return std::nullopt;
    if (k > 0) {
      const Gap g = gap == Gap::mixed ? static_cast<Gap>(k % 3) : gap;
      if (g == Gap::zeros) {
        const std::size_t to_cluster = (4096 - img.bytes.size() % 4096) % 4096;
        img.bytes.resize(img.bytes.size() + to_cluster + 4096 * (next() % 4 == 0 ? next() % 3 : 0), 0);
      } else if (g == Gap::random) {
        const Bytes noise = random_bytes(1 + next() % 16384, next());
        img.bytes.insert(img.bytes.end(), noise.begin(), noise.end());
      }
    }
    img.placed.push_back({&f, img.bytes.size(), data->size()});
    img.bytes.insert(img.bytes.end(), data->begin(), data->end());
    ++k;
  }
  img.bytes.resize(img.bytes.size() + 65536, 0);
  return img;
}

}  // namespace sorvel::test
