/*
 * Draws result tiles at one fixed size. The constructor measures the fonts and the style's tick
 * box once and derives the tile from them; sizeHint reports that size, and picture_rect and
 * box_rect place the parts inside it. paint takes the record from the model and the picture from
 * the cache, and draws from the top down: frame, picture or placeholder, state mark, caption, date
 * line.
 */
#include "app/results/tile_delegate.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>

#include "app/results/thumb_cache.hpp"
#include "app/results/tile_model.hpp"
#include "app/shell/name_elide.hpp"
#include "app/shell/theme.hpp"
#include "app/thumbs/preview.hpp"
#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

constexpr int kBorder = 1;
constexpr int kPad = 6;  // picture and caption: 6 pixels left and right, 6 above the picture
constexpr int kBelowPicture = 2;
constexpr int kDateChars = 10;
constexpr int kBoxGap = 4;  // between the tick box and the name
constexpr const char* kPlaceholderBackground = "#eef2ff";
constexpr int kVeilAlpha = 150;  // of 255: the picture still shows through, faintly
constexpr int kMark = 14;        // the state mark's diameter

}  // namespace

TileDelegate::TileDelegate(const TileModel* model, ThumbCache* cache, QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model),
      cache_(cache),
      placeholder_font_(ui_font_semibold(12)),
      name_font_(ui_font(8)),
      badge_font_(ui_font(7, true)),
      date_font_(ui_font(7)) {
  const QFontMetrics ph(placeholder_font_);
  picture_ = QSize(std::max(THUMB, 14 * ph.averageCharWidth()), std::max(THUMB, 5 * ph.lineSpacing()));
  const int indicator = QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
  box_ = QSize(indicator, QApplication::style()->pixelMetric(QStyle::PM_IndicatorHeight));
  // The tallest of the three sets the row, plus 4 pixels, so box_rect has at least 2 pixels to put
  // above the box.
  caption_h_ = std::max({box_.height(), QFontMetrics(name_font_).height(), QFontMetrics(badge_font_).height()}) + 4;
  date_h_ = QFontMetrics(date_font_).height();
  // Across, the fixed parts add 2 + 12 = 14 pixels to the picture; down, 2 + 6 + 2 + 6 = 16 to the
  // picture, caption and date rows. The rectangles and paint use the same constants, so a change
  // here must be matched there.
  tile_ = QSize(2 * kBorder + 2 * kPad + picture_.width(),
                2 * kBorder + kPad + picture_.height() + kBelowPicture + caption_h_ + date_h_ + kPad);
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return tile_; }

QRect TileDelegate::picture_rect(const QRect& tile) const {
  return QRect(tile.left() + kBorder + kPad, tile.top() + kBorder + kPad, picture_.width(), picture_.height());
}

QRect TileDelegate::box_rect(const QRect& tile) const {
  const QRect pic = picture_rect(tile);
  // QRect::bottom() is the last row inside, hence the + 1. In a 20-pixel caption a 14-pixel box
  // sits (20 - 14) / 2 = 3 pixels down.
  const int top = pic.bottom() + 1 + kBelowPicture + (caption_h_ - box_.height()) / 2;
  return QRect(QPoint(pic.left(), top), box_);
}

void TileDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto tile_index = static_cast<std::uint32_t>(index.data(TileModel::TileIndexRole).toULongLong());
  const Tile& t = model_->tile(tile_index);
  // The drawn tile takes its place from the view but its size from tile_, so a larger cell does
  // not stretch it.
  const QRect r(option.rect.topLeft(), tile_);
  p->save();

  // Frame: `panel` with a 1-pixel `border`; the keyboard's tile carries the accent.
  const bool current = (option.state & QStyle::State_HasFocus) != 0;
  p->fillRect(r, qcolor(P.panel));
  p->setPen(QPen(qcolor(current ? P.accent : P.border), 1));
  p->setBrush(Qt::NoBrush);
  // A 1-pixel pen draws the right and bottom edges one pixel beyond the rectangle given, so it is
  // shrunk to stay inside the tile.
  p->drawRect(r.adjusted(0, 0, -1, -1));

  const QRect pic = picture_rect(r);
  // Looking up also marks the picture as the most recent, so those painted lately are evicted
  // last.
  if (const QPixmap* picture = cache_->use(tile_index)) {
    // A smaller picture keeps its size and is centred: 150 x 100 in a 150 x 112 area starts 6
    // pixels down.
    const QSize s = picture->size().boundedTo(pic.size());
    const QRect at(pic.left() + (pic.width() - s.width()) / 2, pic.top() + (pic.height() - s.height()) / 2, s.width(),
                   s.height());
    p->drawPixmap(at, *picture);
  } else {
    p->fillRect(pic, QColor(kPlaceholderBackground));
    p->setPen(qcolor(P.accent));
    p->setFont(placeholder_font_);
    p->drawText(pic, Qt::AlignCenter, QString::fromUtf8(".") + QString::fromStdString(t.rec.ext));
  }
  // A file the medium no longer holds as it was: its picture dimmed, a mark in its corner
  // (warn for part of it gone, danger for all of it or a broken chain); the tooltip says
  // the word.
  if (!recoverable(t.state)) {
    QColor veil = qcolor(P.panel);
    veil.setAlpha(kVeilAlpha);
    p->fillRect(pic, veil);
    // recoverable() is true for an absent state, so the state has a value here.
    const bool part = *t.state == RecoveryState::partly_overwritten;
    // For an area 150 wide from 0, right() is 149 and the mark starts at 134, leaving 2 pixels
    // free at its right.
    const QRect mark(pic.right() + 1 - kMark - 2, pic.top() + 2, kMark, kMark);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    p->setBrush(qcolor(part ? P.warn : P.danger));
    p->drawEllipse(mark);
    p->setPen(qcolor(P.panel));
    p->setFont(badge_font_);
    p->drawText(mark, Qt::AlignCenter, QString::fromUtf8("!"));
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setBrush(Qt::NoBrush);
  }

  // Caption: tick box, name, and the badge at the right end.
  QStyleOptionButton box;
  box.rect = box_rect(r);
  box.state = QStyle::State_Enabled | (t.sel ? QStyle::State_On : QStyle::State_Off);
  box.palette = option.palette;
  box.palette.setColor(QPalette::Base, qcolor(P.panel));
  box.palette.setColor(QPalette::Window, qcolor(P.panel));
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, widget);

  const QRect caption(pic.left(), pic.bottom() + 1 + kBelowPicture, pic.width(), caption_h_);
  int name_right = caption.right();
  if (t.status == TileStatus::deleted) {
    p->setFont(badge_font_);
    p->setPen(qcolor(P.danger));
    const QString badge = QString::fromUtf8("DEL");
    const int w = QFontMetrics(badge_font_).horizontalAdvance(badge);
    p->drawText(QRect(caption.right() + 1 - w, caption.top(), w, caption.height()), Qt::AlignVCenter, badge);
    // The name gives way to the badge: one 18 pixels wide ends it 22 pixels earlier.
    name_right -= w + kBoxGap;
  }
  p->setFont(name_font_);
  p->setPen(qcolor(P.text));
  const int name_left = box.rect.right() + 1 + kBoxGap;
  const int name_width = name_right - name_left + 1;
  p->drawText(QRect(name_left, caption.top(), name_width, caption.height()), Qt::AlignVCenter | Qt::AlignLeft,
              elide_name(QString::fromStdString(t.name), QFontMetrics(name_font_), name_width));

  // Under the name: the day it was written, and its size.
  QString line = QString::fromStdString(platform::human_size(static_cast<std::int64_t>(t.rec.size)));
  // The first ten characters are kept, so 2021-03-04 10:20 shows as 2021-03-04.
  if (t.date && !t.date->empty())
    line = QString::fromStdString(*t.date).left(kDateChars) + QString::fromUtf8(" · ") + line;
  p->setFont(date_font_);
  p->setPen(qcolor(P.muted));
  p->drawText(QRect(r.left(), caption.bottom() + 1, r.width(), date_h_), Qt::AlignHCenter | Qt::AlignTop, line);
  p->restore();
}

bool TileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  // Plain text: a file name that looks like markup is shown as it is.
  const QString text = index.data(Qt::ToolTipRole).toString().toHtmlEscaped().replace('\n', "<br>");
  // Escaping comes before the line breaks become tags, which would otherwise be escaped too; the
  // pre style keeps long lines unwrapped and runs of spaces whole.
  QToolTip::showText(event->globalPos(), "<p style='white-space:pre'>" + text + "</p>", view, option.rect);
  return true;
}

}  // namespace sorvel::app
