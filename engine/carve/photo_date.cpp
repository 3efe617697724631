#include "engine/carve/photo_date_internal.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace sorvel {
namespace {

constexpr std::uint16_t kTagDateTime = 0x0132;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTagDateTimeDigitized = 0x9004;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;
// A directory of more entries than this is no camera's; its first ones are read.
constexpr std::uint16_t kMaxEntries = 512;
// Application segments looked through before the EXIF one, and the bytes of one read.
constexpr int kMaxSegments = 16;
constexpr std::size_t kMaxSegmentBytes = 65535;
constexpr std::size_t kMaxDateBytes = 64;

// The bytes [pos, pos + n) of the TIFF structure, copied; absent past its end.
using TiffBytes = std::function<std::optional<Bytes>(std::uint64_t pos, std::size_t n)>;

struct TiffReader {
  const TiffBytes& get;
  bool big_endian = false;

  [[nodiscard]] std::uint16_t u16(ByteView b, std::size_t at) const { return big_endian ? b.u16be(at) : b.u16le(at); }
  [[nodiscard]] std::uint32_t u32(ByteView b, std::size_t at) const { return big_endian ? b.u32be(at) : b.u32le(at); }

  // The ASCII value of tag `want` in the directory at `ifd`, or its offset (for a pointer
  // tag); absent when the directory has no such entry.
  struct Found {
    std::optional<std::string> text;
    std::optional<std::uint32_t> pointer;
  };
  Found find(std::uint64_t ifd, std::uint16_t want) const {
    Found out;
    const auto count_b = get(ifd, 2);
    if (!count_b) return out;
    const std::uint16_t count = std::min(u16(*count_b, 0), kMaxEntries);
    const auto table = get(ifd + 2, std::size_t{count} * 12);
    if (!table) return out;
    const ByteView t(*table);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t e = k * 12;
      if (u16(t, e) != want) continue;
      const std::uint16_t type = u16(t, e + 2);
      const std::uint32_t n = u32(t, e + 4);
      if (type == kTypeLong || type == kTypeIfd) {
        out.pointer = u32(t, e + 8);
      } else if (type == kTypeAscii && n > 0) {
        const std::size_t len = std::min<std::size_t>(n, kMaxDateBytes);
        if (n <= 4) {
          out.text = std::string(reinterpret_cast<const char*>(t.sub(e + 8, len).data()), len);
        } else if (const auto v = get(u32(t, e + 8), len)) {
          out.text = std::string(v->begin(), v->end());
        }
      }
      return out;
    }
    return out;
  }
};

std::optional<std::string> tiff_date(const TiffBytes& get) {
  const auto head = get(0, 8);
  if (!head) return std::nullopt;
  const ByteView h(*head);
  TiffReader r{get};
  if (h.matches(0, "MM")) {
    r.big_endian = true;
  } else if (!h.matches(0, "II")) {
    return std::nullopt;
  }
  if (r.u16(h, 2) != 42) return std::nullopt;
  const std::uint32_t ifd0 = r.u32(h, 4);
  const TiffReader::Found exif = r.find(ifd0, kTagExifIfd);
  if (exif.pointer) {
    for (const std::uint16_t tag : {kTagDateTimeOriginal, kTagDateTimeDigitized}) {
      const TiffReader::Found f = r.find(*exif.pointer, tag);
      if (f.text)
        if (auto date = _exif_date_text(*f.text)) return date;
    }
  }
  const TiffReader::Found main = r.find(ifd0, kTagDateTime);
  if (main.text) return _exif_date_text(*main.text);
  return std::nullopt;
}

// The TIFF inside a JPEG's APP1 "Exif" segment, copied; absent when its application
// segments hold none.
std::optional<Bytes> jpeg_exif(EndSource& src) {
  const auto soi = src.get(0, 2);
  if (!soi || soi->u8(0) != 0xFF || soi->u8(1) != 0xD8) return std::nullopt;
  std::uint64_t at = 2;
  for (int k = 0; k < kMaxSegments; ++k) {
    const auto marker = src.get(at, 4);
    if (!marker || marker->u8(0) != 0xFF) return std::nullopt;
    const std::uint8_t code = marker->u8(1);
    // Application segments and comments come first; a table or frame ends them.
    if (!((code >= 0xE0 && code <= 0xEF) || code == 0xFE)) return std::nullopt;
    const std::uint16_t len = marker->u16be(2);
    if (len < 2) return std::nullopt;
    if (code == 0xE1 && len >= 8 + 8) {
      const auto body = src.get(at + 4, std::min<std::size_t>(len - 2, kMaxSegmentBytes));
      if (body && body->matches(0, std::string_view("Exif\0\0", 6))) {
        const ByteView tiff = body->tail(6);
        return Bytes(tiff.span().begin(), tiff.span().end());
      }
    }
    at += 2 + std::uint64_t{len};
  }
  return std::nullopt;
}

bool digits(std::string_view s) {
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> _exif_date_text(std::string_view raw) {
  const auto not_pad = [](char c) { return c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  while (!raw.empty() && !not_pad(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && !not_pad(raw.back())) raw.remove_suffix(1);
  if (raw.size() < 10 || raw[4] != ':' || raw[7] != ':') return std::nullopt;
  const std::string_view year = raw.substr(0, 4), month = raw.substr(5, 2), day = raw.substr(8, 2);
  if (!digits(year) || !digits(month) || !digits(day)) return std::nullopt;
  const int m = (month[0] - '0') * 10 + (month[1] - '0');
  const int d = (day[0] - '0') * 10 + (day[1] - '0');
  // Cameras without a set clock write zeros.
  if (year == "0000" || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::string out = std::string(year) + "-" + std::string(month) + "-" + std::string(day);
  if (raw.size() >= 16 && raw[10] == ' ' && raw[13] == ':' && digits(raw.substr(11, 2)) && digits(raw.substr(14, 2)))
    out += " " + std::string(raw.substr(11, 5));
  return out;
}

std::optional<std::string> _photo_date(EndSource& src) {
  try {
    if (std::optional<Bytes> exif = jpeg_exif(src)) {
      const Bytes& b = *exif;
      return tiff_date([&b](std::uint64_t pos, std::size_t n) -> std::optional<Bytes> {
        if (pos > b.size() || n > b.size() - pos) return std::nullopt;
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
      });
    }
    return tiff_date([&src](std::uint64_t pos, std::size_t n) -> std::optional<Bytes> {
      const auto v = src.get(pos, n);
      if (!v) return std::nullopt;
      return Bytes(v->span().begin(), v->span().end());
    });
  } catch (const std::out_of_range&) {
    return std::nullopt;  // a field that runs past what was read: no date
  }
}

}  // namespace sorvel
