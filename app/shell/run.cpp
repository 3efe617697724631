#include <QApplication>
#include <QGridLayout>
#include <QWidget>

#include "app/shell/app.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/version.hpp"
#include "app/thumbs/preview.hpp"

namespace sorvel::app {

int run(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("sorvel");
  QApplication::setApplicationVersion(QString::fromUtf8(VERSION.data(), static_cast<qsizetype>(VERSION.size())));
  load_decoders();

  QWidget window;
  window.setWindowTitle(QString::fromUtf8("sorvel ") + QApplication::applicationVersion() +
                        QString::fromUtf8(" — Data Recovery"));
  window.setMinimumSize(1000, 640);
  apply_theme(&window);
  auto* cell = new QGridLayout(&window);
  cell->setContentsMargins(0, 0, 0, 0);
  cell->setSpacing(0);
  App app(&window);
  // A window manager that refuses leaves the window at its own size.
  window.showMaximized();
  QApplication::exec();
  return 0;
}

}  // namespace sorvel::app
