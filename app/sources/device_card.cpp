// The cards of the location page: a device card per disk or volume, with its name, badge,
// usage bar and size line, and the plain location cards of "Common Location".
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/app.hpp"
#include "app/shell/events.hpp"
#include "app/shell/theme.hpp"
#include "app/sources/usage_bar.hpp"
#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

constexpr int kNameChars = 42;

QString u(const char* s) { return QString::fromUtf8(s); }

QLabel* card_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg, std::string_view bg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  paint_plain(l, qcolor(bg), qcolor(fg));
  return l;
}

// A card's place in its grid cell, 6 pixels clear of its neighbours on every side.
void place(QGridLayout* grid, QWidget* card, int row, int col, int span) {
  auto* cell = new QWidget(card->parentWidget());
  auto* box = new QVBoxLayout(cell);
  box->setContentsMargins(6, 6, 6, 6);
  card->setParent(cell);
  box->addWidget(card);
  grid->addWidget(cell, row, col, 1, span);
}

// The name as the card shows it: whole up to 42 characters, else 41 and "…".
QString shown_name(const std::string& name) {
  const QString full = QString::fromStdString(name);
  const QList<uint> chars = full.toUcs4();
  if (chars.size() <= kNameChars) return full;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kNameChars - 1) + u("…");
}

}  // namespace

QWidget* App::_draw_bar(QWidget* parent, std::optional<std::int64_t> used, std::int64_t total) {
  auto* bar = new UsageBar(used, total, parent);
  bar->setObjectName("usage_bar");
  return bar;
}

QFrame* App::_device_card(QWidget* parent, QGridLayout* grid, int row, int col, const std::string& kind,
                          const std::string& ident, const std::string& path, const std::string& name,
                          const std::string& sub, std::int64_t total, std::optional<std::int64_t> used,
                          const std::string& fs, bool ssd, bool scan_btn, int span) {
  auto* card = new PlainFrame(parent, qcolor(P.panel), qcolor(P.border));
  card->setObjectName("device_card");
  card->setCursor(Qt::PointingHandCursor);
  place(grid, card, row, col, span);

  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(1 + 14, 1 + 12, 1 + 14, 1 + 12);
  column->setSpacing(0);

  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  auto* glyph = card_label(card, u("🖴"), ui_font(20), P.muted, P.panel);
  top->addWidget(glyph);
  top->addSpacing(10);

  auto* text = new QVBoxLayout();
  text->setSpacing(0);
  auto* name_line = new QHBoxLayout();
  name_line->setSpacing(0);
  auto* name_lbl = card_label(card, shown_name(name), ui_font_semibold(11), P.text, P.panel);
  name_lbl->setObjectName("name");
  name_line->addWidget(name_lbl);
  if (ssd) {
    auto* badge = card_label(card, u(" SSD "), ui_font(7), P.accent, "#eef2ff");
    badge->setObjectName("badge");
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    name_line->addSpacing(6);
    name_line->addWidget(badge, 0, Qt::AlignVCenter);
    name_line->addSpacing(6);
  }
  name_line->addStretch(1);
  text->addLayout(name_line);
  if (!sub.empty()) {
    auto* sub_lbl = card_label(card, QString::fromStdString(sub), ui_font(9), P.muted, P.panel);
    sub_lbl->setObjectName("sub");
    text->addWidget(sub_lbl);
  }
  top->addLayout(text, 1);

  const auto choose = [this, kind, ident, path, name] { _choose_source(kind, ident, path, name); };
  if (scan_btn) {
    auto* btn = new QPushButton(u("Scan  ▶"), card);
    btn->setObjectName("scan");
    set_style(btn, STYLE_ACCENT);
    top->addSpacing(8);
    top->addWidget(btn);
    connect(btn, &QPushButton::clicked, this, choose);
  }
  column->addLayout(top);

  if (total != 0) {
    column->addSpacing(6);
    column->addWidget(_draw_bar(card, used, total));
    column->addSpacing(3);
    auto* size_line = new QHBoxLayout();
    const std::string size_text =
        used ? platform::human_size(*used) + " / " + platform::human_size(total) : platform::human_size(total);
    auto* size_lbl = card_label(card, QString::fromStdString(size_text), ui_font(9), P.muted, P.panel);
    size_lbl->setObjectName("size");
    size_line->addWidget(size_lbl);
    size_line->addStretch(1);
    if (!fs.empty()) {
      auto* fs_lbl = card_label(card, QString::fromStdString(fs), ui_font(9), P.muted, P.panel);
      fs_lbl->setObjectName("fs");
      size_line->addWidget(fs_lbl);
    }
    column->addLayout(size_line);
  }

  // The whole card is one target; its button has its own click.
  std::vector<QWidget*> targets = _all_children(card);
  targets.insert(targets.begin(), card);
  for (QWidget* w : targets) {
    if (qobject_cast<QPushButton*>(w) != nullptr) continue;
    on_click(w, choose);
    on_enter(w, [card] { _bgset(card, qcolor(P.hover)); });
    on_leave(w, [card] { _bgset(card, qcolor(P.panel)); });
  }
  return card;
}

QFrame* App::_simple_card(QWidget* parent, QGridLayout* grid, int row, int col, const QString& glyph,
                          const QString& title, const QString& sub, std::function<void()> action) {
  auto* card = new PlainFrame(parent, qcolor(P.panel), qcolor(P.border));
  card->setObjectName("location_card");
  card->setCursor(Qt::PointingHandCursor);
  place(grid, card, row, col, 1);

  auto* row_box = new QHBoxLayout(card);
  row_box->setContentsMargins(1 + 14, 1 + 16, 1 + 14, 1 + 16);
  row_box->setSpacing(0);
  row_box->addWidget(card_label(card, glyph, ui_font(18), P.accent, P.panel));
  row_box->addSpacing(12);
  auto* text = new QVBoxLayout();
  text->setSpacing(0);
  auto* title_lbl = card_label(card, title, ui_font_semibold(11), P.text, P.panel);
  title_lbl->setObjectName("name");
  text->addWidget(title_lbl);
  auto* sub_lbl = card_label(card, sub, ui_font(9), P.muted, P.panel);
  sub_lbl->setObjectName("sub");
  text->addWidget(sub_lbl);
  row_box->addLayout(text, 1);

  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  on_click(card, [shared] { (*shared)(); });
  for (QWidget* w : _all_children(card)) on_click(w, [shared] { (*shared)(); });
  return card;
}

}  // namespace sorvel::app
