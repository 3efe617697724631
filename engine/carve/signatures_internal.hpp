#pragma once
// The size-field readers of the signature table.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/io/bytes.hpp"

namespace sorvel {

// Total length of a RIFF file whose "RIFF" is at `pos`.
std::optional<std::uint64_t> _riff_size(ByteView buf, std::size_t pos);
// Length of a BMP file whose "BM" is at `pos`, from its file header.
std::optional<std::uint64_t> _bmp_size(ByteView buf, std::size_t pos);

}  // namespace sorvel
