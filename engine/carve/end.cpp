#include "engine/carve/end_internal.hpp"

#include <algorithm>
#include <cstring>

#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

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

std::optional<std::uint64_t> _walk_isobmff(EndReads& reads, std::uint64_t start, std::uint64_t cap) {
  // Box heads past the medium's end read as zeros, a size of 0 that stops the walk; the
  // source refuses them, which stops it the same way.
  DeviceSource src(reads, start, cap);
  std::uint64_t total = 0, boxes = 0;
  bool ftyp_seen = false;
  while (total < cap) {
    const auto head = src.get(total, 8);
    if (!head) break;
    std::uint64_t size = head->u32be(0);
    const bool ftyp = head->matches(4, "ftyp");
    const bool known = ftyp || is_isobmff_box(head->sub(4, 4));
    if (size == 1) {
      const auto large = src.get(total + 8, 8);
      size = large ? large->u64be(0) : 0;
    }
    if (size < 8) break;  // 0 means "to the end of the file", which a carve cannot know
    if (ftyp) {
      // A second file type box begins the next file: a phone writes its videos and
      // HEIC photos back to back, and their boxes would all add up as one.
      if (ftyp_seen) break;
      ftyp_seen = true;
    } else if (!known) {
      break;
    }
    if (size > cap - total) return std::nullopt;  // past the cap however the walk goes on
    total += size;
    ++boxes;
  }
  // A file type box alone, a chance "ftyp" with nothing of a file behind it, is no file.
  if (ftyp_seen && boxes >= 2 && total <= cap) return total;
  return std::nullopt;
}

std::optional<std::uint64_t> _walk_quicktime(EndReads& reads, std::uint64_t start, std::uint64_t cap) {
  DeviceSource src(reads, start, cap);
  std::uint64_t total = 0;
  bool movie = false, media = false;
  while (total < cap) {
    const auto head = src.get(total, 8);
    if (!head) break;
    std::uint64_t size = head->u32be(0);
    const ByteView type = head->sub(4, 4);
    // A file type box would begin another file; any type but the known ones ends this one.
    if (type.matches(0, "ftyp") || !is_isobmff_box(type)) break;
    movie = movie || type.matches(0, "moov");
    media = media || type.matches(0, "mdat");
    if (size == 1) {
      const auto large = src.get(total + 8, 8);
      size = large ? large->u64be(0) : 0;
    }
    if (size < 8) break;
    if (size > cap - total) return std::nullopt;
    total += size;
  }
  if (movie && media) return total;
  return std::nullopt;
}

std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap) {
  EndReads reads(dev);
  return _walk_isobmff(reads, start, cap);
}

std::optional<std::uint64_t> _find_footer_from(RawDevice& dev, std::uint64_t start, std::uint64_t from,
                                               const Signature& sig, std::uint64_t cap) {
  EndReads reads(dev);
  return reads.find_footer(start, from, sig, cap);
}

std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig,
                                          std::uint64_t cap) {
  return _find_footer_from(dev, start, start + sig.header.size(), sig, cap);
}

}  // namespace sorvel
