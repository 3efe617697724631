#pragma once
// Reading a stretch of a file that a FileData describes, for a picture or a look inside:
// the bytes a recovery would write there (resident ones with their record's update
// sequence put back, holes and bytes past the initialised size as zeros, compressed units
// decompressed), through whatever reads the medium.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/file_data.hpp"

namespace sorvel {

// Reads `length` bytes at an absolute `offset` of the medium; fewer or none on failure.
using MediumReadFn = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::uint64_t length)>;

// Bytes [offset, offset + length) of the file, fewer at its end, where its runs end, or
// where a read comes back short.
[[nodiscard]] std::vector<std::uint8_t> read_file_data(const MediumReadFn& read, const FileData& data,
                                                       std::uint64_t offset, std::uint64_t length);

}  // namespace sorvel
