#include <algorithm>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {
namespace {

// Past the medium's end every byte reads as zero: no structure lies there. An unknown
// size leaves only the cap.
std::uint64_t file_limit(std::optional<std::uint64_t> size, std::uint64_t offset, std::uint64_t cap) {
  if (!size) return cap;
  return std::min(cap, *size > offset ? *size - offset : 0);
}

}  // namespace

DeviceSource::DeviceSource(EndReads& reads, std::uint64_t offset, std::uint64_t cap)
    : EndSource(file_limit(reads.medium_size(), offset, cap)), reads_(reads), offset_(offset) {}

DeviceSource::DeviceSource(RawDevice& dev, std::uint64_t offset, std::uint64_t cap)
    : EndSource(file_limit(dev.size_or_unknown(), offset, cap)),
      own_(std::make_unique<EndReads>(dev)),
      reads_(*own_),
      offset_(offset) {}

DeviceSource::~DeviceSource() = default;

bool DeviceSource::spend(std::uint64_t units) { return reads_.spend(units); }

std::optional<ByteView> DeviceSource::view(std::uint64_t pos, std::size_t n) {
  // Each call costs something however few bytes it asks for.
  if (!reads_.spend(n + kEndWorkPerCall)) return std::nullopt;
  return reads_.bytes(offset_ + pos, n, offset_ + limit());
}

std::optional<std::uint64_t> _find_in(EndSource& src, std::uint64_t from, std::span<const std::uint8_t> needle) {
  constexpr std::size_t kFirst = 4096, kLargest = 1048576;
  std::size_t chunk = kFirst;
  for (std::uint64_t pos = from; pos < src.limit() && src.limit() - pos >= needle.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, src.limit() - pos));
    const auto bytes = src.get(pos, n);
    if (!bytes) return std::nullopt;
    if (const auto i = _find_literal(bytes->span(), needle)) return pos + *i;
    if (pos + n >= src.limit()) return std::nullopt;
    pos += n - (needle.size() - 1);  // an occurrence across the chunk's end is seen in the next
    chunk = std::min(kLargest, chunk * 2);
  }
  return std::nullopt;
}

}  // namespace sorvel
