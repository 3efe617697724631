#include "app/results/mouse_wheel.hpp"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

#include "app/results/tile_view.hpp"

namespace sorvel::app {

MouseWheel::MouseWheel(TileView* view, QObject* owner) : QObject(owner), view_(view) {
  setObjectName("mouse_wheel");
  qApp->installEventFilter(this);
}

MouseWheel::~MouseWheel() { qApp->removeEventFilter(this); }

int MouseWheel::units_of(int delta, int& carry) {
  if ((carry > 0 && delta < 0) || (carry < 0 && delta > 0)) carry = 0;
  const int sum = carry + delta;
  carry = sum % DELTA_PER_UNIT;
  // Truncated towards zero; a positive delta scrolls up, towards the first tiles.
  return -(sum / DELTA_PER_UNIT);
}

bool MouseWheel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  // A drop-down list or a dialog of its own keeps its wheel.
  if (w->window() != view_->window()) return false;
  const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
  if (delta == 0) return false;
  const int units = units_of(delta, carry_);
  if (units != 0) view_->scroll_units(units);
  return true;
}

}  // namespace sorvel::app
