// page_showcase: the real desktop application brought to one of its pages, for
// scripts/screenshot to show: the location page of a mode (with this machine's disks and
// volumes), the file-type dialog, or the results page after a real scan of an image.
//
// Usage: page_showcase hard|sd|camera|types
//        page_showcase results IMAGE
//        page_showcase recovered IMAGE   (its files saved into a temporary folder, the box up)

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <string>

#include "app/results/results_page.hpp"
#include "app/shell/app.hpp"
#include "app/thumbs/preview.hpp"

int main(int argc, char** argv) {
  using namespace sorvel::app;
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("sorvel");
  load_decoders();
  if (argc < 2) return 2;
  const std::string page = argv[1];
  // For "recovered": the folder dialog answered with a folder of our own, the options
  // as they are offered; the box itself is the platform's.
  QTemporaryDir saved;
  AppHooks hooks;
  if (page == "recovered") {
    hooks.dialogs.choose_folder = [&saved](QWidget*, const QString&, const QString&) {
      return std::optional<QString>(saved.path());
    };
    hooks.dialogs.recover_options = [](QWidget*, std::size_t, const QString&, bool keep) {
      return std::optional<bool>(keep);
    };
  }
  auto window = build_main_window(std::move(hooks));
  App* app = app_of(window.get());
  // As maximised: the virtual screen has no window manager to do it.
  window->setGeometry(QApplication::primaryScreen()->availableGeometry());
  window->show();
  QApplication::processEvents();

  if (page == "sd" || page == "camera" || page == "hard") {
    app->select_mode(page == "sd" ? Mode::sd : page == "camera" ? Mode::camera : Mode::hard);
  } else if (page == "types") {
    app->_choose_source(Source{SourceKind::image, "card.img", "card.img", "card.img"});
  } else if ((page == "results" || page == "recovered") && argc > 2) {
    const std::string image = argv[2];
    app->_choose_source(Source{SourceKind::image, image, image, image.substr(image.find_last_of('/') + 1)});
    // Confirmed as a user would: every type ticked.
    if (QDialog* d = app->type_dialog()) d->findChild<QPushButton*>("start")->click();
    if (page == "recovered") {
      // Recover pressed once the scan is over, as a user would.
      auto* poll = new QTimer(app);
      QObject::connect(poll, &QTimer::timeout, app, [app, poll] {
        ResultsPage* p = app->results_page();
        if (p == nullptr || !p->stop_btn || p->stop_btn->isEnabled()) return;
        poll->stop();
        p->recover_btn->click();
      });
      poll->start(200);
    }
  } else {
    return 2;
  }
  return QApplication::exec();
}
