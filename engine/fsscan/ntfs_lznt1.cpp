// LZNT1: each chunk has a 16-bit header (bits 0-11: its length minus 3, header included;
// bit 15: compressed). A compressed chunk is groups of a flag byte and eight items, each a
// literal byte (flag bit 0) or a 16-bit back-reference (flag bit 1) whose split between
// offset and length bits moves with the position in the chunk.

#include <algorithm>

#include "engine/fsscan/ntfs_lznt1_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::size_t kChunkBytes = 4096;
constexpr std::uint16_t kChunkCompressed = 0x8000;

// Decodes one compressed chunk of `in` into out[from, to); returns where it stopped.
std::size_t decode_chunk(ByteView in, std::span<std::uint8_t> out, std::size_t from, std::size_t to) {
  std::size_t ip = 0, op = from;
  while (ip < in.size() && op < to) {
    const std::uint8_t flags = in.u8(ip++);
    for (int bit = 0; bit < 8 && ip < in.size() && op < to; ++bit) {
      if ((flags & (1u << bit)) == 0) {
        out[op++] = in.u8(ip++);
        continue;
      }
      if (!in.has(ip, 2)) return op;
      const std::uint16_t token = in.u16le(ip);
      ip += 2;
      const std::size_t pos = op - from;
      unsigned shift = 12;
      for (std::size_t i = pos - 1; pos > 0 && i >= 0x10; i >>= 1) --shift;
      const std::size_t offset = (std::size_t{token} >> shift) + 1;
      const std::size_t length = (token & ((1u << shift) - 1)) + 3;
      if (pos == 0 || offset > pos) return op;  // a reference before the chunk: damage
      for (std::size_t k = 0; k < length && op < to; ++k, ++op) out[op] = out[op - offset];
    }
  }
  return op;
}

}  // namespace

std::size_t lznt1_decompress(ByteView in, std::span<std::uint8_t> out) {
  std::size_t ip = 0, op = 0;
  while (in.has(ip, 2) && op < out.size()) {
    const std::uint16_t head = in.u16le(ip);
    if (head == 0) break;
    ip += 2;
    const std::size_t len = std::min<std::size_t>((head & 0x0FFF) + 1, in.size() - ip);
    const ByteView chunk = in.sub(ip, len);
    ip += len;
    const std::size_t to = std::min(out.size(), op + kChunkBytes);
    std::size_t end = op;
    if ((head & kChunkCompressed) != 0) {
      end = decode_chunk(chunk, out, op, to);
    } else {
      const std::size_t n = std::min(len, to - op);
      std::copy_n(chunk.data(), n, out.begin() + static_cast<std::ptrdiff_t>(op));
      end = op + n;
    }
    // A chunk that holds less than 4096 bytes stands for zeros to its end.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(end), out.begin() + static_cast<std::ptrdiff_t>(to), 0);
    op = to;
  }
  return op;
}

}  // namespace sorvel::fsscan_detail
