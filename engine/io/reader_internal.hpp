#pragma once
// The reader's pieces that the engines and the tests use beyond the public RawDevice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {

// One aligned span, zero-filled where unreadable; always `aligned_len` bytes.
[[nodiscard]] Bytes _read_aligned(RawDevice& dev, std::uint64_t aligned_off, std::uint64_t aligned_len);
// The same into `out`; returns how many of its bytes came from the medium.
std::size_t _read_aligned_into(RawDevice& dev, std::uint64_t aligned_off, std::span<std::uint8_t> out);

}  // namespace sorvel
