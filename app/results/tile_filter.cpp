#include "app/results/tile_filter.hpp"

#include <algorithm>

#include "platform/unicode_lower.hpp"

namespace sorvel::app {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

}  // namespace

std::string lower_text(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return platform::unicode_lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string search_key(std::string_view typed) {
  const std::string lower = lower_text(typed);
  const auto first = lower.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = lower.find_last_not_of(kSpace);
  return lower.substr(first, last - first + 1);
}

bool passes(const Tile& tile, const FilterState& state, std::string_view key) {
  const std::string_view value = state.tree.value ? std::string_view(*state.tree.value) : std::string_view();
  if (state.tree.kind == "cat" && (tile.cat == nullptr || *tile.cat != value)) return false;
  if (state.tree.kind == "ext" && tile.rec.ext != value) return false;
  if (state.status != "all" && status_name(tile.status) != state.status) return false;
  return key.empty() || tile.name_lower.find(key) != std::string::npos;
}

bool passes(const Tile& tile, const FilterState& state) { return passes(tile, state, search_key(state.search)); }

std::vector<std::uint32_t> visible_tiles(std::span<const Tile> tiles, const FilterState& state) {
  const std::string key = search_key(state.search);
  std::vector<std::uint32_t> out;
  out.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (passes(tiles[i], state, key)) out.push_back(static_cast<std::uint32_t>(i));
  }
  out.shrink_to_fit();
  return out;
}

std::string status_filter_of(std::string_view choice) {
  if (choice == "Deleted only") return "deleted";
  if (choice == "Existing only") return "live";
  return "all";
}

TreeFilter tree_filter_of(std::string_view item_id) {
  if (item_id.starts_with("cat:")) return {"cat", std::string(item_id.substr(4))};
  if (item_id.starts_with("ext:")) return {"ext", std::string(item_id.substr(4))};
  return {};
}

}  // namespace sorvel::app
