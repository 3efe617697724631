/*
 * Keeps the whole text apart from the text QLabel displays, and recomputes the displayed one
 * whenever the text or the width changes.
 */
#include "app/shell/elided_label.hpp"

#include <QFontMetrics>

#include "app/shell/name_elide.hpp"

namespace sorvel::app {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
  full_ = text;
  updateGeometry();
  fit();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  const QMargins m = contentsMargins();
  // Room for two wide letters and the ellipsis is enough, so a layout may squeeze the label far
  // below its text's width.
  return QSize(fm.horizontalAdvance(QStringLiteral("M…M")) + m.left() + m.right(), QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  const QMargins m = contentsMargins();
  // Measured on the whole text, not the displayed one: otherwise a label once cut would ask only
  // for its cut width and not grow back. A text 120 pixels wide without margins asks for 121.
  return QSize(fm.horizontalAdvance(full_) + m.left() + m.right() + 1, QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void ElidedLabel::fit() {
  const int room = contentsRect().width();
  const QFontMetrics fm(font());
  const bool fits = fm.horizontalAdvance(full_) <= room;
  setText(fits ? full_ : elide_name(full_, fm, room));
  setToolTip(fits ? QString() : full_);
}

}  // namespace sorvel::app
