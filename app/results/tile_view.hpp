#pragma once
// The tile grid: as many columns of same-sized tiles as the width holds, up to a most
// (never fewer than one, never a sideways scroll while one fits), visible slot s at row
// s / columns, column s % columns, 6 pixels around each tile. Only the tiles on screen
// are painted, and every position is a matter of arithmetic, so the view costs the same
// at 100 tiles as at a million. Keys move the current tile; space ticks it; a click on a
// tick box ticks; a double-click on a picture opens.

#include <QAbstractItemView>
#include <utility>

namespace sorvel::app {

class TileDelegate;
class TileModel;

class TileView : public QAbstractItemView {
  Q_OBJECT

 public:
  static constexpr int SPACING = 6;  // around every tile

  TileView(TileModel* model, TileDelegate* delegate, int max_columns, QWidget* parent = nullptr);

  [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;

  [[nodiscard]] int columns() const { return columns_; }
  [[nodiscard]] QSize cell_size() const;
  // The grid cell (row, column) of a visible slot.
  [[nodiscard]] std::pair<int, int> cell_of_row(int row) const { return {row / columns_, row % columns_}; }
  // The slots that meet the visible area widened by `margin_rows` rows above and below,
  // as [first, last); empty when there are none.
  [[nodiscard]] std::pair<int, int> rows_in_view(int margin_rows = 0) const;
  // Scrolls by whole tenths of the visible height: positive units move down.
  void scroll_units(int units);

 signals:
  // The visible slots may have changed: scrolled, resized, or the rows changed.
  void view_moved();
  // A double-click on the picture of the tile in that slot.
  void open_requested(int row);
  // The current tile moved (a click, the arrow keys): its slot, or -1 when there is none.
  void current_moved(int row);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  [[nodiscard]] int horizontalOffset() const override;
  [[nodiscard]] int verticalOffset() const override;
  [[nodiscard]] bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // The hand over a picture, which a double-click opens.
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void reset() override;

 private:
  [[nodiscard]] int rows_total() const;
  [[nodiscard]] QRect slot_rect(int row) const;  // in content coordinates

  TileModel* tiles_;
  TileDelegate* painter_;
  int max_columns_;
  int columns_;
  int pressed_on_box_ = -1;  // the slot whose tick box took the press
};

}  // namespace sorvel::app
