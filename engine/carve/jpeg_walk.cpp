#include "engine/carve/jpeg_walk_internal.hpp"

#include <algorithm>

#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel {
namespace {

// Markers without a length field: TEM and the restart markers.
bool standalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

constexpr std::uint8_t kDht = 0xC4, kDqt = 0xDB, kSos = 0xDA, kDri = 0xDD, kCom = 0xFE;

// Start-of-frame markers: C0 to CF but DHT (C4), JPG (C8) and DAC (CC).
bool frame(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != kDht && m != 0xC8 && m != 0xCC; }
bool application(std::uint8_t m) { return m >= 0xE0 && m <= 0xEF; }

// The segments whose fields are checked, and how many of their first body bytes that takes.
std::size_t checked_bytes(std::uint8_t m) {
  if (m == kDqt || m == kSos) return 1;
  if (frame(m)) return 6;
  if (m == kDht) return 17;
  return 0;
}

// What may come before the first checked segment: a chance FF D8 FF followed by any
// other marker is no JPEG.
bool allowed_first(std::uint8_t m) { return application(m) || m == kCom || m == kDri || checked_bytes(m) > 0; }

constexpr std::uint64_t kWindow = 4096;

}  // namespace

bool JpegSegmentWalk::fields_fit() const {
  const std::uint64_t payload = length_ - 2;
  if (code_ == kDqt) {
    // One to four tables of 64 entries, each of one or two bytes, behind its byte of
    // precision and number.
    if ((body_[0] >> 4) > 1 || (body_[0] & 0x0F) > 3) return false;
    for (std::uint64_t wide = 0; wide <= 4; ++wide)
      for (std::uint64_t narrow = 0; wide + narrow <= 4; ++narrow)
        if (wide + narrow > 0 && payload == 65 * narrow + 129 * wide) return true;
    return false;
  }
  if (code_ == kSos) return body_[0] >= 1 && body_[0] <= 4 && length_ == 6 + 2u * body_[0];
  if (code_ == kDht) {
    // Class and number, then sixteen counts of codes of each length: at most 256 codes.
    if ((body_[0] >> 4) > 1 || (body_[0] & 0x0F) > 3) return false;
    std::uint64_t codes = 0;
    for (std::size_t k = 1; k <= 16; ++k) codes += body_[k];
    return codes > 0 && codes <= 256 && 17 + codes <= payload;
  }
  // A frame: precision, height, width, then the component count that sets the length.
  const std::uint8_t precision = body_[0], components = body_[5];
  const std::uint32_t width = (std::uint32_t{body_[3]} << 8) | body_[4];
  return precision >= 2 && precision <= 16 && width > 0 && components >= 1 && components <= 4 &&
         length_ == 8 + 3u * components;
}

bool JpegSegmentWalk::past_segment() {
  if (segment_end_ > limit_ || (!sound_ && segment_end_ - start_ > kMaxBytesBeforeSound)) {
    fail();
    return false;
  }
  if (code_ == kSos) {
    end_ = segment_end_;
    state_ = State::scan;
    return false;
  }
  pos_ = chain_end_ = segment_end_;
  step_ = Step::marker_ff;
  return true;
}

JpegSegmentWalk::State JpegSegmentWalk::feed(std::span<const std::uint8_t> bytes, bool one_segment) {
  const std::uint64_t base = pos_;
  const std::uint64_t first = pos_;
  while (state_ == State::more) {
    if (one_segment && pos_ != first && step_ == Step::marker_ff) break;
    if (pos_ >= limit_) return fail();
    if (pos_ - base >= bytes.size()) break;
    const std::uint8_t b = bytes[static_cast<std::size_t>(pos_ - base)];
    switch (step_) {
      case Step::marker_ff:
        if (b != 0xFF) return fail();
        step_ = Step::marker_code;
        ++pos_;
        break;
      case Step::marker_code:
        ++pos_;
        if (b == 0xFF) break;          // any number of FF fill bytes may precede the code
        if (b == 0x00) return fail();  // FF 00 is stuffing in entropy data, never a marker
        if (!sound_ && !allowed_first(b)) return fail();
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
        length_ = (std::uint64_t{length_hi_} << 8) | b;
        if (length_ < 2) return fail();
        // The length counts its own two bytes: the segment ends length - 1 bytes on.
        segment_end_ = pos_ - 1 + length_;
        ++pos_;
        // Until the walk is sound the first fields of a checked segment are read; after, only
        // the chain of lengths counts, as a decoder's tolerance has it. A table cut by the
        // limit still tells a JPEG by its fields.
        need_ = sound_ ? 0 : checked_bytes(code_);
        have_ = 0;
        if (need_ > length_ - 2) return fail();  // too short for its own fields
        if (need_ > 0) {
          step_ = Step::body;
          break;
        }
        if (!past_segment()) return state_;
        break;
      }
      case Step::body:
        body_[have_++] = b;
        ++pos_;
        if (have_ < need_) break;
        if (!fields_fit()) return fail();
        sound_ = true;
        if (!past_segment()) return state_;
        break;
    }
  }
  return state_;
}

std::optional<JpegWalk> _walk_jpeg(EndReads& reads, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size) {
  std::uint64_t limit = cap > UINT64_MAX - offset ? UINT64_MAX : offset + cap;
  if (medium_size) limit = std::min(limit, *medium_size);
  if (limit < offset || limit - offset < 2) return JpegWalk{JpegWalk::Kind::refused};
  // The source's own bound is the medium's end as the device tells it; the walk keeps to
  // `limit`, which a caller may set lower.
  DeviceSource src(reads, offset, limit - offset);
  const auto soi = src.get(0, 2);
  if (!soi) return std::nullopt;  // the budget is spent
  if (soi->u8(0) != 0xFF || soi->u8(1) != 0xD8) return JpegWalk{JpegWalk::Kind::refused};
  JpegSegmentWalk walk(offset + 2, limit);
  while (walk.state() == JpegSegmentWalk::State::more) {
    const std::uint64_t at = walk.next();
    // Past the medium's end the bytes would read as zeros, on which every step fails.
    const std::uint64_t rel = at - offset;
    if (at >= limit || rel >= src.limit()) {
      walk.feed({});  // fails: nothing may be read there
      break;
    }
    const std::uint64_t n = std::min({kWindow, limit - at, src.limit() - rel});
    const auto window = src.get(rel, static_cast<std::size_t>(n));
    if (!window) return std::nullopt;  // the budget is spent
    walk.feed(window->span());
  }
  switch (walk.state()) {
    case JpegSegmentWalk::State::ends:
      if (!walk.sound()) return JpegWalk{JpegWalk::Kind::refused};
      return JpegWalk{JpegWalk::Kind::ends, walk.end()};
    case JpegSegmentWalk::State::scan:
      return JpegWalk{JpegWalk::Kind::scan, walk.end()};
    default:
      return JpegWalk{walk.sound() ? JpegWalk::Kind::damaged : JpegWalk::Kind::refused};
  }
}

std::optional<JpegWalk> _walk_jpeg(RawDevice& dev, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size) {
  EndReads reads(dev);
  return _walk_jpeg(reads, offset, cap, medium_size);
}

}  // namespace sorvel
