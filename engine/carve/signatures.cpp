#include "engine/carve/signatures.hpp"

#include <algorithm>
#include <initializer_list>

#include "engine/carve/head_checks_internal.hpp"
#include "engine/carve/signatures_internal.hpp"

namespace sorvel {
namespace {

Bytes hex(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::uint64_t MiB = 1048576;

std::vector<Signature> make_table() {
  std::vector<Signature> t;
  auto row = [](const char* name, const char* ext, Bytes header) {
    Signature s;
    s.name = name;
    s.ext = ext;
    s.header = std::move(header);
    return s;
  };
  auto footer = [&](const char* name, const char* ext, Bytes header, Bytes foot, std::uint64_t cap,
                    std::uint64_t trailer = 0) {
    Signature s = row(name, ext, std::move(header));
    s.footer = std::move(foot);
    s.max_size = cap;
    s.footer_trailer = trailer;
    s.end = EndRule::footer;
    return s;
  };
  auto plain = [&](const char* name, const char* ext, Bytes header, std::uint64_t cap) {
    Signature s = row(name, ext, std::move(header));
    s.max_size = cap;
    return s;
  };
  auto sized = [&](const char* name, const char* ext, Bytes header, Sizer sizer, std::uint64_t cap) {
    Signature s = row(name, ext, std::move(header));
    s.sizer = sizer;
    s.max_size = cap;
    s.end = EndRule::sizer;
    return s;
  };
  auto walked = [&](Signature s, EndRule rule) {
    s.end = rule;
    return s;
  };
  auto boxed = [&](const char* name, const char* ext, const char* header, std::uint64_t cap) {
    Signature s = row(name, ext, text(header));
    s.header_offset = 4;
    s.max_size = cap;
    s.end = EndRule::isobmff_walk;
    return s;
  };

  t.push_back(footer("JPEG image", "jpg", hex({0xFF, 0xD8, 0xFF}), hex({0xFF, 0xD9}), 48 * MiB));
  t.back().end = EndRule::jpeg_walk;
  t.push_back(footer("PNG image", "png", hex({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}),
                     hex({0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}), 64 * MiB));
  t.push_back(walked(footer("GIF image", "gif", text("GIF89a"), hex({0x00, 0x3B}), 16 * MiB), EndRule::gif_walk));
  t.push_back(walked(footer("GIF image", "gif", text("GIF87a"), hex({0x00, 0x3B}), 16 * MiB), EndRule::gif_walk));
  t.push_back(sized("BMP image", "bmp", text("BM"), _bmp_size, 32 * MiB));
  // TIFF caps fit the raw files of today's cameras (60 to 120 MB uncompressed).
  t.push_back(walked(plain("TIFF image", "tif", hex({0x49, 0x49, 0x2A, 0x00}), 256 * MiB), EndRule::tiff_walk));
  t.push_back(walked(plain("TIFF image", "tif", hex({0x4D, 0x4D, 0x00, 0x2A}), 256 * MiB), EndRule::tiff_walk));
  t.push_back(
      walked(plain("Canon RAW", "cr2", hex({0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52}), 256 * MiB),
             EndRule::tiff_walk));
  t.push_back(walked(plain("Nikon RAW", "nef", hex({0x4D, 0x4D, 0x00, 0x2A}), 256 * MiB), EndRule::tiff_walk));
  t.push_back(boxed("HEIC image", "heic", "ftypheic", 64 * MiB));
  t.push_back(boxed("MP4 video", "mp4", "ftyp", 2048 * MiB));
  t.push_back(boxed("QuickTime MOV", "mov", "ftypqt", 2048 * MiB));
  t.push_back(walked(sized("AVI video", "avi", text("RIFF"), _riff_size, 2048 * MiB), EndRule::riff_walk));
  t.push_back(walked(sized("WAV audio", "wav", text("RIFF"), _riff_size, 512 * MiB), EndRule::riff_walk));
  t.push_back(walked(plain("MP3 audio (ID3)", "mp3", text("ID3"), 64 * MiB), EndRule::mp3_walk));
  t.push_back(walked(footer("PDF document", "pdf", text("%PDF-"), text("%%EOF"), 256 * MiB, 1), EndRule::pdf_walk));
  t.push_back(walked(footer("ZIP / Office (docx,xlsx,pptx)", "zip", hex({0x50, 0x4B, 0x03, 0x04}),
                            hex({0x50, 0x4B, 0x05, 0x06}), 512 * MiB, 18),
                     EndRule::zip_walk));
  t.push_back(
      walked(plain("RAR archive", "rar", hex({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}), 1024 * MiB), EndRule::rar_walk));
  t.push_back(walked(plain("7-Zip archive", "7z", hex({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), 1024 * MiB),
                     EndRule::sevenzip_walk));
  t.push_back(walked(plain("GZIP archive", "gz", hex({0x1F, 0x8B, 0x08}), 512 * MiB), EndRule::gzip_walk));
  Bytes sqlite = text("SQLite format 3");
  sqlite.push_back(0x00);
  t.push_back(walked(plain("SQLite database", "sqlite", std::move(sqlite), 512 * MiB), EndRule::sqlite_walk));
  t.push_back(walked(
      plain("Legacy Office (doc,xls,ppt)", "ole", hex({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), 128 * MiB),
      EndRule::ole_walk));
  // Camera raw files with headers of their own; CR3 is found by "ftyp", ARW, DNG, NEF and
  // PEF by the TIFF rows, all named by their content.
  t.push_back(walked(plain("Fujifilm RAW", "raf", text("FUJIFILMCCD-RAW "), 512 * MiB), EndRule::raf_walk));
  for (const char* magic : {"IIRO", "IIRS", "MMOR"})
    t.push_back(walked(plain("Olympus RAW", "orf", text(magic), 256 * MiB), EndRule::tiff_walk));
  t.push_back(walked(plain("Panasonic RAW", "rw2", hex({0x49, 0x49, 0x55, 0x00}), 256 * MiB), EndRule::tiff_walk));
  // QuickTime files that begin with a box other than the file type box, as older cameras
  // write them.
  for (const char* box : {"moov", "mdat", "wide", "free", "skip"}) {
    Signature s = row("QuickTime MOV", "mov", text(box));
    s.header_offset = 4;
    s.max_size = 2048 * MiB;
    s.end = EndRule::quicktime_walk;
    t.push_back(std::move(s));
  }
  // How each row's header is told from chance.
  const std::pair<const char*, HeadCheck> checks[] = {
      {"jpg", _jpeg_head},  {"png", _png_head},       {"tif", _tiff_head}, {"cr2", _tiff_head}, {"nef", _tiff_head},
      {"heic", _ftyp_head}, {"mp4", _ftyp_head},      {"mov", _ftyp_head}, {"avi", _riff_head}, {"wav", _riff_head},
      {"mp3", _id3_head},   {"pdf", _pdf_head},       {"zip", _zip_head},  {"rar", _rar_head},  {"7z", _7z_head},
      {"gz", _gzip_head},   {"sqlite", _sqlite_head}, {"ole", _ole_head},  {"raf", _raf_head},  {"orf", _tiff_head},
      {"rw2", _tiff_head},
  };
  for (Signature& row : t)
    for (const auto& [ext, check] : checks)
      if (row.ext == ext) row.head_check = check;
  for (Signature& row : t)
    if (row.end == EndRule::quicktime_walk) row.head_check = _qt_box_head;
  return t;
}

// Header sizes a BMP's DIB header can have: core, OS/2 short, info, v2, v3, OS/2 long, v4, v5.
constexpr std::array<std::uint32_t, 8> kBmpDibSizes = {12, 16, 40, 52, 56, 64, 108, 124};

}  // namespace

const std::vector<Signature>& SIGNATURES() {
  static const std::vector<Signature> table = make_table();
  return table;
}

const std::vector<ContentKind>& CONTENT_KINDS() {
  static const std::vector<ContentKind> kinds = {
      // ZIP: by the mimetype entry or [Content_Types].xml and its folders.
      {"docx", "Word document", EndRule::zip_walk},
      {"xlsx", "Excel workbook", EndRule::zip_walk},
      {"pptx", "PowerPoint presentation", EndRule::zip_walk},
      {"odt", "OpenDocument text", EndRule::zip_walk},
      {"ods", "OpenDocument spreadsheet", EndRule::zip_walk},
      {"odp", "OpenDocument presentation", EndRule::zip_walk},
      {"epub", "EPUB e-book", EndRule::zip_walk},
      // Compound files: by the root storage's entries or class id.
      {"doc", "Word 97-2003 document", EndRule::ole_walk},
      {"xls", "Excel 97-2003 workbook", EndRule::ole_walk},
      {"ppt", "PowerPoint 97-2003 presentation", EndRule::ole_walk},
      {"msg", "Outlook message", EndRule::ole_walk},
      {"msi", "Windows Installer package", EndRule::ole_walk},
      // ISO base media files: by their brands (heic, mov and mp4 are rows of their own).
      {"heif", "HEIF image", EndRule::isobmff_walk},
      {"avif", "AVIF image", EndRule::isobmff_walk},
      {"cr3", "Canon RAW 3", EndRule::isobmff_walk},
      {"m4a", "MPEG-4 audio", EndRule::isobmff_walk},
      {"m4v", "MPEG-4 video (iTunes)", EndRule::isobmff_walk},
      {"3gp", "3GPP video", EndRule::isobmff_walk},
      {"3g2", "3GPP2 video", EndRule::isobmff_walk},
      // TIFF: by DNGVersion and the camera's Make (nef and cr2 are rows of their own).
      {"dng", "Digital negative (DNG)", EndRule::tiff_walk},
      {"gpr", "GoPro RAW", EndRule::tiff_walk},
      {"arw", "Sony RAW", EndRule::tiff_walk},
      {"pef", "Pentax RAW", EndRule::tiff_walk},
      // RIFF: by the form type (avi and wav are rows).
      {"webp", "WebP image", EndRule::riff_walk},
  };
  return kinds;
}

std::string kind_name(const std::string& ext, std::size_t row) {
  const auto& table = SIGNATURES();
  if (table.at(row).ext == ext) return table[row].name;
  for (const ContentKind& k : CONTENT_KINDS())
    if (k.ext == ext) return k.name;
  for (const Signature& s : table)
    if (s.ext == ext) return s.name;
  return "RIFF file (" + ext + ")";
}

std::size_t max_header_len(const std::vector<Signature>& table) {
  std::size_t n = 0;
  for (const auto& s : table) n = std::max<std::size_t>(n, s.header.size() + s.header_offset);
  return n;
}

std::size_t max_header_len() {
  static const std::size_t n = max_header_len(SIGNATURES());
  return n;
}

std::optional<std::uint64_t> _riff_size(ByteView buf, std::size_t pos) {
  if (!buf.has(pos, 8) || !buf.matches(pos, "RIFF")) return std::nullopt;
  const std::uint64_t total = std::uint64_t{buf.u32le(pos + 4)} + 8;
  if (total > 8 && total <= 4294967296ull) return total;
  return std::nullopt;
}

std::optional<std::uint64_t> _bmp_size(ByteView buf, std::size_t pos) {
  // A real BMP file header is 14 bytes followed by the DIB header's size field; noise
  // holds "BM" every 64 KiB, so the reserved bytes, pixel offset and DIB size must agree
  // too, or a stray pair of bytes becomes a 32 MiB file that hides the files after it.
  if (!buf.has(pos, 18) || !buf.matches(pos, "BM")) return std::nullopt;
  const std::uint64_t size = buf.u32le(pos + 2);
  if (size < 26 || size > 268435456) return std::nullopt;
  if (!buf.all_zero(pos + 6, 4)) return std::nullopt;
  const std::uint64_t pixels = buf.u32le(pos + 10);
  if (pixels < 26 || pixels > size) return std::nullopt;
  const std::uint32_t dib = buf.u32le(pos + 14);
  if (std::find(kBmpDibSizes.begin(), kBmpDibSizes.end(), dib) == kBmpDibSizes.end()) return std::nullopt;
  return size;
}

}  // namespace sorvel
