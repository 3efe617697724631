#pragma once
// The category tree of the results page: "All Files" with its count, a child per category
// that has files and, below it, a child per extension of the category's own list that
// has files. Items are made when first needed, in the order their first file arrived, and
// stay for the session.

#include <QTreeWidget>
#include <map>
#include <optional>
#include <string>

namespace sorvel::app {

class TileCounts;

class CategoryTree : public QTreeWidget {
 public:
  explicit CategoryTree(QWidget* parent = nullptr);

  // Brings items and texts in line with the counts.
  void refresh(const TileCounts& counts);
  // The item with this id ("all", "cat:NAME", "ext:EXT"), or null.
  [[nodiscard]] QTreeWidgetItem* item(const std::string& id) const;
  // The id of the first selected item; absent when nothing is selected.
  [[nodiscard]] std::optional<std::string> selected_id() const;

 private:
  QTreeWidgetItem* child(QTreeWidgetItem* parent, const std::string& id, bool expanded);

  QTreeWidgetItem* root_;
  std::map<std::string, QTreeWidgetItem*> items_;
};

}  // namespace sorvel::app
