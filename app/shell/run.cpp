#include <QApplication>
#include <QGridLayout>
#include <QWidget>
#include <cstdlib>

#include "app/shell/app.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/tight_layout.hpp"
#include "app/shell/version.hpp"
#include "app/thumbs/preview.hpp"
#include "platform/output_file.hpp"

namespace sorvel::app {

std::unique_ptr<QWidget> build_main_window(AppHooks hooks) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromUtf8("sorvel ") + QString::fromUtf8(VERSION.data(), VERSION.size()) +
                         QString::fromUtf8(" — Data Recovery"));
  window->setMinimumSize(1000, 640);
  apply_theme(window.get());
  tight_layout<QGridLayout>(window.get());
  new App(window.get(), std::move(hooks));
  return window;
}

App* app_of(QWidget* window) {
  for (QObject* c : window->children()) {
    if (auto* a = dynamic_cast<App*>(c)) return a;
  }
  return nullptr;
}

int run(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("sorvel");
  QApplication::setOrganizationName("sorvel");
  load_decoders();
  auto window = build_main_window();
  // A window manager that refuses leaves the window at its own size.
  window->showMaximized();
  QApplication::exec();
  // The App asks its workers to stop and waits a moment for them.
  window.reset();
  if (Workers::alive() > 0) {
    // One is stuck on the medium: end here, before the process's static destructors could
    // pull anything from under it, and leave no unfinished file behind.
    platform::remove_unfinished_outputs();
    std::_Exit(0);
  }
  return 0;
}

}  // namespace sorvel::app
