/*
 * Shows the tile counts as a tree and turns the selected item back into a filter. Each item is
 * stored twice over: in the tree, carrying its kind and value as data, and in a map under the same
 * pair, so that refresh finds it again instead of adding a second one. Refresh only adds items and
 * rewrites texts; it removes none.
 */
#include "app/results/category_tree.hpp"

#include <QHeaderView>

#include "app/results/tile_counts.hpp"

namespace sorvel::app {
namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kValueRole = Qt::UserRole + 1;

QString counted(std::string_view lead, const std::string& name, std::size_t n) {
  return QString::fromStdString(std::string(lead) + name + "    " + std::to_string(n));
}

}  // namespace

CategoryTree::CategoryTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setRootIsDecorated(true);
  root_ = new QTreeWidgetItem(this);
  root_->setData(0, kKindRole, static_cast<int>(TreeKind::all));
  root_->setText(0, counted("  ", "All Files", 0));
  root_->setExpanded(true);
  // The root's key has an empty value, which is also what item() looks up for a filter without
  // one.
  items_[{TreeKind::all, std::string()}] = root_;
}

QTreeWidgetItem* CategoryTree::item(const TreeFilter& filter) const {
  const auto it = items_.find({filter.kind, filter.value.value_or(std::string())});
  return it == items_.end() ? nullptr : it->second;
}

std::optional<TreeFilter> CategoryTree::selected_filter() const {
  const auto chosen = selectedItems();
  if (chosen.isEmpty()) return std::nullopt;
  const auto kind = static_cast<TreeKind>(chosen.front()->data(0, kKindRole).toInt());
  // The root holds no value role, so it gives the default filter rather than one with an empty
  // value.
  if (kind == TreeKind::all) return TreeFilter{};
  return TreeFilter{kind, chosen.front()->data(0, kValueRole).toString().toStdString()};
}

// `expanded` counts only when the item is made: a branch the user has closed stays closed through
// later refreshes.
QTreeWidgetItem* CategoryTree::child(QTreeWidgetItem* parent, TreeKind kind, const std::string& value, bool expanded) {
  if (QTreeWidgetItem* have = item({kind, value})) return have;
  auto* made = new QTreeWidgetItem(parent);
  made->setData(0, kKindRole, static_cast<int>(kind));
  made->setData(0, kValueRole, QString::fromStdString(value));
  // Works only on an item already in a tree, which the parent given to the constructor sees to.
  made->setExpanded(expanded);
  items_[{kind, value}] = made;
  return made;
}

void CategoryTree::refresh(const TileCounts& counts) {
  root_->setText(0, counted("  ", "All Files", counts.total()));
  for (const std::string& cat : counts.category_order()) {
    QTreeWidgetItem* cat_item = child(root_, TreeKind::cat, cat, cat == "Photo");
    cat_item->setText(0, counted("  ", cat, counts.count(cat)));
    for (const std::string& ext : counts.listed_exts(cat)) {
      // Extension counts are kept under a prefixed key: "jpg" is looked up as "ext:jpg" and, with
      // 12 files, reads ".jpg    12" after its indent.
      child(cat_item, TreeKind::ext, ext, false)->setText(0, counted("   .", ext, counts.count("ext:" + ext)));
    }
  }
}

}  // namespace sorvel::app
