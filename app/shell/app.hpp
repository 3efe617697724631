#pragma once
// App, the application controller: the window's sidebar and content area, which page the
// content area shows, the scan sessions, the UI message queue and its drain. It wires the
// screens together: each screen owns its widgets and state and says what the user did;
// App decides what follows.

#include <QFrame>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/jobs/workers.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/mode.hpp"
#include "app/shell/source.hpp"
#include "app/shell/ui_queue.hpp"
#include "app/sources/type_dialog.hpp"
#include "platform/devices.hpp"

namespace sorvel::core {
class PreviewReader;
}

namespace sorvel::app {

class ResultsPage;
class Sidebar;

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
  TypeFilter only_categories;
};

class App : public QFrame {
 public:
  explicit App(QWidget* master, AppHooks hooks = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Navigation: the sidebar's mode and the page it shows (the image picker for "image").
  void select_mode(Mode mode);
  [[nodiscard]] Mode mode() const { return mode_; }
  [[nodiscard]] Sidebar* sidebar() const { return sidebar_; }
  // Empties the content area; the old page is gone from it at once and deleted as soon as
  // the event that led here has been handled (it may be that page's own click).
  void _clear_content();
  // The page the content area shows, or null.
  [[nodiscard]] QWidget* page() const;
  [[nodiscard]] bool _is_admin() const;

  // One drain of the queue: every pending message, those posted meanwhile included;
  // then the next drain is armed 100 ms later.
  void _poll_queue();
  // Dispatches one message; a handler's failure is swallowed.
  void _handle(UiMessage& msg);
  [[nodiscard]] const std::shared_ptr<UiQueue>& queue() const { return queue_; }
  // Handlers of the message kinds, registered by the pages that show them.
  [[nodiscard]] Dispatcher& handlers() { return handlers_; }

  // Choosing a source: the location page of the mode, the image picker, the rights
  // check and the file-type dialog.
  void _show_location_page();
  // The file dialog for an image; false when none was chosen.
  bool _pick_image();
  void _choose_source(const Source& source);
  void _open_type_modal();
  // The dialog while it is open, else null.
  [[nodiscard]] TypeDialog* type_dialog() const;
  // The last source chosen, and the categories last asked for (absent: every type).
  [[nodiscard]] const std::optional<Source>& source() const { return source_; }
  [[nodiscard]] const TypeFilter& only_categories() const { return only_categories_; }

  // A new scan session of the chosen source with the chosen types, on a fresh results
  // page. A session still running is stopped for it only when the user says so. Deep:
  // the deep scan alone, of the session on screen.
  void _begin_scan(bool deep);
  // A session has started and not ended yet.
  [[nodiscard]] bool scan_running() const { return scan_running_ && scan_running_->load(); }
  // The session whose page is on screen (or was, last); absent before the first scan.
  [[nodiscard]] const std::optional<SessionInfo>& session() const { return session_; }
  // Set means the running session is to stop; each session has its own.
  [[nodiscard]] const std::shared_ptr<CancelFlag>& cancel_event() const { return cancel_event_; }
  // The results page of a session over the source named `source_name`: empties the
  // content area and builds the page anew, with every filter at "all". Messages of other
  // sessions never reach it.
  ResultsPage* _build_results_page(SessionId session, const std::string& source_name);
  // The results page on screen, or null.
  [[nodiscard]] ResultsPage* results_page() const;
  // The reader the pictures of the session on screen come through; null before a scan.
  [[nodiscard]] const std::shared_ptr<core::PreviewReader>& preview_reader() const { return previews_; }

  // Recover: the ticked files of the page into a folder the user picks.
  void _recover();
  // Opens a tile's own record through a copy in the view folder, made off the UI thread.
  void _open(const Recovered& rec);
  // The background threads: scans, recoveries, copies for opening.
  [[nodiscard]] Workers& workers() { return workers_; }
  // Keeps `what` alive until `done()` holds, checked after every drain; so a page can go
  // while its workers finish the item they are on, and the UI never waits for them.
  void _keep_until(std::shared_ptr<void> what, std::function<bool()> done);

  [[nodiscard]] const AppHooks& hooks() const { return hooks_; }

 private:
  // Puts a freshly built page into the content area.
  void _set_page(QWidget* page);
  void _start_scan(const TypeFilter& only_categories);
  void _on_recovered(const RecoveredMsg& m);
  void _on_open(const OpenMsg& m);
  // Opens with the hook or the desktop; failures are the caller's to swallow.
  void open_path(const std::string& path);

  QWidget* master_;
  AppHooks hooks_;
  std::shared_ptr<UiQueue> queue_;
  std::shared_ptr<CancelFlag> cancel_event_;
  Mode mode_ = Mode::hard;
  std::optional<Source> source_;
  TypeFilter only_categories_;
  Sidebar* sidebar_ = nullptr;
  QFrame* _content = nullptr;
  Dispatcher handlers_;

  struct Kept {
    std::shared_ptr<void> what;
    std::function<bool()> done;
  };
  std::vector<Kept> kept_;
  std::optional<SessionInfo> session_;
  std::shared_ptr<std::atomic<bool>> scan_running_;  // cleared by the session's worker at its end
  std::shared_ptr<core::PreviewReader> previews_;    // the pictures' reader of the session on screen
  SessionId last_session_ = 0;
  QPointer<TypeDialog> type_dialog_;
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
