#pragma once
// The whole application on the offscreen platform, driven as a user drives it: every
// dialog and message box answered by the test and written down, device lists handed in
// where a test needs particular ones, and opening a file or folder written down instead
// of starting another program. The UI message queue drains on its own 100 ms timer, as
// in the real window; wait_until lets the event loop run until something holds.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/results/results_page.hpp"
#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/app.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/sidebar.hpp"
#include "core/session/scan_session.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::app::test {

inline QString q(const char* s) { return QString::fromUtf8(s); }
inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct Box {
  QString title, text;
};

struct AppWindow {
  // Answers.
  std::optional<QString> open_file_answer;
  std::optional<QString> folder_answer;
  bool yes_answer = true;
  // The recovery's options: absent keeps what the dialog offers; set, that choice.
  std::optional<bool> keep_answer;
  bool cancel_recover_options = false;
  bool open_folder_answer = true;  // a box that offers the folder: open it
  bool viewer = true;              // false: no program on the machine opens a file
  bool admin = true;
  // What was asked and shown.
  std::vector<QString> file_dialogs, folder_dialogs;
  std::vector<QString> dialog_starts;  // the folder each file dialog started in
  std::vector<Box> infos, errors, questions;
  struct RecoverAsk {
    std::size_t files;
    QString folder;
    bool keep;  // as the dialog offered it
  };
  std::vector<RecoverAsk> recover_asks;
  std::vector<std::filesystem::path> opened;  // the application hands them over in UTF-8

  std::unique_ptr<QWidget> window;
  App* app = nullptr;

  using Disks = std::function<std::vector<platform::PhysicalDisk>()>;
  using Volumes = std::function<std::vector<platform::Volume>()>;

  // Without lists, the machine's own disks and volumes.
  explicit AppWindow(Disks disks = {}, Volumes volumes = {}, QSize size = QSize(1400, 900)) {
    AppHooks hooks;
    hooks.is_admin = [this] { return admin; };
    hooks.dialogs.open_file = [this](QWidget*, const QString& title, const QString&, const QString& start) {
      file_dialogs.push_back(title);
      dialog_starts.push_back(start);
      return open_file_answer;
    };
    hooks.dialogs.choose_folder = [this](QWidget*, const QString& title, const QString& start) {
      folder_dialogs.push_back(title);
      dialog_starts.push_back(start);
      return folder_answer;
    };
    hooks.dialogs.info = [this](QWidget*, const QString& t, const QString& x) { infos.push_back({t, x}); };
    hooks.dialogs.error = [this](QWidget*, const QString& t, const QString& x) { errors.push_back({t, x}); };
    hooks.dialogs.recover_options = [this](QWidget*, std::size_t n, const QString& folder, bool keep) {
      recover_asks.push_back({n, folder, keep});
      if (cancel_recover_options) return std::optional<bool>();
      return keep_answer ? keep_answer : std::optional<bool>(keep);
    };
    hooks.dialogs.offer_folder = [this](QWidget*, const QString& t, const QString& x) {
      infos.push_back({t, x});
      return open_folder_answer;
    };
    hooks.dialogs.ask_yes_no = [this](QWidget*, const QString& t, const QString& x) {
      questions.push_back({t, x});
      return yes_answer;
    };
    hooks.list_disks = std::move(disks);
    hooks.list_volumes = std::move(volumes);
    hooks.open_path = [this](const std::string& p) {
      const std::filesystem::path path = platform::utf8_path(p);
      if (!viewer && !std::filesystem::is_directory(path))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "no program for " + p);
      opened.push_back(path);
    };
    window = build_main_window(std::move(hooks));
    app = app_of(window.get());
    window->resize(size);
    window->show();
    QApplication::processEvents();
  }
  ~AppWindow() {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Runs the event loop (drains included) until `done` holds; false after `limit`.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > limit.count()) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // An image chosen as a user chooses it: the sidebar's "Disk Image" and the file dialog.
  void pick_image(const std::string& path) {
    open_file_answer = QString::fromStdString(path);
    QTest::mouseClick(app->sidebar()->nav_item(Mode::image).label, Qt::LeftButton);
  }
  // The same choice without the dialog: the type dialog opens.
  void choose_image(const std::string& path) const {
    app->_choose_source(Source{SourceKind::image, path, path, path.substr(path.find_last_of("/\\") + 1)});
  }

  [[nodiscard]] ResultsPage* page() const { return app->results_page(); }
  [[nodiscard]] QString scan_text() const { return page() ? page()->scan_lbl->text() : QString(); }
  // Waits for the page's scan to end: "Quick scan complete" (or the formatted card's hint),
  // "Deep scan complete", "Stopped" or "Failed".
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(120)) const {
    return wait_until(
        [this] {
          const QString s = scan_text();
          return s == "Quick scan complete" || s == "Deep scan complete" || s == "Stopped" || s == "Failed" ||
                 s == FORMATTED_HINT;
        },
        limit);
  }
  // Presses the type dialog's button, as it is ticked.
  void confirm_types() const {
    QDialog* d = app->type_dialog();
    if (d != nullptr) QTest::mouseClick(d->findChild<QPushButton*>("start"), Qt::LeftButton);
  }
  // Clicks the type card of `category`.
  void click_type(const std::string& category) const {
    QDialog* d = app->type_dialog();
    if (d == nullptr) return;
    for (auto* card : d->findChildren<QFrame*>("type_card"))
      if (card->property("category").toString().toStdString() == category) QTest::mouseClick(card, Qt::LeftButton);
  }
  // A double-click on the picture of the tile in `row`, scrolled into view first.
  void double_click(int row) const {
    auto* view = page()->canvas;
    const auto* delegate = static_cast<const TileDelegate*>(view->itemDelegate());
    view->scrollTo(page()->model()->index(row));
    const QRect tile = view->visualRect(page()->model()->index(row));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, delegate->picture_rect(tile).center());
  }
  // The source chosen with no type ticked (every type, those outside the categories too),
  // the dialog confirmed; true once the scan has ended.
  bool scan_every_type(SourceKind kind, const std::string& path, const std::string& name) {
    app->_choose_source(Source{kind, path, path, name});
    if (TypeDialog* d = app->type_dialog())
      for (const std::string& cat : d->ticked_categories()) click_type(cat);
    confirm_types();
    return wait_for_end();
  }
  // Recover pressed; waits for its box.
  bool recover_and_wait() {
    const std::size_t before = infos.size();
    QTest::mouseClick(page()->recover_btn, Qt::LeftButton);
    return wait_until([&] { return infos.size() > before; });
  }
};

}  // namespace sorvel::app::test
