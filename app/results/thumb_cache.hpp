#pragma once
// The tiles' pictures, a bounded number of them: the least recently shown goes first
// when the cache is full, and is made again when its tile comes back into view.

#include <QPixmap>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sorvel::app {

class ThumbCache {
 public:
  // A few screens' worth many times over: 3,000 pictures of 150 x 112 are about 200 MiB.
  static constexpr std::size_t DEFAULT_CAPACITY = 3000;

  explicit ThumbCache(std::size_t capacity = DEFAULT_CAPACITY) : capacity_(capacity) {}

  // Stores a tile's picture as the most recent; returns the tiles evicted to make room.
  std::vector<std::uint32_t> put(std::uint32_t tile, QPixmap picture);
  // The picture, marked as the most recent; null when not held.
  [[nodiscard]] const QPixmap* use(std::uint32_t tile);
  [[nodiscard]] bool contains(std::uint32_t tile) const { return index_.count(tile) != 0; }
  [[nodiscard]] std::size_t size() const { return index_.size(); }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::uint32_t tile;
    QPixmap picture;
  };
  std::size_t capacity_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> index_;
};

}  // namespace sorvel::app
