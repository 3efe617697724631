#include <zlib.h>

#include <algorithm>
#include <array>

#include "engine/carve/head_checks_internal.hpp"

namespace sorvel {
namespace {

bool printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool printable(ByteView h, std::size_t at, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (!printable(h.u8(at + k))) return false;
  return true;
}
bool upper_or_digit(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A TIFF field type this walk knows: BYTE to IFD (1 to 13).
bool tiff_type(std::uint16_t t) { return t >= 1 && t <= 13; }

}  // namespace

bool _jpeg_head(ByteView h) {
  std::size_t i = 3;
  while (i < 16 && h.u8(i) == 0xFF) ++i;  // fill bytes
  const std::uint8_t m = h.u8(i);
  const bool first_kind = (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDB || m == 0xC4 || m == 0xDD || m == 0xDA ||
                          (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC);
  return first_kind && h.u16be(i + 1) >= 2;
}

bool _png_head(ByteView h) {
  if (h.u32be(8) != 13 || !h.matches(12, "IHDR")) return false;
  const std::uint32_t width = h.u32be(16), height = h.u32be(20);
  const std::uint8_t depth = h.u8(24), colour = h.u8(25);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
  if (colour != 0 && colour != 2 && colour != 3 && colour != 4 && colour != 6) return false;
  return h.u8(26) == 0 && h.u8(27) == 0 && h.u8(28) <= 1;
}

bool _tiff_head(ByteView h) {
  // II or MM, then the magic (42, or ORF's and RW2's own), then the first IFD's offset.
  const bool big = h.u8(0) == 'M';
  const std::uint64_t ifd = big ? h.u32be(4) : h.u32le(4);
  if (ifd < 8) return false;
  if (ifd + 2 > h.size()) return true;  // further on: its walk reads it
  const std::uint32_t count = big ? h.u16be(static_cast<std::size_t>(ifd)) : h.u16le(static_cast<std::size_t>(ifd));
  if (count == 0 || count > 4096) return false;
  for (std::uint64_t k = 0; k < count && ifd + 2 + 12 * (k + 1) <= h.size(); ++k) {
    const std::size_t at = static_cast<std::size_t>(ifd + 2 + 12 * k);
    if (!tiff_type(big ? h.u16be(at + 2) : h.u16le(at + 2))) return false;
  }
  return true;
}

bool _ftyp_head(ByteView h) {
  // Size, "ftyp", major brand, minor version, compatible brands of four bytes each.
  const std::uint32_t size = h.u32be(0);
  if (size < 16 || size > 4096 || size % 4 != 0) return false;
  if (!printable(h, 8, 4)) return false;
  for (std::size_t at = 16; at < size && at + 4 <= h.size(); at += 4)
    if (!printable(h, at, 4) && !h.all_zero(at, 4)) return false;
  return true;
}

bool _riff_head(ByteView h) {
  const std::uint64_t size = h.u32le(4);
  if (size < 12) return false;
  for (std::size_t k = 8; k < 12; ++k) {
    const std::uint8_t c = h.u8(k);
    if (c != ' ' && !upper_or_digit(c) && !(c >= 'a' && c <= 'z')) return false;
  }
  return printable(h, 12, 4) && h.u32le(16) <= size - 12;
}

bool _id3_head(ByteView h) {
  const std::uint8_t major = h.u8(3), flags = h.u8(5);
  if (major < 2 || major > 4 || h.u8(4) == 0xFF) return false;
  // The flags each version defines; the others are zero.
  const std::uint8_t defined = major == 2 ? 0xC0 : major == 3 ? 0xE0 : 0xF0;
  if (flags & ~defined) return false;
  std::uint32_t size = 0;
  for (std::size_t k = 6; k < 10; ++k) {
    if (h.u8(k) & 0x80) return false;  // sizes are syncsafe: seven bits a byte
    size = (size << 7) | h.u8(k);
  }
  // The first frame's id (three characters in version 2, four after), or the padding.
  const bool extended = major > 2 && (flags & 0x40);
  if (size == 0 || extended) return true;
  const std::size_t id = major == 2 ? 3 : 4;
  if (h.all_zero(10, id)) return true;
  for (std::size_t k = 0; k < id; ++k)
    if (!upper_or_digit(h.u8(10 + k))) return false;
  return true;
}

bool _pdf_head(ByteView h) { return digit(h.u8(5)) && h.u8(6) == '.' && digit(h.u8(7)); }

bool _zip_head(ByteView h) {
  // Version needed (the low byte; the high one names a system), flags with their
  // reserved bits clear, a method of the format's list, a name.
  static constexpr std::array<std::uint16_t, 22> kMethods = {0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 12,
                                                             14, 18, 19, 20, 93, 94, 95, 96, 97, 98, 99};
  if (h.u8(4) > 100 || h.u8(5) > 20 || (h.u16le(6) & 0xC000) != 0) return false;
  if (std::find(kMethods.begin(), kMethods.end(), h.u16le(8)) == kMethods.end()) return false;
  const std::uint16_t name = h.u16le(26);
  return name >= 1 && name <= 4096;
}

bool _rar_head(ByteView h) {
  if (h.u8(6) == 0x00) {
    // RAR 4: the marker block, then the main archive header (type 73) with its CRC16.
    const std::uint16_t size = h.u16le(12);
    if (h.u8(9) != 0x73 || size < 13 || size > 57) return false;
    const auto crc = crc32(0, h.sub(9, size - 2).data(), static_cast<uInt>(size - 2));
    return (crc & 0xFFFF) == h.u16le(7);
  }
  // RAR 5: the signature ends 01 00; the main archive header follows with its CRC32.
  if (h.u8(6) != 0x01 || h.u8(7) != 0x00) return false;
  const std::uint8_t size = h.u8(12);  // a one-byte vint: a main header is short
  if (size & 0x80 || size < 3 || std::size_t{13} + size > h.size()) return false;
  if (h.u8(13) != 1) return false;  // header type: main archive
  return static_cast<std::uint32_t>(crc32(0, h.sub(12, std::size_t{1} + size).data(), uInt{1} + size)) == h.u32le(8);
}

bool _7z_head(ByteView h) {
  if (h.u8(6) != 0) return false;
  return static_cast<std::uint32_t>(crc32(0, h.sub(12, 20).data(), 20)) == h.u32le(8);
}

bool _gzip_head(ByteView h) {
  const std::uint8_t flags = h.u8(3), xfl = h.u8(8), os = h.u8(9);
  return (flags & 0xE0) == 0 && (xfl == 0 || xfl == 2 || xfl == 4) && (os <= 13 || os == 255);
}

bool _sqlite_head(ByteView h) {
  const std::uint32_t page = h.u16be(16);
  const bool page_ok = page == 1 || (page >= 512 && page <= 32768 && (page & (page - 1)) == 0);
  return page_ok && (h.u8(18) == 1 || h.u8(18) == 2) && (h.u8(19) == 1 || h.u8(19) == 2) && h.u8(21) == 64 &&
         h.u8(22) == 32 && h.u8(23) == 32;
}

bool _ole_head(ByteView h) {
  const std::uint16_t major = h.u16le(26), shift = h.u16le(30);
  return h.u16le(28) == 0xFFFE && ((major == 3 && shift == 9) || (major == 4 && shift == 12)) && h.u16le(32) == 6 &&
         h.all_zero(34, 6);
}

bool _raf_head(ByteView h) {
  for (std::size_t k = 16; k < 20; ++k)
    if (!digit(h.u8(k))) return false;
  return true;
}

bool _qt_box_head(ByteView h) {
  // A first box of sane size: its four size bytes are no text (a "free" in a document is
  // preceded by letters), or it is a large-size box.
  const std::uint32_t size = h.u32be(0);
  if (size == 1) return h.u32be(8) == 0 && h.u32be(12) >= 16;
  return size >= 8 && size < 0x20000000;
}

}  // namespace sorvel
