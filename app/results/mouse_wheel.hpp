#pragma once
// The mouse wheel over any widget of the results page's window scrolls the tile grid:
// one unit, a tenth of the visible height, per 120 of wheel delta, positive deltas up.
// Finer wheels and touchpads send smaller deltas; what is left over carries to the next
// event of the same direction, so they scroll too. Lives as long as its owner.

#include <QObject>

namespace sorvel::app {

class TileView;

class MouseWheel : public QObject {
 public:
  static constexpr int DELTA_PER_UNIT = 120;

  MouseWheel(TileView* view, QObject* owner);
  ~MouseWheel() override;
  MouseWheel(const MouseWheel&) = delete;
  MouseWheel& operator=(const MouseWheel&) = delete;

  // The units one wheel event of `delta` moves, given what was left over; updates `carry`.
  [[nodiscard]] static int units_of(int delta, int& carry);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TileView* view_;
  int carry_ = 0;
};

}  // namespace sorvel::app
