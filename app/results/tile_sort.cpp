#include "app/results/tile_sort.hpp"

#include <algorithm>
#include <string>

namespace sorvel::app {
namespace {

// -1, 0 or 1: a before, equal to, or after b, under `key` alone.
int compare(const Tile& a, const Tile& b, SortKey key) {
  const auto by_name = [&] { return a.name_lower.compare(b.name_lower); };
  switch (key) {
    case SortKey::found:
      return 0;
    case SortKey::name:
      return by_name();
    case SortKey::date: {
      const bool ha = a.date && !a.date->empty(), hb = b.date && !b.date->empty();
      if (ha != hb) return ha ? -1 : 1;
      if (!ha) return 0;
      // "YYYY-MM-DD HH:MM" sorts as text; newest first.
      return -a.date->compare(*b.date);
    }
    case SortKey::size:
      return a.rec.size == b.rec.size ? 0 : a.rec.size > b.rec.size ? -1 : 1;
    case SortKey::type: {
      if (const int c = a.rec.ext.compare(b.rec.ext); c != 0) return c;
      return by_name();
    }
  }
  return 0;
}

}  // namespace

bool sorts_before(const Tile& a, std::uint32_t ia, const Tile& b, std::uint32_t ib, SortKey key) {
  const int c = compare(a, b, key);
  return c != 0 ? c < 0 : ia < ib;
}

void sort_tiles(std::span<const Tile> tiles, std::vector<std::uint32_t>& shown, SortKey key) {
  if (key == SortKey::found) return;  // the filter's order is the found order
  std::sort(shown.begin(), shown.end(),
            [&](std::uint32_t a, std::uint32_t b) { return sorts_before(tiles[a], a, tiles[b], b, key); });
}

}  // namespace sorvel::app
