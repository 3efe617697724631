#include "engine/carve/end_internal.hpp"

#include <algorithm>
#include <cstring>

#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kFooterWindow = 1048576;

bool is_isobmff_box(ByteView type) {
  return std::any_of(ISOBMFF_BOXES.begin(), ISOBMFF_BOXES.end(),
                     [&](std::string_view b) { return type.matches(0, b); });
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
      // A second file type box begins the next file: a phone writes its videos and
      // HEIC photos back to back, and their boxes would all add up as one.
      if (ftyp_seen) break;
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
  if (from >= limit) return std::nullopt;
  // One buffer holds the carry in front of each new chunk, no larger than the search.
  Bytes buf(keep + static_cast<std::size_t>(std::min<std::uint64_t>(kFooterWindow, limit - from)));
  std::size_t carry = 0;
  std::uint64_t carry_base = from;
  std::uint64_t pos = from;
  while (pos < limit) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - keep, limit - pos));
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

}  // namespace sorvel
