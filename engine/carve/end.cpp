#include "engine/carve/end_internal.hpp"

#include <algorithm>
#include <cstring>

#include "engine/carve/footer_tracker_internal.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"
#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kFooterWindow = 1048576;

bool is_isobmff_box(ByteView type) {
  return std::any_of(ISOBMFF_BOXES.begin(), ISOBMFF_BOXES.end(),
                     [&](std::string_view b) { return type.matches(0, b); });
}

std::optional<std::uint64_t> resolve(RawDevice& dev, std::uint64_t offset, std::size_t row,
                                     std::optional<std::uint64_t> known_size,
                                     std::optional<std::uint64_t> next_offset) {
  const Signature& sig = SIGNATURES().at(row);
  const std::uint64_t cap = sig.max_size;
  switch (sig.end) {
    case EndRule::isobmff_walk: {
      const auto total = _walk_isobmff(dev, offset, cap);
      if (!total) return std::nullopt;
      return offset + *total;
    }
    case EndRule::sizer: {
      if (known_size) return offset + std::min(*known_size, cap);
      const Bytes head = dev.read(offset, static_cast<std::int64_t>(kSizerHead));
      const auto size = sig.sizer(ByteView(head), 0);
      if (!size) return std::nullopt;
      return offset + std::min(*size, cap);
    }
    case EndRule::jpeg_walk:
      if (const auto walk = _walk_jpeg(dev, offset, cap, _medium_size(dev))) {
        if (walk->kind == JpegWalk::Kind::ends) return walk->pos;
        return _find_footer_from(dev, offset, walk->pos, sig, cap);
      }
      return _find_footer(dev, offset, sig, cap);
    case EndRule::footer:
      return _find_footer(dev, offset, sig, cap);
    case EndRule::cap_or_next:
      break;
  }
  std::uint64_t end = offset + cap;
  if (next_offset && *next_offset < end) end = *next_offset;
  return end;
}

}  // namespace

std::optional<std::size_t> _find_literal(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> needle) {
  if (needle.empty()) return 0;
  if (hay.size() < needle.size()) return std::nullopt;
  const std::size_t last = hay.size() - needle.size();
  std::size_t i = 0;
  while (i <= last) {
    const void* p = std::memchr(hay.subspan(i).data(), needle[0], last - i + 1);
    if (!p) return std::nullopt;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - hay.data());
    if (std::memcmp(hay.subspan(i).data(), needle.data(), needle.size()) == 0) return i;
    ++i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap) {
  std::uint64_t total = 0;
  std::uint64_t pos = start;
  bool ftyp_seen = false;
  while (total < cap) {
    const Bytes raw = dev.read(pos, 16);
    if (raw.size() < 8) break;
    const ByteView head(raw);
    std::uint64_t size = head.u32be(0);
    const ByteView type = head.sub(4, 4);
    if (size == 1) size = head.u64be(8);
    if (size < 8) break;  // 0 means "to the end of the file", which a carve cannot know
    if (type.matches(0, "ftyp")) {
      ftyp_seen = true;
    } else if (!is_isobmff_box(type)) {
      break;
    }
    if (size > cap - total) return std::nullopt;  // past the cap however the walk goes on
    total += size;
    pos += size;
  }
  if (ftyp_seen && total > 0 && total <= cap) return total;
  return std::nullopt;
}

std::optional<std::uint64_t> _find_footer_from(RawDevice& dev, std::uint64_t start, std::uint64_t from,
                                               const Signature& sig, std::uint64_t cap) {
  if (!sig.footer || sig.footer->empty()) return std::nullopt;
  const Bytes& footer = *sig.footer;
  const std::uint64_t tail = footer.size() + sig.footer_trailer;
  std::uint64_t limit = start + cap;
  // Past the medium's end every byte reads as zero, and no footer is all zeros: nothing
  // beyond the end plus one footer's length can match.
  if (const auto size = _medium_size(dev);
      size && std::any_of(footer.begin(), footer.end(), [](std::uint8_t b) { return b != 0; }))
    limit = std::min(limit, *size + footer.size());
  const std::size_t keep = footer.size() - 1;
  // One buffer holds the carry in front of each new chunk.
  Bytes buf(keep + kFooterWindow);
  std::size_t carry = 0;
  std::uint64_t carry_base = from;
  std::uint64_t pos = from;
  while (pos < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFooterWindow, limit - pos));
    dev.read_into(pos, std::span<std::uint8_t>(buf).subspan(carry, n));
    const std::span<const std::uint8_t> hay(buf.data(), carry + n);
    if (const auto i = _find_literal(hay, footer)) return carry_base + *i + tail;
    const std::size_t new_carry = std::min(keep, hay.size());
    std::memmove(buf.data(), hay.subspan(hay.size() - new_carry).data(), new_carry);
    carry_base += hay.size() - new_carry;
    carry = new_carry;
    pos += n;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig,
                                          std::uint64_t cap) {
  return _find_footer_from(dev, start, start + sig.header.size(), sig, cap);
}

std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset) {
  return resolve(dev, hit.offset, hit.sig_index, std::nullopt, next_offset);
}

std::optional<std::uint64_t> _resolve_scan_hit(RawDevice& dev, const ScanHit& hit,
                                               std::optional<std::uint64_t> next_offset, std::uint64_t streamed_end) {
  const Signature& sig = SIGNATURES().at(hit.row);
  const bool streamed = sig.end == EndRule::sizer || sig.end == EndRule::footer || sig.end == EndRule::jpeg_walk;
  if (hit.known != 0 && streamed) {
    if (hit.known == kKnownAbsent) return std::nullopt;
    if (hit.known == kKnownSearchOn && sig.end != EndRule::sizer) {
      const std::uint64_t keep = sig.footer->size() - 1;
      return _find_footer_from(dev, hit.offset, streamed_end - std::min(streamed_end, keep), sig, sig.max_size);
    }
    return hit.offset + hit.known;  // sizer sizes are stored capped already
  }
  return resolve(dev, hit.offset, hit.row, std::nullopt, next_offset);
}

}  // namespace sorvel
