#pragma once
// Reading a found file's own bytes through its runs: byte `offset` of the file lies in
// whichever run covers it, so the picture of a fragmented file is made of its own bytes
// and never of those of the file lying between its pieces.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/types.hpp"

namespace sorvel::app {

// Reads `length` bytes at an absolute `offset` of the medium; fewer or none on failure.
using MediumRead = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::uint64_t length)>;

// A record's runs: its extents, or the one run (offset, size) of a file that lists none.
[[nodiscard]] std::vector<Extent> runs_of(const Recovered& rec);

// `length` bytes at `offset` of the file laid out in `runs` (its first `size` bytes),
// fewer at its end or where a read comes back short.
[[nodiscard]] std::vector<std::uint8_t> read_runs(const MediumRead& read, const std::vector<Extent>& runs,
                                                  std::uint64_t size, std::uint64_t offset, std::uint64_t length);

// The same through `data` where the file has one (bytes inside a record, holes, compressed
// units), else through `runs`.
[[nodiscard]] std::vector<std::uint8_t> read_file(const MediumRead& read, const std::vector<Extent>& runs,
                                                  const SharedFileData& data, std::uint64_t size, std::uint64_t offset,
                                                  std::uint64_t length);

}  // namespace sorvel::app
