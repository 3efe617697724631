#include <zlib.h>

#include <algorithm>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

// Blocks a walk takes at most: far above an archive's files, a bound on hostile chains.
constexpr std::uint64_t kMostBlocks = 1 << 20;

std::uint32_t crc_of(ByteView v) { return static_cast<std::uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size()))); }

// RAR 4: after the 7-byte marker, blocks of a 7-byte head (CRC16, type, flags, size) and,
// for file and service blocks or any with the long-block flag, a data area whose size
// follows the head; the end-of-archive block (7B) closes it.
std::optional<std::uint64_t> rar4_end(EndSource& src) {
  std::uint64_t pos = 7;
  for (std::uint64_t k = 0; k < kMostBlocks; ++k) {
    const auto h = src.get(pos, 7);
    if (!h) return std::nullopt;
    const std::uint8_t type = h->u8(2);
    const std::uint16_t flags = h->u16le(3), size = h->u16le(5);
    if (type < 0x72 || type > 0x7B || size < 7) return std::nullopt;
    const auto head = src.get(pos, size);
    if (!head || (crc_of(head->sub(2, size - 2)) & 0xFFFF) != head->u16le(0)) return std::nullopt;
    std::uint64_t data = 0;
    const bool file = type == 0x74 || type == 0x7A;
    if (file || (flags & 0x8000)) {
      if (size < 11) return std::nullopt;
      data = head->u32le(7);
      if (file && (flags & 0x0100)) {  // large files: the high 32 bits of the packed size
        if (size < 40) return std::nullopt;
        data |= std::uint64_t{head->u32le(32)} << 32;
      }
    }
    if (type == 0x7B) return pos + size;
    if (data > src.limit() || pos + size > src.limit() - data) return std::nullopt;
    pos += size + data;
  }
  return std::nullopt;
}

// A RAR 5 variable-length integer at `at`: seven bits a byte, low first.
std::optional<std::pair<std::uint64_t, std::size_t>> vint(ByteView v, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < 10 && at + k < v.size(); ++k) {
    const std::uint8_t b = v.u8(at + k);
    value |= std::uint64_t{b & 0x7Fu} << (7 * k);
    if (!(b & 0x80)) return std::pair{value, k + 1};
  }
  return std::nullopt;
}

// RAR 5: after the 8-byte signature, blocks of a CRC32, a header size, the header (type,
// flags, extra and data sizes as the flags say) and a data area; the end-of-archive
// header (type 5) closes it.
std::optional<std::uint64_t> rar5_end(EndSource& src) {
  constexpr std::uint64_t kMostHeader = 2 << 20;
  std::uint64_t pos = 8;
  for (std::uint64_t k = 0; k < kMostBlocks; ++k) {
    const auto lead = src.get(pos, 7);  // CRC32 and the header size's three bytes at most
    if (!lead) return std::nullopt;
    const std::uint32_t crc = lead->u32le(0);
    const auto size = vint(lead->sub(4, 3), 0);
    if (!size || size->first == 0 || size->first > kMostHeader) return std::nullopt;
    const std::uint64_t covered = size->second + size->first;  // the size field and the header
    const auto head = src.get(pos + 4, static_cast<std::size_t>(covered));
    if (!head || crc_of(*head) != crc) return std::nullopt;
    std::size_t at = size->second;
    const auto type = vint(*head, at);
    if (!type) return std::nullopt;
    at += type->second;
    const auto flags = vint(*head, at);
    if (!flags) return std::nullopt;
    at += flags->second;
    if (flags->first & 0x01) {  // an extra area
      const auto extra = vint(*head, at);
      if (!extra) return std::nullopt;
      at += extra->second;
    }
    std::uint64_t data = 0;
    if (flags->first & 0x02) {  // a data area
      const auto d = vint(*head, at);
      if (!d) return std::nullopt;
      data = d->first;
    }
    if (type->first < 1 || type->first > 5) return std::nullopt;
    const std::uint64_t block = 4 + covered;
    if (type->first == 5) return pos + block;
    if (data > src.limit() || pos + block > src.limit() - data) return std::nullopt;
    pos += block + data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> _rar_end(EndSource& src) {
  const auto sig = src.get(0, 8);
  if (!sig || !sig->matches(0, "Rar!\x1A\x07")) return std::nullopt;
  if (sig->u8(6) == 0x00) return rar4_end(src);
  if (sig->u8(6) == 0x01 && sig->u8(7) == 0x00) return rar5_end(src);
  return std::nullopt;
}

}  // namespace sorvel
