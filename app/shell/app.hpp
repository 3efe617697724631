#pragma once
// App, the application controller: the sidebar with the four modes, the content area
// that shows one page at a time, the UI message queue and its drain, and the state of
// the chosen source that the pages read and change.

#include <QFrame>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/shell/dialogs.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/source.hpp"
#include "app/shell/ui_queue.hpp"

class QLabel;

namespace sorvel::app {

// Set means the running scan is to stop; shared with the workers of a session.
using CancelFlag = std::atomic<bool>;

// One sidebar item: the row, its accent strip, glyph and label.
struct NavItem {
  QFrame* row = nullptr;
  QFrame* strip = nullptr;
  QLabel* glyph = nullptr;
  QLabel* label = nullptr;
};

// What App asks of the outside world; tests hand in their own.
struct AppHooks {
  Dialogs dialogs = Dialogs::native();
  std::function<bool()> is_admin;  // empty: the platform's check
};

class App : public QFrame {
 public:
  explicit App(QWidget* master, AppHooks hooks = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void select_mode(const std::string& key);
  void _highlight_nav(const std::string& key);
  // Empties the content area; the old page is gone from it at once and deleted as soon as
  // the event that led here has been handled (it may be that page's own click).
  void _clear_content();
  [[nodiscard]] bool _is_admin() const;

  // One drain of the queue: every pending message, those posted meanwhile included;
  // then the next drain is armed 100 ms later.
  void _poll_queue();
  // Dispatches one message; a handler's failure is swallowed.
  void _handle(UiMessage& msg);

  // Location pages and the image picker.
  void _show_location_page();
  void _pick_image();
  void _choose_source(const std::string& kind, const std::string& ident, const std::string& path,
                      const std::string& name);

  [[nodiscard]] const AppHooks& hooks() const { return hooks_; }
  // The page the content area shows, or null.
  [[nodiscard]] QWidget* page() const;

  // Fields, in the order construction sets them.
  QWidget* master;
  std::shared_ptr<UiQueue> queue;
  std::shared_ptr<CancelFlag> cancel_event;
  std::string mode = "hard";
  std::optional<Source> source;
  std::optional<std::set<std::string>> only_exts;
  std::pair<std::string, std::optional<std::string>> _filter{"all", std::nullopt};
  std::string _status_filter = "all";
  std::map<std::string, std::size_t> _counts;
  int _cols = 6;
  bool _first_progress = false;
  std::map<std::string, NavItem> _nav_items;
  QLabel* admin_lbl = nullptr;
  QFrame* _content = nullptr;

  // Handlers of the message kinds, registered by the pages that show them.
  Dispatcher handlers;

 private:
  void _build_sidebar();
  // Puts a freshly built page into the content area.
  void _set_page(QWidget* page);

  AppHooks hooks_;
};

// The main window with its title, minimum size and theme, and App inside it.
[[nodiscard]] std::unique_ptr<QWidget> build_main_window(AppHooks hooks = {});
// Builds the main window, runs it until it is closed and returns 0.
int run(int argc, char** argv);

}  // namespace sorvel::app
