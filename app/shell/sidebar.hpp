#pragma once
// The sidebar: brand row, the two groups of mode items, the administrator indicator and
// the version, 232 pixels wide whatever its texts. A click on an item says which mode
// was asked for; the App decides what follows.

#include <QObject>
#include <map>

#include "app/shell/mode.hpp"
#include "app/shell/theme.hpp"

class QLabel;

namespace sorvel::app {

// One sidebar item: the row, its accent strip, glyph and label.
struct NavItem {
  QFrame* row = nullptr;
  QFrame* strip = nullptr;
  QLabel* glyph = nullptr;
  QLabel* label = nullptr;
};

class Sidebar : public PlainFrame {
  Q_OBJECT

 public:
  Sidebar(QWidget* parent, bool admin);

  // Marks the item of `mode` as the one shown, every other plain.
  void _highlight_nav(Mode mode);
  [[nodiscard]] const NavItem& nav_item(Mode mode) const { return _nav_items.at(mode); }
  [[nodiscard]] QLabel* admin_label() const { return admin_lbl_; }

 signals:
  void mode_clicked(sorvel::app::Mode mode);

 private:
  std::map<Mode, NavItem> _nav_items;
  QLabel* admin_lbl_ = nullptr;
};

}  // namespace sorvel::app
