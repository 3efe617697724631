/*
 * Paints a track over the full width and the used share on top of it. The size comes from the
 * widget at each paint, so resizing needs no extra state.
 */
#include "app/sources/usage_bar.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/shell/theme.hpp"

namespace sorvel::app {

UsageBar::UsageBar(std::optional<std::int64_t> used, std::int64_t total, QWidget* parent)
    : QWidget(parent), used_(used), total_(total) {
  setFixedHeight(HEIGHT);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double UsageBar::fraction() const {
  // A zero total is caught before the division and ends up at the 0.03 minimum.
  const double f = total_ == 0 ? 0.0 : static_cast<double>(used_.value_or(0)) / static_cast<double>(total_);
  return std::clamp(f, 0.03, 1.0);
}

int UsageBar::filled_width(int width) const {
  const int w = width == 0 ? 200 : width;
  // Rounds down: at the minimum fraction, a width of 250 gives 7.5 and so 7 pixels.
  return static_cast<int>(std::floor(w * fraction()));
}

void UsageBar::paintEvent(QPaintEvent*) {
  // Drawn anew at every size, the first layout included.
  QPainter p(this);
  const int w = width() == 0 ? 200 : width();
  p.fillRect(QRect(0, 0, w, HEIGHT), qcolor(P.track));
  p.fillRect(QRect(0, 0, filled_width(width()), HEIGHT), qcolor(P.accent));
}

}  // namespace sorvel::app
