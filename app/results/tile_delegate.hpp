#pragma once
// Paints one result tile: the picture or its ".ext" placeholder, the tick box, the name
// cut in its middle to fit, the "DEL" badge of a deleted file, and the date's day with
// the size. Every
// tile has the same size, the largest a tile can take, so the grid is laid out by
// arithmetic alone.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

namespace sorvel::app {

class TileModel;
class ThumbCache;

class TileDelegate : public QStyledItemDelegate {
 public:
  TileDelegate(const TileModel* model, ThumbCache* cache, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The tooltip's text as it is, without the item view's rich-text guess.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  [[nodiscard]] QSize tile_size() const { return tile_; }
  // Parts of a tile drawn at `tile`: where a double-click opens and where a click ticks.
  [[nodiscard]] QRect picture_rect(const QRect& tile) const;
  [[nodiscard]] QRect box_rect(const QRect& tile) const;

 private:
  const TileModel* model_;
  ThumbCache* cache_;
  QFont placeholder_font_, name_font_, badge_font_, date_font_;
  QSize picture_;  // the picture area: a thumbnail's box, or the placeholder's 14 x 5 characters
  int caption_h_;  // the caption row: tick box, name, badge
  int date_h_;
  QSize box_;  // the tick box
  QSize tile_;
};

}  // namespace sorvel::app
