#include "engine/carve/jpeg.hpp"

#include <algorithm>

namespace sorvel {
namespace {

// Byte-by-byte access through a small read-ahead window, bounded by `limit`.
class Cursor {
 public:
  Cursor(RawDevice& dev, std::uint64_t limit) : dev_(dev), limit_(limit) {}

  // The byte at `pos`, absent at or past the limit.
  std::optional<std::uint8_t> at(std::uint64_t pos) {
    if (pos >= limit_) return std::nullopt;
    if (pos < base_ || pos >= base_ + window_.size()) {
      base_ = pos;
      window_ = dev_.read(pos, static_cast<std::int64_t>(std::min<std::uint64_t>(kWindow, limit_ - pos)));
    }
    return window_[static_cast<std::size_t>(pos - base_)];
  }

 private:
  static constexpr std::uint64_t kWindow = 4096;
  RawDevice& dev_;
  std::uint64_t limit_;
  std::uint64_t base_ = 0;
  Bytes window_;
};

bool standalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

std::optional<JpegWalk> _walk_jpeg(RawDevice& dev, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size) {
  std::uint64_t limit = cap > UINT64_MAX - offset ? UINT64_MAX : offset + cap;
  if (medium_size) limit = std::min(limit, *medium_size);
  Cursor c(dev, limit);
  if (c.at(offset) != 0xFF || c.at(offset + 1) != 0xD8) return std::nullopt;
  std::uint64_t pos = offset + 2;
  for (;;) {
    if (c.at(pos) != 0xFF) return std::nullopt;
    // Any number of FF fill bytes may precede the marker byte.
    std::uint64_t m_pos = pos + 1;
    std::optional<std::uint8_t> m = c.at(m_pos);
    while (m == 0xFF) m = c.at(++m_pos);
    if (!m) return std::nullopt;
    if (standalone(*m)) {
      pos = m_pos + 1;
      continue;
    }
    if (*m == 0xD9) {
      // The end marker is the last byte of the file and lies within the limit.
      return JpegWalk{JpegWalk::Kind::ends, m_pos + 1};
    }
    if (*m == 0x00) return std::nullopt;  // FF 00 is stuffing in entropy data, never a marker
    const auto hi = c.at(m_pos + 1), lo = c.at(m_pos + 2);
    if (!hi || !lo) return std::nullopt;
    const std::uint64_t len = (std::uint64_t{*hi} << 8) | *lo;
    if (len < 2) return std::nullopt;
    const std::uint64_t next = m_pos + 1 + len;  // marker's FF + 2 + length
    if (next > limit) return std::nullopt;
    if (*m == 0xDA) return JpegWalk{JpegWalk::Kind::scan, next};
    pos = next;
  }
}

}  // namespace sorvel
