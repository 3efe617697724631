#pragma once
// LZNT1, the compression of NTFS compressed files: a unit of the stream (16 clusters) is
// a sequence of chunks of at most 4096 bytes each once decompressed.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Decompresses the chunks in `in` into `out` (one compression unit): each chunk fills the
// next 4096 bytes of it, a short one zero-filled to that boundary. Stops at the end mark,
// at the end of `in` or of `out`, and a chunk stops at a back-reference before its start.
// Returns the bytes written; the rest of `out` is left as it was.
[[nodiscard]] std::size_t lznt1_decompress(ByteView in, std::span<std::uint8_t> out);

}  // namespace sorvel::fsscan_detail
