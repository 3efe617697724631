#include "app/results/category_tree.hpp"

#include <QHeaderView>

#include "app/results/tile_counts.hpp"

namespace sorvel::app {
namespace {

constexpr int kIdRole = Qt::UserRole;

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
  root_->setData(0, kIdRole, QString("all"));
  root_->setText(0, counted("  ", "All Files", 0));
  root_->setExpanded(true);
  items_["all"] = root_;
}

QTreeWidgetItem* CategoryTree::item(const std::string& id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::optional<std::string> CategoryTree::selected_id() const {
  const auto chosen = selectedItems();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.front()->data(0, kIdRole).toString().toStdString();
}

QTreeWidgetItem* CategoryTree::child(QTreeWidgetItem* parent, const std::string& id, bool expanded) {
  if (QTreeWidgetItem* have = item(id)) return have;
  auto* made = new QTreeWidgetItem(parent);
  made->setData(0, kIdRole, QString::fromStdString(id));
  made->setExpanded(expanded);
  items_[id] = made;
  return made;
}

void CategoryTree::refresh(const TileCounts& counts) {
  root_->setText(0, counted("  ", "All Files", counts.total()));
  for (const std::string& cat : counts.category_order()) {
    QTreeWidgetItem* cat_item = child(root_, "cat:" + cat, cat == "Photo");
    cat_item->setText(0, counted("  ", cat, counts.count(cat)));
    for (const std::string& ext : counts.listed_exts(cat)) {
      child(cat_item, "ext:" + ext, false)->setText(0, counted("   .", ext, counts.count("ext:" + ext)));
    }
  }
}

}  // namespace sorvel::app
