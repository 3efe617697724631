#pragma once
// The three filters of the results page as one pure function of the tiles and the filter
// state: which tiles show, in arrival order. No Qt, so it is tested without a window.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/results/tile.hpp"

namespace sorvel::app {

// The tree filter: ("all", absent), ("cat", category name) or ("ext", extension).
struct TreeFilter {
  std::string kind = "all";
  std::optional<std::string> value;

  friend bool operator==(const TreeFilter&, const TreeFilter&) = default;
};

struct FilterState {
  TreeFilter tree;
  std::string status = "all";  // "all", "deleted" or "live"
  std::string search;          // the search entry's text as typed

  friend bool operator==(const FilterState&, const FilterState&) = default;
};

// A text lower-cased by the Unicode default mapping; plain ASCII without the round trip.
[[nodiscard]] std::string lower_text(std::string_view text);

// The search text as it is compared: lower-cased, then white space stripped at both ends.
[[nodiscard]] std::string search_key(std::string_view typed);

// Whether one tile passes all three filters; `key` is search_key(state.search).
[[nodiscard]] bool passes(const Tile& tile, const FilterState& state, std::string_view key);
[[nodiscard]] bool passes(const Tile& tile, const FilterState& state);

// The indices of the tiles that pass, ascending: slot s of the grid shows tile visible[s].
[[nodiscard]] std::vector<std::uint32_t> visible_tiles(std::span<const Tile> tiles, const FilterState& state);

// The status filter of a combo box text: "Deleted only" → "deleted", "Existing only" →
// "live", anything else → "all".
[[nodiscard]] std::string status_filter_of(std::string_view choice);

// The tree filter of a tree item id ("all", "cat:NAME" or "ext:EXT").
[[nodiscard]] TreeFilter tree_filter_of(std::string_view item_id);

}  // namespace sorvel::app
