#pragma once
// The order the grid shows its tiles in, as one pure function of the tiles beside the
// filter: found order, or by name, date, size or type. Stable, so tiles that compare
// equal keep the order they were found in.

#include <cstdint>
#include <span>
#include <vector>

#include "app/results/tile.hpp"

namespace sorvel::app {

enum class SortKey : std::uint8_t {
  found,  // as the scan found them
  name,   // A to Z, case blind
  date,   // newest first; tiles without a date last
  size,   // largest first
  type,   // by extension, then by name
};

// Puts the tile indices `shown` (ascending, as the filter gives them) into the order of `key`.
void sort_tiles(std::span<const Tile> tiles, std::vector<std::uint32_t>& shown, SortKey key);

// Whether tile `a` goes before tile `b` under `key` (found order decides between equals).
[[nodiscard]] bool sorts_before(const Tile& a, std::uint32_t ia, const Tile& b, std::uint32_t ib, SortKey key);

}  // namespace sorvel::app
