/*
 * Lays out a glyph beside a title and a second line, then turns clicks on the card or its labels
 * into the one signal clicked. The card holds no action of its own; whoever creates it connects
 * the signal.
 */
#include "app/sources/location_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/events.hpp"

namespace sorvel::app {
namespace {

QLabel* card_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg) {
  return plain_label(parent, text, font, fg, P.panel);
}

}  // namespace

LocationCard::LocationCard(const QString& glyph, const QString& title, const QString& sub, QWidget* parent)
    : PlainFrame(parent, qcolor(P.panel), qcolor(P.border)) {
  setObjectName("location_card");
  setCursor(Qt::PointingHandCursor);

  auto* row_box = new QHBoxLayout(this);
  row_box->setContentsMargins(1 + 14, 1 + 16, 1 + 14, 1 + 16);
  row_box->setSpacing(0);
  row_box->addWidget(card_label(this, glyph, ui_font(18), P.accent));
  row_box->addSpacing(12);
  auto* text = new QVBoxLayout();
  text->setSpacing(0);
  auto* title_lbl = card_label(this, title, ui_font_semibold(11), P.text);
  title_lbl->setObjectName("name");
  text->addWidget(title_lbl);
  auto* sub_lbl = card_label(this, sub, ui_font(9), P.muted);
  sub_lbl->setObjectName("sub");
  text->addWidget(sub_lbl);
  row_box->addLayout(text, 1);

  on_click(this, [this] { emit clicked(); });
  // The labels cover part of the card, so they get the same handler as the card itself. This has
  // to follow their creation, or the loop would miss them.
  for (QWidget* w : _all_children(this)) on_click(w, [this] { emit clicked(); });
}

}  // namespace sorvel::app
