/*
 * Picks the tiles that show and puts their indices in order. The typed search goes through
 * search_key once, a Matcher holds the filter state unpacked, and visible_tiles sweeps the tiles
 * with it before sort_tiles orders the indices left; passes answers the same question for one
 * tile.
 */
#include "app/results/tile_filter.hpp"

#include <algorithm>

#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel::app {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

}  // namespace

std::string lower_text(std::string_view text) {
  // char may be signed, and a byte from 0x80 up would then compare as negative and pass for ASCII.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? platform::ascii_lower(text) : platform::unicode_lower(text);
}

std::string search_key(std::string_view typed) {
  const std::string lower = lower_text(typed);
  const auto first = lower.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = lower.find_last_not_of(kSpace);
  // "  Foto " gives first 2 and last 5, so four characters, "foto".
  return lower.substr(first, last - first + 1);
}

namespace {

// The filter state read once, so the sweep compares only what each tile holds.
struct Matcher {
  TreeKind tree = TreeKind::all;
  std::string_view value;
  bool any_status = true;
  TileStatus status = TileStatus::unknown;
  bool need_preview = false;
  std::string_view key;

  // value and key only view the strings of state and search, so both must outlive the Matcher.
  Matcher(const FilterState& state, std::string_view search) : tree(state.tree.kind), key(search) {
    if (state.tree.value) value = *state.tree.value;
    any_status = state.status == StatusFilter::all;
    need_preview = state.hide_no_preview;
    status = state.status == StatusFilter::deleted ? TileStatus::deleted : TileStatus::live;
  }

  bool operator()(const Tile& tile) const {
    if (tile.gone) return false;
    if (tree == TreeKind::cat && (tile.cat == nullptr || *tile.cat != value)) return false;
    if (tree == TreeKind::ext && tile.rec.ext != value) return false;
    if (!any_status && tile.status != status) return false;
    // A tile whose picture is not made yet stays in; only a known failure or an unsuited type
    // drops it.
    if (need_preview && (!tile.previewable || tile.picture == PictureState::none)) return false;
    return key.empty() || tile.name_lower.find(key) != std::string::npos;
  }
};

}  // namespace

bool passes(const Tile& tile, const FilterState& state, std::string_view key) { return Matcher(state, key)(tile); }

bool passes(const Tile& tile, const FilterState& state) { return passes(tile, state, search_key(state.search)); }

std::vector<std::uint32_t> visible_tiles(std::span<const Tile> tiles, const FilterState& state) {
  const std::string key = search_key(state.search);
  const Matcher match(state, key);
  std::vector<std::uint32_t> out;
  out.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (match(tiles[i])) out.push_back(static_cast<std::uint32_t>(i));
  }
  sort_tiles(tiles, out, state.sort);
  return out;
}

}  // namespace sorvel::app
