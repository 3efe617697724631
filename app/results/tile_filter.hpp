#pragma once
// The filters of the results page as one pure function of the tiles and the filter state:
// which tiles show, in the order of the state's sort. No Qt, so it is tested without a
// window.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/results/tile.hpp"
#include "app/results/tile_sort.hpp"

namespace sorvel::app {

// What the category tree picked: every tile, a category or an extension.
enum class TreeKind : std::uint8_t { all, cat, ext };

// The tree filter: (all, absent), (cat, category name) or (ext, extension).
struct TreeFilter {
  TreeKind kind = TreeKind::all;
  std::optional<std::string> value;

  friend bool operator==(const TreeFilter&, const TreeFilter&) = default;
};

// The status filter: every tile, only those of one status, or only those that come back
// as they were (recoverable()).
enum class StatusFilter : std::uint8_t { all, deleted, live, recoverable };

struct FilterState {
  TreeFilter tree;
  StatusFilter status = StatusFilter::all;
  std::string search;            // the search entry's text as typed
  bool hide_no_preview = false;  // only tiles that have, or may still get, a picture
  SortKey sort = SortKey::found;

  friend bool operator==(const FilterState&, const FilterState&) = default;
};

// A text lower-cased by the Unicode default mapping; plain ASCII without the round trip.
[[nodiscard]] std::string lower_text(std::string_view text);

// The search text as it is compared: lower-cased, then white space stripped at both ends.
[[nodiscard]] std::string search_key(std::string_view typed);

// Whether one tile passes all three filters; `key` is search_key(state.search).
[[nodiscard]] bool passes(const Tile& tile, const FilterState& state, std::string_view key);
[[nodiscard]] bool passes(const Tile& tile, const FilterState& state);

// The indices of the tiles that pass, in the state's order: slot s of the grid shows
// tile visible[s].
[[nodiscard]] std::vector<std::uint32_t> visible_tiles(std::span<const Tile> tiles, const FilterState& state);

}  // namespace sorvel::app
