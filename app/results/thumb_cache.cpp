/*
 * Keeps a list in order of use and an index of iterators into it; splice moves an entry to the
 * front without invalidating its iterator, so the index needs no update.
 */
#include "app/results/thumb_cache.hpp"

#include <utility>

namespace sorvel::app {

std::vector<std::uint32_t> ThumbCache::put(std::uint32_t tile, QPixmap picture) {
  std::vector<std::uint32_t> evicted;
  // With no room at all, the loop below would call back() on an empty list.
  if (capacity_ == 0) return evicted;
  if (const auto it = index_.find(tile); it != index_.end()) {
    it->second->picture = std::move(picture);
    order_.splice(order_.begin(), order_, it->second);
    return evicted;
  }
  while (index_.size() >= capacity_) {
    evicted.push_back(order_.back().tile);
    index_.erase(order_.back().tile);
    order_.pop_back();
  }
  order_.push_front(Entry{tile, std::move(picture)});
  index_.emplace(tile, order_.begin());
  return evicted;
}

const QPixmap* ThumbCache::use(std::uint32_t tile) {
  const auto it = index_.find(tile);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->picture;
}

}  // namespace sorvel::app
