/*
 * Keeps running counts in one map, under a tile's category name and under "ext:" plus its
 * extension, so each tile touches two keys and the total once.
 */
#include "app/results/tile_counts.hpp"

#include "engine/catalogue.hpp"

namespace sorvel::app {

void TileCounts::add(const Tile& tile) {
  ++total_;
  const std::string& cat = tile.cat != nullptr ? *tile.cat : category_of(tile.rec.ext);
  if (counts_[cat]++ == 0) cat_order_.push_back(cat);
  if (counts_["ext:" + tile.rec.ext]++ == 0) {
    const auto of = CAT_OF().find(tile.rec.ext);
    // Only an extension of the category's own list gets an item of its own.
    if (of != CAT_OF().end() && of->second == cat) ext_order_[cat].push_back(tile.rec.ext);
  }
}

// The keys come from the tile itself, so it must still hold the category and extension it was
// added with; TileModel::replace calls this before overwriting.
void TileCounts::remove(const Tile& tile) {
  const std::string& cat = tile.cat != nullptr ? *tile.cat : category_of(tile.rec.ext);
  const auto less = [this](const std::string& key) {
    // An unknown key is not created, and a count at zero does not wrap round.
    if (auto it = counts_.find(key); it != counts_.end() && it->second > 0) --it->second;
  };
  if (total_ > 0) --total_;
  less(cat);
  less("ext:" + tile.rec.ext);
}

std::size_t TileCounts::count(const std::string& key) const {
  const auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

const std::vector<std::string>& TileCounts::listed_exts(const std::string& category) const {
  static const std::vector<std::string> none;
  const auto it = ext_order_.find(category);
  return it == ext_order_.end() ? none : it->second;
}

}  // namespace sorvel::app
