#pragma once
// The found-file counts of a session, by category and by "ext:" extension, taken as the
// tiles arrive (never by counting again), with the order in which each category and each
// listed extension first appeared: the tree shows its items in that order.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "app/results/tile.hpp"

namespace sorvel::app {

class TileCounts {
 public:
  void add(const Tile& tile);
  // A tile counted before that is no file of its own any more, or is counted anew.
  void remove(const Tile& tile);

  // The count of a key: a category name or "ext:" and an extension; 0 when never seen.
  [[nodiscard]] std::size_t count(const std::string& key) const;
  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] const std::map<std::string, std::size_t>& counts() const { return counts_; }

  // Categories in the order of their first file.
  [[nodiscard]] const std::vector<std::string>& category_order() const { return cat_order_; }
  // The extensions of a category's own list, in the order of their first file; an
  // extension outside every list is counted but never listed here.
  [[nodiscard]] const std::vector<std::string>& listed_exts(const std::string& category) const;

 private:
  std::map<std::string, std::size_t> counts_;
  std::vector<std::string> cat_order_;
  std::map<std::string, std::vector<std::string>> ext_order_;
  std::size_t total_ = 0;
};

}  // namespace sorvel::app
