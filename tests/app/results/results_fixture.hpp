#pragma once
// A main window on the offscreen platform with a results page, driven as a scan session
// drives it: by posting messages and draining the queue.

#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/results/results_page.hpp"
#include "app/shell/app.hpp"

namespace sorvel::app::test {

struct ResultsWindow {
  std::vector<std::pair<QString, QString>> errors;  // title, text of every error box
  std::unique_ptr<QWidget> window;
  App* app = nullptr;
  ResultsPage* page = nullptr;

  explicit ResultsWindow(QSize size = QSize(1600, 1000), SessionId session = 0) {
    AppHooks hooks;
    hooks.is_admin = [] { return true; };
    hooks.dialogs.error = [this](QWidget*, const QString& title, const QString& text) {
      errors.emplace_back(title, text);
    };
    window = build_main_window(std::move(hooks));
    app = app_of(window.get());
    window->resize(size);
    window->show();
    page = app->_build_results_page(session, "card.img");
    QApplication::processEvents();
  }
  ~ResultsWindow() {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void post(UiMessage m) { app->queue()->post(std::move(m)); }
  // One drain, then the events it caused (paints, the picture requests).
  void drain() {
    app->_poll_queue();
    QApplication::processEvents();
  }
};

// A "file" message of a quick-scan or carved file.
inline FileMsg file(const std::string& path, const std::string& ext, TileStatus status = TileStatus::live,
                    std::uint64_t size = 1000, std::optional<std::string> date = std::nullopt,
                    std::uint64_t offset = 0) {
  FileMsg m;
  m.rec = Recovered{path, "fs", ext, offset, size, {{offset, size}}};
  m.status = status;
  m.date = std::move(date);
  return m;
}

}  // namespace sorvel::app::test
