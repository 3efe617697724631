#pragma once
// App, the application controller: the sidebar with the four modes, the content area
// that shows one page at a time, the UI message queue and its drain, and the state of
// the chosen source that the pages read and change.

#include <QFrame>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/jobs/workers.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/source.hpp"
#include "app/shell/ui_queue.hpp"
#include "engine/catalogue.hpp"
#include "platform/devices.hpp"

class QDialog;
class QGridLayout;
class QLabel;

namespace sorvel::app {

class ResultsPage;

// Set means the running scan is to stop; shared with the workers of a session.
using CancelFlag = std::atomic<bool>;

// One sidebar item: the row, its accent strip, glyph and label.
struct NavItem {
  QFrame* row = nullptr;
  QFrame* strip = nullptr;
  QLabel* glyph = nullptr;
  QLabel* label = nullptr;
};

// What the results page's buttons and double-click do; the scan session and the recovery
// fill them in.
struct ResultsActions {
  std::function<void()> recover;
  std::function<void()> deep_scan;
  std::function<void(const Recovered&)> open;
};

// What App asks of the outside world; tests hand in their own.
struct AppHooks {
  Dialogs dialogs = Dialogs::native();
  std::function<bool()> is_admin;  // empty: the platform's check
  // The device lists of the location pages; empty: the platform's enumeration.
  std::function<std::vector<platform::PhysicalDisk>()> list_disks;
  std::function<std::vector<platform::Volume>()> list_volumes;
  // Opens a file or a folder with the application registered for it; empty: the
  // desktop's own (QDesktopServices on Linux, ShellExecuteW on Windows).
  std::function<void(const std::string& path)> open_path;
};

// What one scan session works on, fixed when it starts: its page's Recover, Deep Scan
// and double-click use these, whatever has been chosen since.
struct SessionInfo {
  SessionId id = 0;
  Source source;
  std::optional<std::set<std::string>> only_exts;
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
  // One device card in `grid` at (row, col); `used` absent for a raw disk.
  QFrame* _device_card(QWidget* parent, QGridLayout* grid, int row, int col, const std::string& kind,
                       const std::string& ident, const std::string& path, const std::string& name,
                       const std::string& sub, std::int64_t total, std::optional<std::int64_t> used,
                       const std::string& fs, bool ssd = false, bool scan_btn = false, int span = 1);
  // A usage bar: `used` of `total`, at least 3 % filled.
  QWidget* _draw_bar(QWidget* parent, std::optional<std::int64_t> used, std::int64_t total);
  QFrame* _simple_card(QWidget* parent, QGridLayout* grid, int row, int col, const QString& glyph, const QString& title,
                       const QString& sub, std::function<void()> action);

  // The file-type dialog and what its button starts.
  void _open_type_modal();
  // One type card at (row, col) of `grid`: a click ticks or clears it, when enabled.
  QFrame* _type_card(QWidget* parent, QGridLayout* grid, int row, int col, const Category& cat, bool checked,
                     bool enabled);
  void _start_scan();
  // The dialog while it is open, else null.
  [[nodiscard]] QDialog* type_dialog() const;
  // Per category: ticked, and its extensions; made anew each time the dialog opens.
  std::map<std::string, std::pair<bool, std::vector<std::string>>> _type_vars;

  // A new scan session of `source` with `only_exts`, on a fresh results page; a session
  // still running is told to stop. Deep: the deep scan alone.
  void _begin_scan(bool deep);
  // The session whose page is on screen (or was, last); absent before the first scan.
  [[nodiscard]] const std::optional<SessionInfo>& session() const { return session_; }
  // Recover: the ticked files of the page into a folder the user picks.
  void _recover();
  // Opens a tile's own record through a copy in the view folder, made off the UI thread.
  void _open(const Recovered& rec);
  // The background threads: scans, recoveries, copies for opening.
  [[nodiscard]] Workers& workers() { return workers_; }

  // The results page of a session: empties the content area and builds the page anew,
  // with every filter at "all". Messages of other sessions never reach it.
  ResultsPage* _build_results_page(SessionId session = 0);
  // The results page on screen, or null.
  [[nodiscard]] ResultsPage* results_page() const;

  // Keeps `what` alive until `done()` holds, checked after every drain; so a page can go
  // while its workers finish the item they are on, and the UI never waits for them.
  void _keep_until(std::shared_ptr<void> what, std::function<bool()> done);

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
  std::map<std::string, NavItem> _nav_items;
  QLabel* admin_lbl = nullptr;
  QFrame* _content = nullptr;

  // Handlers of the message kinds, registered by the pages that show them.
  Dispatcher handlers;
  ResultsActions results_actions;

 private:
  void _build_sidebar();
  // Puts a freshly built page into the content area.
  void _set_page(QWidget* page);
  void _on_recovered(const RecoveredMsg& m);
  void _on_open(const OpenMsg& m);
  // Opens with the hook or the desktop; failures are the caller's to swallow.
  void open_path(const std::string& path);

  AppHooks hooks_;
  struct Kept {
    std::shared_ptr<void> what;
    std::function<bool()> done;
  };
  std::vector<Kept> kept_;
  std::optional<SessionInfo> session_;
  SessionId last_session_ = 0;
  QPointer<QDialog> type_dialog_;
  std::set<std::string> opening_;  // view copies being made
  // Last member: its end stops the workers before anything they post to goes.
  Workers workers_;
};

// The main window with its title, minimum size and theme, and App inside it.
[[nodiscard]] std::unique_ptr<QWidget> build_main_window(AppHooks hooks = {});
// The App inside a main window made by build_main_window; null for another widget.
[[nodiscard]] App* app_of(QWidget* window);
// Builds the main window, runs it until it is closed and returns 0.
int run(int argc, char** argv);

}  // namespace sorvel::app
