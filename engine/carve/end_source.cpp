#include <algorithm>

#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/io/reader_internal.hpp"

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
    : EndSource(file_limit(_medium_size(dev), offset, cap)),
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

}  // namespace sorvel
