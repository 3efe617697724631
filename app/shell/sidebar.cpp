// The sidebar: brand row, the two groups of mode items, the administrator indicator and
// the version, 232 pixels wide whatever its texts.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <array>
#include <string_view>

#include "app/shell/app.hpp"
#include "app/shell/events.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/version.hpp"

namespace sorvel::app {
namespace {

constexpr int kSidebarWidth = 232;

struct SidebarItem {
  std::string_view group;
  std::string_view key;
  std::string_view glyph;
  std::string_view label;
};

constexpr std::array<SidebarItem, 4> kItems = {{
    {"Data Recovery", "hard", "💽", "Hard Drive"},
    {"Data Recovery", "sd", "🗂", "SD Card"},
    {"Data Recovery", "camera", "📷", "Camera Recovery"},
    {"Advanced", "image", "🧩", "Disk Image"},
}};

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  paint_plain(l, qcolor(P.sidebar), qcolor(fg));
  return l;
}

}  // namespace

void App::_build_sidebar() {
  auto* bar = new PlainFrame(this, qcolor(P.sidebar), qcolor(P.border));
  bar->setObjectName("sidebar");
  bar->setFixedWidth(kSidebarWidth);
  // Long texts are cut at the edge rather than widening the bar.
  bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  static_cast<QGridLayout*>(layout())->addWidget(bar, 0, 0);

  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);  // the frame keeps its own 1-pixel border clear
  column->setSpacing(0);

  auto* brand = new QWidget(bar);
  paint_plain(brand, qcolor(P.sidebar));
  auto* brand_row = new QHBoxLayout(brand);
  brand_row->setContentsMargins(18, 18, 18, 22);
  brand_row->setSpacing(0);
  brand_row->addWidget(plain_label(brand, qs("🛡"), ui_font(18), P.accent));
  brand_row->addWidget(plain_label(brand, qs(" sorvel"), ui_font_semibold(15), P.text));
  brand_row->addStretch(1);
  column->addWidget(brand);

  std::string_view group;
  for (const SidebarItem& it : kItems) {
    if (it.group != group) {
      group = it.group;
      auto* heading = new QLabel(qs(group).toUpper(), bar);
      set_style(heading, STYLE_GROUP);
      heading->setContentsMargins(18, 14, 18, 4);
      column->addWidget(heading);
    }
    auto* holder = new QWidget(bar);
    paint_plain(holder, qcolor(P.sidebar));
    auto* holder_row = new QHBoxLayout(holder);
    holder_row->setContentsMargins(10, 1, 10, 1);
    holder_row->setSpacing(0);

    auto* row = new QFrame(holder);
    paint_plain(row, qcolor(P.sidebar));
    row->setCursor(Qt::PointingHandCursor);
    holder_row->addWidget(row);
    auto* inside = new QHBoxLayout(row);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(0);

    NavItem item;
    item.row = row;
    item.strip = new QFrame(row);
    item.strip->setFixedWidth(3);
    paint_plain(item.strip, qcolor(P.sidebar));
    inside->addWidget(item.strip);
    item.glyph = plain_label(row, qs(it.glyph), ui_font(13), P.muted);
    item.glyph->setContentsMargins(9, 8, 10, 8);
    inside->addWidget(item.glyph);
    item.label = plain_label(row, qs(it.label), ui_font(10), P.text);
    item.label->setContentsMargins(0, 8, 0, 8);
    item.label->setMinimumWidth(0);
    item.label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inside->addWidget(item.label, 1);

    // The label lets its clicks through to the row, which carries the action.
    const std::string key(it.key);
    on_click(row, [this, key] { select_mode(key); });
    _nav_items[key] = item;
    column->addWidget(holder);
  }

  column->addStretch(1);

  const bool admin = _is_admin();
  admin_lbl =
      plain_label(bar, admin ? qs("● Administrator") : qs("● Not elevated"), ui_font(8), admin ? P.ok : P.danger);
  admin_lbl->setContentsMargins(18, 0, 18, 6);
  column->addWidget(admin_lbl);

  auto* version = plain_label(bar, qs("v") + qs(VERSION) + qs(" · Ambrith"), ui_font(8), P.muted);
  version->setContentsMargins(18, 0, 18, 14);
  column->addWidget(version);
}

}  // namespace sorvel::app
