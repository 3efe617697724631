#pragma once
// The category tree of the results page: "All Files" with its count, a child per category
// that has files and, below it, a child per extension of the category's own list that
// has files. Items are made when first needed, in the order their first file arrived, and
// stay for the session.

#include <QTreeWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/results/tile_filter.hpp"

namespace sorvel::app {

class TileCounts;

class CategoryTree : public QTreeWidget {
 public:
  explicit CategoryTree(QWidget* parent = nullptr);

  // Brings items and texts in line with the counts.
  void refresh(const TileCounts& counts);
  // The item that picks `filter`, or null.
  [[nodiscard]] QTreeWidgetItem* item(const TreeFilter& filter) const;
  // What the first selected item picks; absent when nothing is selected.
  [[nodiscard]] std::optional<TreeFilter> selected_filter() const;

 private:
  using Key = std::pair<TreeKind, std::string>;
  QTreeWidgetItem* child(QTreeWidgetItem* parent, TreeKind kind, const std::string& value, bool expanded);

  QTreeWidgetItem* root_;
  std::map<Key, QTreeWidgetItem*> items_;
};

}  // namespace sorvel::app
