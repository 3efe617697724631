/*
 * Builds the navigation column from a table of items and recolours it when the shown mode changes.
 * The constructor turns each table entry into a clickable row, keeps its widgets in a map by mode,
 * and puts the administrator and version lines at the bottom. A click only emits mode_clicked and
 * changes no colour here. The marking comes from a separate call to _highlight_nav, and until the
 * first one every row is plain.
 */
#include "app/shell/sidebar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <string_view>

#include "app/shell/events.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/tight_layout.hpp"
#include "app/shell/version.hpp"

namespace sorvel::app {
namespace {

constexpr int kSidebarWidth = 232;

struct SidebarItem {
  std::string_view group;
  Mode mode;
  std::string_view glyph;
  std::string_view label;
};

// Rows appear in this order. Entries of one group must stay adjacent, because a heading is added
// whenever the group differs from the entry before.
constexpr std::array<SidebarItem, 4> kItems = {{
    {"Data Recovery", Mode::hard, "💽", "Hard Drive"},
    {"Data Recovery", Mode::sd, "🗂", "SD Card"},
    {"Data Recovery", Mode::camera, "📷", "Camera Recovery"},
    {"Advanced", Mode::image, "🧩", "Disk Image"},
}};

QLabel* sidebar_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg) {
  return plain_label(parent, text, font, fg, P.sidebar);
}

}  // namespace

Sidebar::Sidebar(QWidget* parent, bool admin) : PlainFrame(parent, qcolor(P.sidebar), qcolor(P.border)) {
  setObjectName("sidebar");
  setFixedWidth(kSidebarWidth);
  // Long texts are cut at the edge rather than widening the bar.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

  auto* column = tight_layout<QVBoxLayout>(this);  // the frame keeps its own 1-pixel border clear

  auto* brand = new QWidget(this);
  paint_plain(brand, qcolor(P.sidebar));
  auto* brand_row = new QHBoxLayout(brand);
  brand_row->setContentsMargins(18, 18, 18, 22);
  brand_row->setSpacing(0);
  brand_row->addWidget(sidebar_label(brand, u("🛡"), ui_font(18), P.accent));
  brand_row->addWidget(sidebar_label(brand, u(" sorvel"), ui_font_semibold(15), P.text));
  brand_row->addStretch(1);
  column->addWidget(brand);

  // Starts out empty, so the first item gets a heading too: the four entries give two headings,
  // one above Hard Drive and one above Disk Image.
  std::string_view group;
  for (const SidebarItem& it : kItems) {
    if (it.group != group) {
      group = it.group;
      auto* heading = new QLabel(u(group).toUpper(), this);
      set_style(heading, STYLE_GROUP);
      heading->setContentsMargins(18, 14, 18, 4);
      column->addWidget(heading);
    }
    auto* holder = new QWidget(this);
    paint_plain(holder, qcolor(P.sidebar));
    auto* holder_row = new QHBoxLayout(holder);
    holder_row->setContentsMargins(10, 1, 10, 1);
    holder_row->setSpacing(0);

    auto* row = new QFrame(holder);
    paint_plain(row, qcolor(P.sidebar));
    row->setCursor(Qt::PointingHandCursor);
    holder_row->addWidget(row);
    auto* inside = tight_layout<QHBoxLayout>(row);

    NavItem item;
    item.row = row;
    item.strip = new QFrame(row);
    // The strip takes its 3 pixels in every row and is merely painted in the sidebar's colour when
    // unmarked, so marking a row never shifts its glyph or text.
    item.strip->setFixedWidth(3);
    paint_plain(item.strip, qcolor(P.sidebar));
    inside->addWidget(item.strip);
    item.glyph = sidebar_label(row, u(it.glyph), ui_font(13), P.muted);
    item.glyph->setContentsMargins(9, 8, 10, 8);
    inside->addWidget(item.glyph);
    item.label = sidebar_label(row, u(it.label), ui_font(10), P.text);
    item.label->setContentsMargins(0, 8, 0, 8);
    item.label->setMinimumWidth(0);
    // Ignored drops the text's own width from the layout's reckoning; with the stretch of 1 the
    // label takes just what strip and glyph leave of the row.
    item.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inside->addWidget(item.label, 1);

    // The label lets its clicks through to the row, which carries the action.
    const Mode mode = it.mode;
    on_click(row, [this, mode] { emit mode_clicked(mode); });
    // The map holds copies of the pointers; the widgets themselves belong to their Qt parents.
    // nav_item() looks up with at(), which throws for a mode that has no entry here.
    _nav_items[mode] = item;
    column->addWidget(holder);
  }

  column->addStretch(1);

  admin_lbl_ =
      sidebar_label(this, admin ? u("● Administrator") : u("● Not elevated"), ui_font(8), admin ? P.ok : P.danger);
  admin_lbl_->setContentsMargins(18, 0, 18, 6);
  column->addWidget(admin_lbl_);

  auto* version = sidebar_label(this, u("v") + u(VERSION) + u(" · Ambrith"), ui_font(8), P.muted);
  version->setContentsMargins(18, 0, 18, 14);
  column->addWidget(version);
}

// Repaints every row rather than remembering the last one marked, so it can be called in any order
// and repeatedly. The glyph keeps its muted colour even when marked.
void Sidebar::_highlight_nav(Mode mode) {
  const QColor sel = qcolor(P.sel), sidebar = qcolor(P.sidebar), accent = qcolor(P.accent);
  const QColor text = qcolor(P.text), muted = qcolor(P.muted);
  for (auto& [m, item] : _nav_items) {
    const bool on = m == mode;
    paint_plain(item.row, on ? sel : sidebar);
    paint_plain(item.strip, on ? accent : sidebar);
    paint_plain(item.label, on ? sel : sidebar, on ? accent : text);
    paint_plain(item.glyph, on ? sel : sidebar, muted);
  }
}

}  // namespace sorvel::app
