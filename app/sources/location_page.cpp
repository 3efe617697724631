// The location page of the modes "hard", "sd" and "camera", and the image picker. The
// page is built from nothing every time it is shown.
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "app/shell/app.hpp"
#include "app/shell/events.hpp"
#include "app/shell/theme.hpp"

namespace sorvel::app {
namespace {

QString title_for(const std::string& mode) {
  if (mode == "sd") return QString::fromUtf8("Connect your SD card to quickly scan and recover files!");
  if (mode == "camera") return QString::fromUtf8("Select your camera / removable device to recover photos");
  return QString::fromUtf8("Select a location to start searching");
}

}  // namespace

void App::_show_location_page() {
  _clear_content();

  auto* page = new QFrame(_content);
  page->setObjectName("location_page");
  set_style(page, STYLE_CONTENT);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(30, 26, 30, 26);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);

  auto* header = new QFrame(page);
  set_style(header, STYLE_CONTENT);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(title_for(mode), header);
  title->setObjectName("title");
  set_style(title, STYLE_H1);
  header_row->addWidget(title);
  header_row->addStretch(1);
  auto* refresh = new QLabel(QString::fromUtf8("↻ Refresh"), header);
  refresh->setObjectName("refresh");
  refresh->setFont(ui_font(9));
  paint_plain(refresh, qcolor(P.canvas), qcolor(P.accent));
  refresh->setCursor(Qt::PointingHandCursor);
  on_click(refresh, [this] { _show_location_page(); });
  header_row->addWidget(refresh);
  grid->addWidget(header, 0, 0);

  auto* body = new QFrame(page);
  body->setObjectName("body");
  set_style(body, STYLE_CONTENT);
  auto* cards = new QGridLayout(body);
  cards->setContentsMargins(0, 18, 0, 0);
  for (int c = 0; c < 3; ++c) cards->setColumnStretch(c, 1);
  grid->addWidget(body, 1, 0);
  grid->setRowStretch(1, 1);

  _set_page(page);
}

void App::_pick_image() {
  if (!hooks().dialogs.open_file) return;
  const auto chosen =
      hooks().dialogs.open_file(this, QString::fromUtf8("Select a raw disk image"),
                                QString::fromUtf8("Disk images (*.img *.dd *.bin *.iso *.raw);;All files (*)"));
  if (!chosen) return;
  const std::string path = chosen->toStdString();
  _choose_source("image", path, path, QFileInfo(*chosen).fileName().toStdString());
}

void App::_choose_source(const std::string& kind, const std::string& ident, const std::string& path,
                         const std::string& name) {
  source = Source{kind, ident, path, name};
}

}  // namespace sorvel::app
