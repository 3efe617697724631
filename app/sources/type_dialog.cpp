/*
 * Shows one card per file category and turns the ticks into a filter for the scan. The ticks live
 * in _type_vars, keyed by category name; the cards merely display them, and a click changes the
 * map first and then the card's mark and border. The constructor sets the initial ticks,
 * show_centred places and shows the dialog, and the start button reads the filter, closes the
 * dialog and emits the request. Closing it any other way emits no request.
 */
#include "app/sources/type_dialog.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/events.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/tight_layout.hpp"

namespace sorvel::app {
namespace {

constexpr std::string_view kDisabledCard = "#f3f4f6";

// Rounded down, as the centring wants it for windows narrower than the dialog.
int floor_half(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

QLabel* fixed_label(QWidget* card, const QString& text, const QFont& font, const QColor& fg, const QColor& bg, int x,
                    int y) {
  auto* l = new QLabel(text, card);
  l->setFont(font);
  paint_plain(l, bg, fg);
  // No layout manages these labels, so each must be sized to its text here and put at fixed
  // coordinates within the card.
  l->adjustSize();
  l->move(x, y);
  return l;
}

}  // namespace

TypeDialog::TypeDialog(Mode mode, const std::optional<std::set<std::string>>& remembered, QWidget* main_window)
    : QDialog(main_window), main_(main_window) {
  setObjectName("type_dialog");
  setWindowTitle(u("Select file types"));
  // Closing also deletes the dialog, so it must be created with new, and a caller must not use its
  // pointer after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(WIDTH, HEIGHT);
  paint_plain(this, qcolor(P.bg));

  auto* column = tight_layout<QVBoxLayout>(this);
  column->addSpacing(30);
  auto* heading = new QLabel(u("What Type of Files Do You Want to Recover?"), this);
  heading->setObjectName("heading");
  heading->setFont(ui_font_semibold(16));
  paint_plain(heading, qcolor(P.bg), qcolor(P.text));
  column->addWidget(heading, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  auto* line = new QLabel(u("Recover lost files easily and quickly"), this);
  line->setFont(ui_font(10));
  paint_plain(line, qcolor(P.bg), qcolor(P.muted));
  column->addWidget(line, 0, Qt::AlignHCenter);
  column->addSpacing(24);

  auto* cards = new QWidget(this);
  paint_plain(cards, qcolor(P.bg));
  auto* grid = new QGridLayout(cards);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(16);  // 8 pixels around every card
  const auto& categories = CATEGORIES();
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const Category& cat = categories[i];
    const bool enabled = !cat.exts.empty();
    const bool suggested = mode != Mode::camera || cat.name == "Photo";
    // A remembered set wins over the mode, even an empty one, which ticks nothing. Without one,
    // camera mode ticks Photo alone and the other modes tick every category that has extensions. A
    // category without extensions is never ticked, whatever was remembered.
    const bool checked = enabled && (remembered ? remembered->count(cat.name) > 0 : suggested);
    // The entry is made for disabled categories too, so type_vars lists them all, unticked.
    _type_vars[cat.name] = {checked, cat.exts};
    _type_card(cards, grid, static_cast<int>(i / 3), static_cast<int>(i % 3), cat, checked, enabled);
  }
  column->addWidget(cards, 0, Qt::AlignHCenter);
  column->addSpacing(24);

  auto* button = new QPushButton(u("Scan Selected File Types"), this);
  button->setObjectName("start");
  set_style(button, STYLE_ACCENT);
  column->addSpacing(6);
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  connect(button, &QPushButton::clicked, this, [this] { _start_scan(); });
}

void TypeDialog::show_centred() {
  // Centred once the main window's own layout is done.
  if (QLayout* l = main_->layout()) l->activate();
  const QPoint origin = main_->mapToGlobal(QPoint(0, 0));
  // A main window 601 wide gives 601 - 720 = -119, which floor_half turns into -60 where plain
  // division would give -59. With the window's left edge at 100 the dialog starts at 40; a
  // negative result is raised to 0 below.
  const int x = origin.x() + floor_half(main_->width() - WIDTH);
  const int y = origin.y() + floor_half(main_->height() - HEIGHT);
  move(std::max(0, x), std::max(0, y));
  show();
}

QFrame* TypeDialog::_type_card(QWidget* parent, QGridLayout* grid, int row, int col, const Category& cat, bool checked,
                               bool enabled) {
  const QColor bg = qcolor(enabled ? P.panel : kDisabledCard);
  auto* card = new PlainFrame(parent, bg, qcolor(enabled && checked ? P.accent : P.border));
  card->setObjectName("type_card");
  card->setProperty("category", u(cat.name));
  card->setFixedSize(210, 92);
  card->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  grid->addWidget(card, row, col);

  fixed_label(card, u("■"), ui_font(16), qcolor(cat.colour), bg, 14, 16)->setObjectName("swatch");
  fixed_label(card, u(cat.name), ui_font_semibold(11), qcolor(enabled ? P.text : P.muted), bg, 46, 16)
      ->setObjectName("name");
  // The description wraps inside the card: the longer lists of types run past one line.
  QLabel* description = fixed_label(card, u(cat.description), ui_font(9), qcolor(P.muted), bg, 46, 40);
  description->setObjectName("description");
  description->setWordWrap(true);
  // The text starts at x 46 and stays 10 clear of the right edge: 210 - 46 - 10 = 154 pixels.
  const int text_width = card->width() - 46 - 10;
  // Wrapping is already on, so the measured height counts the wrapped lines. It is capped at 92 -
  // 40 - 4 = 48 pixels to stay inside the card; text beyond that is cut off.
  description->setFixedSize(text_width, std::min(description->heightForWidth(text_width), card->height() - 40 - 4));
  // Symbol fonts first: an emoji font would draw the mark as a grey picture, not in accent.
  QFont mark_font = ui_font(11);
  mark_font.setFamilies({u("Segoe UI"), u("Segoe UI Symbol"), u("Noto Sans Symbols2"), u("DejaVu Sans")});
  QLabel* mark = fixed_label(card, checked ? u("☑") : u("☐"), mark_font, qcolor(P.accent), bg, 176, 12);
  mark->setObjectName("mark");

  // A copy for the lambda, which runs long after this call and so must not hold on to the cat
  // reference.
  const std::string name = cat.name;
  const auto toggle = [this, card, mark, name, enabled] {
    if (!enabled) return;
    auto it = _type_vars.find(name);
    if (it == _type_vars.end()) return;
    // A reference into the map, so the flip below is at once what type_filter and
    // ticked_categories see.
    bool& on = it->second.first;
    on = !on;
    mark->setText(on ? u("☑") : u("☐"));
    mark->adjustSize();
    card->set_border(qcolor(on ? P.accent : P.border));
  };
  on_click(card, toggle);
  // Runs once all the labels exist, so a click on the swatch, a text or the mark toggles just as
  // one on the bare card does.
  for (QWidget* w : _all_children(card)) on_click(w, toggle);
  return card;
}

TypeFilter TypeDialog::type_filter() const {
  std::set<std::string> names = ticked_categories();
  // Nothing ticked, or everything, means every type: extensions no category names too.
  if (names.empty() || covers_every_category(names)) return std::nullopt;
  return names;
}

std::set<std::string> TypeDialog::ticked_categories() const {
  std::set<std::string> names;
  for (const auto& [name, var] : _type_vars)
    if (var.first) names.insert(name);
  return names;
}

// The filter is read while the dialog is still open, and receivers run once it is closed. Emitting
// after close() works because Qt defers the deletion to the event loop, so the object is still
// alive here.
void TypeDialog::_start_scan() {
  const TypeFilter only_categories = type_filter();
  close();
  emit scan_requested(only_categories);
}

}  // namespace sorvel::app
