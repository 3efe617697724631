/*
 * Lays the tiles out by arithmetic: a slot number, the cell size and the column count give a place
 * in the content, and the scroll bars' pixel values turn that into a place on screen.
 * updateGeometries settles the columns and the scroll ranges, so it has to run after a change of
 * size or rows and before anything asks where a tile is. Painting, hit tests and scrolling then
 * share the same slot arithmetic. Mouse and keys either tick through the model or ask for an
 * opening by signal, and view_moved tells listeners to look again at which slots are on screen.
 */
#include "app/results/tile_view.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/shell/theme.hpp"
#include "engine/io/align.hpp"

namespace sorvel::app {

// A most of at least 1 keeps columns_ fit to divide by before the first layout. The model and
// delegate pointers are set ahead of the body because setModel resets the view, which already runs
// updateGeometries and reads both.
TileView::TileView(TileModel* model, TileDelegate* delegate, int max_columns, QWidget* parent)
    : QAbstractItemView(parent),
      tiles_(model),
      painter_(delegate),
      max_columns_(std::max(1, max_columns)),
      columns_(max_columns_) {
  setModel(model);
  setItemDelegate(delegate);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Without tracking, moves with no button held would not arrive and the hand cursor over a
  // picture would not show.
  setMouseTracking(true);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Base, qcolor(P.canvas));
  pal.setColor(QPalette::Window, qcolor(P.canvas));
  viewport()->setPalette(pal);
  viewport()->setAutoFillBackground(true);
}

QSize TileView::cell_size() const { return painter_->tile_size() + QSize(2 * SPACING, 2 * SPACING); }

// A part-filled last line counts whole: 10 tiles in 4 columns take 3 lines.
int TileView::rows_total() const { return static_cast<int>(div_ceil(tiles_->rowCount(), columns_)); }

QRect TileView::slot_rect(int row) const {
  const QSize cell = cell_size();
  const auto [r, c] = cell_of_row(row);
  return QRect(QPoint(c * cell.width() + SPACING, r * cell.height() + SPACING), painter_->tile_size());
}

QRect TileView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= tiles_->rowCount()) return {};
  return slot_rect(index.row()).translated(-horizontalOffset(), -verticalOffset());
}

// The inverse of slot_rect, in viewport coordinates; a point in the spacing between tiles hits
// nothing.
QModelIndex TileView::indexAt(const QPoint& point) const {
  const QSize cell = cell_size();
  const QPoint at = point + QPoint(horizontalOffset(), verticalOffset());
  // Tested before dividing, since integer division rounds towards zero and would put -3 in column
  // 0.
  if (at.x() < 0 || at.y() < 0) return {};
  const int c = at.x() / cell.width(), r = at.y() / cell.height();
  // Right of the last column, the sum below would name a slot of the next line.
  if (c >= columns_) return {};
  const int row = r * columns_ + c;
  if (row >= tiles_->rowCount() || !slot_rect(row).contains(at)) return {};
  return tiles_->index(row);
}

void TileView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  // The whole cell is brought into view, its spacing included.
  const QRect r = slot_rect(index.row()).adjusted(-SPACING, -SPACING, SPACING, SPACING);
  const int h = viewport()->height(), w = viewport()->width();
  QScrollBar* v = verticalScrollBar();
  if (hint == PositionAtTop || (hint == EnsureVisible && r.top() < v->value())) {
    v->setValue(r.top());
  } else if (hint == PositionAtBottom || (hint == EnsureVisible && r.bottom() >= v->value() + h)) {
    // QRect's bottom is the last pixel inside, hence the + 1: a cell ending at 647 in a view 500
    // high scrolls to 148, which shows 148 to 647.
    v->setValue(r.bottom() + 1 - h);
  } else if (hint == PositionAtCenter) {
    v->setValue(r.center().y() - h / 2);
  }
  // Sideways the hint plays no part: the bar moves just far enough, and not at all when the cell
  // already fits in view.
  QScrollBar* hb = horizontalScrollBar();
  if (r.left() < hb->value()) {
    hb->setValue(r.left());
  } else if (r.right() >= hb->value() + w) {
    hb->setValue(r.right() + 1 - w);
  }
}

std::pair<int, int> TileView::rows_in_view(int margin_rows) const {
  const int count = tiles_->rowCount();
  if (count == 0) return {0, 0};
  const int ch = cell_size().height();
  const int top = verticalOffset();
  const int first_line = std::max(0, top / ch - margin_rows);
  const int last_line = (top + std::max(1, viewport()->height()) - 1) / ch + margin_rows;
  // Both ends are held to the count, so an offset past the last tile gives an empty range.
  const int first = std::min(count, first_line * columns_);
  const int last = std::min(count, (last_line + 1) * columns_);
  return {first, last};
}

void TileView::scroll_units(int units) {
  QScrollBar* v = verticalScrollBar();
  v->setValue(v->value() + units * (viewport()->height() / 10));
}

QModelIndex TileView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = tiles_->rowCount();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return tiles_->index(0);
  // As many whole lines as fit, and at least one, so a page key still moves in a very low window.
  const int per_page = std::max(1, viewport()->height() / cell_size().height()) * columns_;
  int row = current.row();
  switch (action) {
    case MoveLeft:
    case MovePrevious:
      row -= 1;
      break;
    case MoveRight:
    case MoveNext:
      row += 1;
      break;
    case MoveUp:
      row = row >= columns_ ? row - columns_ : row;
      break;
    case MoveDown:
      // With no tile straight below, the current one stays: of 10 tiles in 4 columns, slot 7 does
      // not move, though slots 8 and 9 lie on the next line.
      row = row + columns_ < count ? row + columns_ : row;
      break;
    case MovePageUp:
      row -= per_page;
      break;
    case MovePageDown:
      row += per_page;
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = count - 1;
      break;
  }
  // Steps past either end stop at the first or last tile; left and right run on across line ends.
  return tiles_->index(std::clamp(row, 0, count - 1));
}

int TileView::horizontalOffset() const { return horizontalScrollBar()->value(); }
int TileView::verticalOffset() const { return verticalScrollBar()->value(); }
bool TileView::isIndexHidden(const QModelIndex&) const { return false; }

void TileView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  // One tile at a time: the one under the rectangle's corner.
  const QModelIndex at = indexAt(rect.normalized().topLeft());
  if (at.isValid()) {
    selectionModel()->select(at, flags);
  } else {
    selectionModel()->clearSelection();
  }
}

QRegion TileView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  for (const QModelIndex& i : selection.indexes()) region += visualRect(i);
  return region;
}

void TileView::updateGeometries() {
  const QSize cell = cell_size();
  // The columns come first because rows_total divides by them. A width of 900 holds 4 cells of
  // 212; a width below one cell still gives 1 column, and the sideways bar gets a range.
  columns_ = std::clamp(viewport()->width() / std::max(1, cell.width()), 1, max_columns_);
  const int content_h = rows_total() * cell.height();
  const int content_w = columns_ * cell.width();
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, std::max(0, content_h - viewport()->height()));
  v->setPageStep(viewport()->height());
  v->setSingleStep(std::max(1, viewport()->height() / 10));
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, std::max(0, content_w - viewport()->width()));
  h->setPageStep(viewport()->width());
  h->setSingleStep(std::max(1, cell.width() / 4));
  QAbstractItemView::updateGeometries();
}

void TileView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.fillRect(event->rect(), qcolor(P.canvas));
  const auto [first, last] = rows_in_view();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex current = currentIndex();
  for (int row = first; row < last; ++row) {
    const QModelIndex index = tiles_->index(row);
    option.rect = visualRect(index);
    if (!option.rect.intersects(event->rect())) continue;
    // Set afresh for each tile, so the focus mark of one does not carry over to the next.
    option.state = QStyle::State_Enabled;
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    painter_->paint(&p, option, index);
  }
}

void TileView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  // The new column count has to stand before view_moved, whose listeners may ask for the rows in
  // view.
  updateGeometries();
  emit view_moved();
}

void TileView::scrollContentsBy(int dx, int dy) {
  // Moves the pixels already painted, so just the uncovered strip needs painting.
  viewport()->scroll(dx, dy);
  emit view_moved();
}

// A press on a box only notes its slot; the tick waits for a release on the same box, so dragging
// off it cancels.
void TileView::mousePressEvent(QMouseEvent* event) {
  pressed_on_box_ = -1;
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && at.isValid() &&
      painter_->box_rect(visualRect(at)).contains(event->position().toPoint())) {
    pressed_on_box_ = at.row();
  }
  QAbstractItemView::mousePressEvent(event);
}

void TileView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && at.isValid() && at.row() == pressed_on_box_ &&
      painter_->box_rect(visualRect(at)).contains(event->position().toPoint())) {
    tiles_->toggle_row(at.row());
  }
  pressed_on_box_ = -1;
  QAbstractItemView::mouseReleaseEvent(event);
}

// Qt sends this in place of the second press, so mousePressEvent does not run for it and the box
// has to be noted here for the release that follows.
void TileView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex at = indexAt(pos);
  if (event->button() != Qt::LeftButton || !at.isValid()) return;
  if (painter_->picture_rect(visualRect(at)).contains(pos)) {
    emit open_requested(at.row());
  } else if (painter_->box_rect(visualRect(at)).contains(pos)) {
    // The second click of a quick pair on the box ticks again, as two clicks do.
    pressed_on_box_ = at.row();
  }
}

void TileView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex at = indexAt(pos);
  const bool on_picture = at.isValid() && painter_->picture_rect(visualRect(at)).contains(pos);
  viewport()->setCursor(on_picture ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractItemView::mouseMoveEvent(event);
}

void TileView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  // Plain space is taken even with no current tile, so the base class does not act on it; with a
  // modifier it goes on to the base.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    if (current.isValid()) tiles_->toggle_row(current.row());
    event->accept();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current.isValid()) {
    emit open_requested(current.row());
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

void TileView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  // Only new tiles that land on screen cost a repaint.
  const auto [first, last] = rows_in_view();
  // `end` is the last new row itself while `last` is one past the view: with slots [0, 20) on
  // screen, rows 20 to 40 cause no repaint.
  if (start < last && end >= first) viewport()->update();
  emit view_moved();
}

void TileView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  emit current_moved(current.isValid() ? current.row() : -1);
}

// After a reset the number of rows may be quite different, so the scroll ranges are worked out
// again before the repaint and the signal.
void TileView::reset() {
  QAbstractItemView::reset();
  updateGeometries();
  viewport()->update();
  emit view_moved();
}

}  // namespace sorvel::app
