/*
 * Works out a 7z archive's length from its 32-byte start header, whose checked fields place the
 * next header, and accepts the end only once that header's own CRC matches.
 */
#include <zlib.h>

#include <algorithm>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::size_t kChunk = 1048576;

std::uint32_t crc_of(ByteView v) { return static_cast<std::uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size()))); }

}  // namespace

std::optional<std::uint64_t> _7z_end(EndSource& src) {
  const auto head = src.get(0, 32);
  static constexpr std::uint8_t kSig[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (!head || !head->matches(0, kSig) || head->u8(6) != 0) return std::nullopt;
  // The CRC covers bytes 12 to 31, so offset, size and the wanted checksum are all verified before
  // use.
  if (crc_of(head->sub(12, 20)) != head->u32le(8)) return std::nullopt;
  const std::uint64_t offset = head->u64le(12), size = head->u64le(20);
  const std::uint32_t want = head->u32le(28);
  // Subtracting instead of adding keeps huge 64-bit values from wrapping past the limit.
  if (offset > src.limit() - 32 || size > src.limit() - 32 - offset) return std::nullopt;
  // The next header's checksum: the end is only trusted when its bytes are really there.
  uLong crc = crc32(0, nullptr, 0);
  // A zero size skips the loop, leaving crc 0, so only a stored checksum of 0 passes.
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    const auto piece = src.get(32 + offset + done, n);
    if (!piece) return std::nullopt;
    crc = crc32(crc, piece->data(), static_cast<uInt>(n));
    done += n;
  }
  if (static_cast<std::uint32_t>(crc) != want) return std::nullopt;
  // Offsets count from the start header's end: offset 1000 and size 200 give 1232.
  return 32 + offset + size;
}

}  // namespace sorvel
