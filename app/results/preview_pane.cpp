/*
 * Builds a column of picture, name, facts and bytes, and fills it in two steps. Showing a tile
 * writes all that the tile itself knows, with its extension in place of the picture, and hides the
 * bytes of the tile before. The detail that follows brings either a picture or, without one, the
 * first bytes as text. Clearing returns the pane to the state it starts in.
 */
#include "app/results/preview_pane.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <string>

#include "app/results/head_text.hpp"
#include "app/shell/qt_text.hpp"
#include "engine/catalogue.hpp"
#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

QString status_text(TileStatus s) {
  switch (s) {
    case TileStatus::deleted:
      return u("Deleted");
    case TileStatus::live:
      return u("Existing");
    case TileStatus::unknown:
      break;
  }
  // Reached by `unknown` and by a value outside the enum.
  return u("Found by deep scan");
}

// "1.2 MB (1,234,567 bytes)"
QString size_text(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Goes from right to left, so that a comma put in does not shift the places still to come:
  // 1234567 becomes 1234,567 at 4, then 1,234,567 at 1. Three digits start at 0 and get none.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return u(platform::human_size(static_cast<std::int64_t>(n))) + u(" (") + u(digits) + u(n == 1 ? " byte)" : " bytes)");
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : PlainFrame(parent, qcolor(P.panel), qcolor(P.border)) {
  setObjectName("preview_pane");
  setFixedWidth(WIDTH);
  auto* column = new QVBoxLayout(this);
  // The side margins are the 13 that PICTURE counts with: 240 - 2 * 13 leaves 214 for the picture.
  column->setContentsMargins(13, 13, 13, 13);
  column->setSpacing(8);

  picture_lbl = new QLabel(this);
  picture_lbl->setObjectName("preview_picture");
  picture_lbl->setFixedSize(PICTURE, PICTURE);
  picture_lbl->setAlignment(Qt::AlignCenter);
  picture_lbl->setFont(ui_font_semibold(14));
  paint_plain(picture_lbl, qcolor("#eef2ff"), qcolor(P.accent));
  column->addWidget(picture_lbl);

  name_lbl = plain_label(this, QString(), ui_font_semibold(10), P.text, P.panel);
  name_lbl->setObjectName("preview_name");
  name_lbl->setWordWrap(true);
  // A QLabel guesses the format by default, and a file name that looks like markup would be
  // rendered instead of shown.
  name_lbl->setTextFormat(Qt::PlainText);
  column->addWidget(name_lbl);

  info_lbl = plain_label(this, QString(), ui_font(9), P.muted, P.panel);
  info_lbl->setObjectName("preview_info");
  info_lbl->setWordWrap(true);
  info_lbl->setTextFormat(Qt::PlainText);
  column->addWidget(info_lbl);

  bytes_box = new QPlainTextEdit(this);
  bytes_box->setObjectName("preview_bytes");
  bytes_box->setReadOnly(true);
  bytes_box->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(8);
  bytes_box->setFont(mono);
  column->addWidget(bytes_box, 1);
  // Takes the spare height while the bytes are hidden, which keeps the labels at the top; when
  // they show, their stretch of 1 wins.
  column->addStretch(0);
  clear();
}

void PreviewPane::clear() {
  picture_lbl->setPixmap(QPixmap());
  picture_lbl->setText(QString());
  name_lbl->setText(u("Select a file to see it here"));
  info_lbl->clear();
  bytes_box->clear();
  bytes_box->hide();
}

void PreviewPane::show_tile(const Tile& tile) {
  picture_lbl->setPixmap(QPixmap());
  // Stands in until set_detail brings a picture, and stays when there is none.
  picture_lbl->setText(u(".") + u(tile.rec.ext));
  name_lbl->setText(u(tile.name));
  QString info;
  if (!tile.folder.empty()) info += u("Folder: ") + u(tile.folder) + u("\n");
  if (tile.volume != nullptr) info += u("Volume: ") + u(*tile.volume) + u("\n");
  info += u("Size: ") + size_text(tile.rec.size) + u("\n");
  if (tile.date && !tile.date->empty()) info += u("Date: ") + u(*tile.date) + u("\n");
  info += u("Status: ") + status_text(tile.status) + u("\n");
  if (tile.state) info += u("State: ") + u(core::state_name(*tile.state)) + u("\n");
  // The tile's own category goes first; only a tile without one has it worked out from the
  // extension.
  const std::string& cat = tile.cat != nullptr ? *tile.cat : category_of(tile.rec.ext);
  info += u("Type: ") + u(cat) + (tile.rec.ext.empty() ? QString() : u(" · .") + u(tile.rec.ext)) + u("\n");
  info += u("Offset: ") + QString::number(tile.rec.offset);
  info_lbl->setText(info);
  bytes_box->clear();
  bytes_box->hide();
}

// Is not told which tile the detail belongs to: the caller has to pass only that of the tile now
// shown.
void PreviewPane::set_detail(const std::optional<QImage>& picture, std::span<const std::uint8_t> head) {
  // A null image counts as no picture, so the bytes are shown instead of an empty square.
  if (picture && !picture->isNull()) {
    picture_lbl->setText(QString());
    picture_lbl->setPixmap(QPixmap::fromImage(*picture));
    bytes_box->hide();
    return;
  }
  // No picture: the bytes say what the file holds.
  bytes_box->setPlainText(QString::fromUtf8(head_text(head)));
  // With no bytes either, the box stays hidden and the extension alone fills the square.
  bytes_box->setVisible(!head.empty());
}

}  // namespace sorvel::app
