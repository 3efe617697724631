#include "engine/carve/jpeg_walk_internal.hpp"

#include <algorithm>

#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel {
namespace {

// Markers without a length field: TEM and the restart markers.
bool standalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

constexpr std::uint64_t kWindow = 4096;

}  // namespace

JpegSegmentWalk::State JpegSegmentWalk::feed(std::span<const std::uint8_t> bytes) {
  const std::uint64_t base = pos_;
  while (state_ == State::more) {
    if (pos_ >= limit_) return state_ = State::fails;
    if (pos_ - base >= bytes.size()) break;
    const std::uint8_t b = bytes[static_cast<std::size_t>(pos_ - base)];
    switch (step_) {
      case Step::marker_ff:
        if (b != 0xFF) return state_ = State::fails;
        step_ = Step::marker_code;
        ++pos_;
        break;
      case Step::marker_code:
        ++pos_;
        if (b == 0xFF) break;                         // any number of FF fill bytes may precede the code
        if (b == 0x00) return state_ = State::fails;  // FF 00 is stuffing in entropy data, never a marker
        if (standalone(b)) {
          step_ = Step::marker_ff;
        } else if (b == 0xD9) {
          end_ = pos_;  // the end marker is the file's last byte
          return state_ = State::ends;
        } else {
          code_ = b;
          step_ = Step::length_hi;
        }
        break;
      case Step::length_hi:
        length_hi_ = b;
        step_ = Step::length_lo;
        ++pos_;
        break;
      case Step::length_lo: {
        const std::uint64_t len = (std::uint64_t{length_hi_} << 8) | b;
        if (len < 2) return state_ = State::fails;
        // The length counts its own two bytes: the segment ends len - 1 bytes on.
        const std::uint64_t next = pos_ - 1 + len;
        if (next > limit_) return state_ = State::fails;
        if (code_ == 0xDA) {
          end_ = next;
          return state_ = State::scan;
        }
        pos_ = next;
        step_ = Step::marker_ff;
        break;
      }
    }
  }
  return state_;
}

std::optional<JpegWalk> _walk_jpeg(EndReads& reads, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size) {
  std::uint64_t limit = cap > UINT64_MAX - offset ? UINT64_MAX : offset + cap;
  if (medium_size) limit = std::min(limit, *medium_size);
  if (limit < offset || limit - offset < 2) return std::nullopt;
  // The source's own bound is the medium's end as the device tells it; the walk keeps to
  // `limit`, which a caller may set lower.
  DeviceSource src(reads, offset, limit - offset);
  const auto soi = src.get(0, 2);
  if (!soi || soi->u8(0) != 0xFF || soi->u8(1) != 0xD8) return std::nullopt;
  JpegSegmentWalk walk(offset + 2, limit);
  while (walk.state() == JpegSegmentWalk::State::more) {
    const std::uint64_t at = walk.next();
    if (at >= limit) {
      walk.feed({});  // fails: nothing may be read there
      break;
    }
    // Past the medium's end the bytes would read as zeros, on which every step fails.
    const std::uint64_t rel = at - offset;
    if (rel >= src.limit()) return std::nullopt;
    const std::uint64_t n = std::min({kWindow, limit - at, src.limit() - rel});
    const auto window = src.get(rel, static_cast<std::size_t>(n));
    if (!window) return std::nullopt;  // the budget is spent
    walk.feed(window->span());
  }
  switch (walk.state()) {
    case JpegSegmentWalk::State::ends:
      return JpegWalk{JpegWalk::Kind::ends, walk.end()};
    case JpegSegmentWalk::State::scan:
      return JpegWalk{JpegWalk::Kind::scan, walk.end()};
    default:
      return std::nullopt;
  }
}

std::optional<JpegWalk> _walk_jpeg(RawDevice& dev, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size) {
  EndReads reads(dev);
  return _walk_jpeg(reads, offset, cap, medium_size);
}

}  // namespace sorvel
