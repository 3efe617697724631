#include "app/shell/app.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QTimer>
#include <QUrl>
#include <system_error>
#include <utility>

#include "app/jobs/open_job.hpp"
#include "app/jobs/recover_job.hpp"
#include "app/jobs/scan_job.hpp"
#include "app/results/results_page.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/sidebar.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/tight_layout.hpp"
#include "app/sources/location_page.hpp"
#include "core/session/preview_reader.hpp"
#include "platform/admin.hpp"
#include "platform/output_place.hpp"
#include "platform/shell_open.hpp"

namespace sorvel::app {
namespace {

constexpr int kDrainPeriodMs = 100;
constexpr std::chrono::milliseconds kPreviewQuiet{2000};

}  // namespace

App::App(QWidget* master_window, AppHooks hooks)
    : QFrame(master_window),
      master_(master_window),
      hooks_(std::move(hooks)),
      queue_(std::make_shared<UiQueue>()),
      cancel_event_(std::make_shared<CancelFlag>(false)) {
  set_style(this, STYLE_CONTENT);
  if (master_ != nullptr) {
    auto* cell = qobject_cast<QGridLayout*>(master_->layout());
    if (cell == nullptr) cell = tight_layout<QGridLayout>(master_);
    cell->addWidget(this, 0, 0);
    cell->setRowStretch(0, 1);
    cell->setColumnStretch(0, 1);
  }

  auto* grid = tight_layout<QGridLayout>(this);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(1, 1);

  sidebar_ = new Sidebar(this, _is_admin());
  grid->addWidget(sidebar_, 0, 0);
  connect(sidebar_, &Sidebar::mode_clicked, this, [this](Mode m) { select_mode(m); });

  _content = new QFrame(this);
  set_style(_content, STYLE_CONTENT);
  auto* content_cell = tight_layout<QGridLayout>(_content);
  content_cell->setRowStretch(0, 1);
  content_cell->setColumnStretch(0, 1);
  grid->addWidget(_content, 0, 1);

  handlers_.on<RecoveredMsg>(this, [this](RecoveredMsg& m) { _on_recovered(m); });
  handlers_.on<OpenMsg>(this, [this](OpenMsg& m) { _on_open(m); });

  select_mode(Mode::hard);
  _poll_queue();
}

App::~App() {
  // Pages go before the members: a page leaving may hand its workers to kept_.
  for (QWidget* w : _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
}

// --- navigation and the content area --------------------------------------------------

void App::select_mode(Mode mode) {
  const Mode before = mode_;
  mode_ = mode;
  sidebar_->_highlight_nav(mode);
  if (mode == Mode::image) {
    // The page on screen stays, whether or not an image is chosen; when none is, the
    // sidebar marks that page's mode again.
    if (!_pick_image()) {
      mode_ = before;
      sidebar_->_highlight_nav(before);
    }
    return;
  }
  _show_location_page();
}

bool App::_is_admin() const {
  if (hooks_.is_admin) {
    try {
      return hooks_.is_admin();
    } catch (...) {
      return false;
    }
  }
  return platform::is_admin();
}

QWidget* App::page() const {
  const auto pages = _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return pages.isEmpty() ? nullptr : pages.front();
}

void App::_clear_content() {
  for (QWidget* w : _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
}

void App::_set_page(QWidget* page_widget) {
  auto* cell = static_cast<QGridLayout*>(_content->layout());
  cell->addWidget(page_widget, 0, 0);
  page_widget->show();
}

// --- the message queue ----------------------------------------------------------------

void App::_keep_until(std::shared_ptr<void> what, std::function<bool()> done) {
  kept_.push_back(Kept{std::move(what), std::move(done)});
}

void App::_handle(UiMessage& msg) {
  try {
    handlers_.dispatch(msg);
  } catch (...) {
    // A failing handler costs its own message only; the drain goes on.
  }
}

void App::_poll_queue() {
  for (;;) {
    auto batch = queue_->take_all();
    if (batch.empty()) break;
    for (UiMessage& msg : batch) _handle(msg);
  }
  handlers_.drained();
  // No handle on the medium is kept for pictures nobody asks for.
  if (previews_) previews_->release_if_idle(kPreviewQuiet);
  std::erase_if(kept_, [](const Kept& k) { return k.done(); });
  workers_.reap();
  QTimer::singleShot(kDrainPeriodMs, this, [this] { _poll_queue(); });
}

// --- choosing a source ----------------------------------------------------------------

void App::_show_location_page() {
  _clear_content();
  // Devices are listed anew every time the page is shown.
  auto* page_widget = new LocationPage(mode_, DeviceLists{hooks_.list_disks, hooks_.list_volumes}, _content);
  connect(page_widget, &LocationPage::refresh_requested, this, [this] { _show_location_page(); });
  connect(page_widget, &LocationPage::source_chosen, this, [this](const Source& s) { _choose_source(s); });
  connect(page_widget, &LocationPage::image_requested, this, [this] { _pick_image(); });
  connect(page_widget, &LocationPage::mode_requested, this, [this](Mode m) { select_mode(m); });
  _set_page(page_widget);
}

bool App::_pick_image() {
  if (!hooks_.dialogs.open_file) return false;
  const auto chosen = hooks_.dialogs.open_file(this, u("Select a raw disk image"),
                                               u("Disk images (*.img *.dd *.bin *.iso *.raw);;All files (*)"),
                                               settings::last_folder("image"));
  if (!chosen) return false;
  settings::set_last_folder("image", QFileInfo(*chosen).absolutePath());
  const std::string path = chosen->toStdString();
  _choose_source(Source{SourceKind::image, path, path, QFileInfo(*chosen).fileName().toStdString()});
  return true;
}

void App::_choose_source(const Source& chosen) {
  // Replaced before the rights check: a refused choice still replaces the last one.
  source_ = chosen;
  if (chosen.kind != SourceKind::image && !_is_admin()) {
    if (hooks_.dialogs.error)
      hooks_.dialogs.error(this, u("Administrator required"),
                           u("Reading a real disk or card needs Administrator rights.\n\nClose this window, "
                             "right-click the program and choose 'Run as administrator', then try again."));
    return;
  }
  _open_type_modal();
}

void App::_open_type_modal() {
  if (type_dialog_) type_dialog_->close();
  auto* dialog = new TypeDialog(mode_, settings::ticked_categories(mode_), window());
  type_dialog_ = dialog;
  connect(dialog, &TypeDialog::scan_requested, this, [this, dialog](const TypeFilter& exts) {
    settings::set_ticked_categories(mode_, dialog->ticked_categories());
    _start_scan(exts);
  });
  dialog->show_centred();
}

TypeDialog* App::type_dialog() const {
  return type_dialog_ && type_dialog_->isVisible() ? type_dialog_.data() : nullptr;
}

void App::_start_scan(const TypeFilter& only_exts) {
  only_exts_ = only_exts;
  _begin_scan(false);
}

// --- scan sessions --------------------------------------------------------------------

void App::_begin_scan(bool deep) {
  // Deep Scan repeats the session on screen; a new choice scans the chosen source.
  std::optional<SessionInfo> next;
  if (deep && session_) {
    next = SessionInfo{0, session_->source, session_->only_exts};
  } else if (source_) {
    next = SessionInfo{0, *source_, only_exts_};
  } else {
    return;
  }
  // Hours of a deep scan are not thrown away by a click that meant something else.
  if (scan_running() &&
      (!hooks_.dialogs.ask_yes_no ||
       !hooks_.dialogs.ask_yes_no(this, u("Scan running"), u("A scan is running. Stop it and start a new one?"))))
    return;
  // Deep Scan on the session's own page adds to it: the deep scan's files join its tiles,
  // under the same session (whose messages have all been handled: the button comes back
  // only with its end).
  ResultsPage* on_page = results_page();
  const bool adding = deep && session_ && on_page != nullptr && on_page->session() == session_->id;
  next->id = adding ? session_->id : ++last_session_;

  // The session still running stops; its flag stays its own, so it can never clear the
  // new one's Stop.
  cancel_event_->store(true);
  cancel_event_ = std::make_shared<CancelFlag>(false);
  session_ = next;

  core::ScanRequest req{next->source.path, next->only_exts, deep, _is_admin()};
  if (adding) {
    req.listed = on_page->listed_records();
    on_page->continue_deep();
  } else {
    ResultsPage* page_widget = _build_results_page(next->id, next->source.name);
    previews_ = std::make_shared<core::PreviewReader>(next->source.path);
    page_widget->start_previews(
        [reader = previews_](std::uint64_t offset, std::uint64_t length) { return reader->read(offset, length); });
  }
  scan_running_ = std::make_shared<std::atomic<bool>>(true);
  const bool started = workers_.start([req = std::move(req), id = next->id, queue = queue_, flag = cancel_event_,
                                       running = scan_running_] { run_scan_job(req, id, queue, flag, *running); },
                                      cancel_event_);
  if (!started) scan_running_->store(false);
}

ResultsPage* App::_build_results_page(SessionId session, const std::string& source_name) {
  _clear_content();
  // A page put aside by _clear_content can outlive its App.
  PageServices services{&handlers_, queue_,
                        [app = QPointer<App>(this)](std::shared_ptr<void> what, std::function<bool()> done) {
                          if (app) app->_keep_until(std::move(what), std::move(done));
                        }};
  auto* page_widget = new ResultsPage(session, source_name, std::move(services), _content);
  // The page on screen is the running session's: its Stop is that session's.
  connect(page_widget, &ResultsPage::stop_requested, this, [this] { cancel_event_->store(true); });
  connect(page_widget, &ResultsPage::deep_scan_requested, this, [this] { _begin_scan(true); });
  connect(page_widget, &ResultsPage::recover_requested, this, [this] { _recover(); });
  connect(page_widget, &ResultsPage::open_requested, this, [this](const Recovered& rec) { _open(rec); });
  connect(page_widget, &ResultsPage::scan_failed, this, [this, page_widget](const QString& text) {
    if (hooks_.dialogs.error) hooks_.dialogs.error(page_widget, u("Scan failed"), text);
  });
  _set_page(page_widget);
  return page_widget;
}

ResultsPage* App::results_page() const { return dynamic_cast<ResultsPage*>(page()); }

// --- recovery -------------------------------------------------------------------------

void App::_recover() {
  ResultsPage* page_widget = results_page();
  if (page_widget == nullptr || !session_ || page_widget->session() != session_->id) return;
  std::vector<core::RecoveryItem> chosen = page_widget->ticked_items();
  if (chosen.empty()) {
    if (hooks_.dialogs.info) hooks_.dialogs.info(this, u("No selection"), u("Tick at least one file to recover."));
    return;
  }
  if (!hooks_.dialogs.choose_folder) return;
  const auto folder =
      hooks_.dialogs.choose_folder(this, u("Choose where to save recovered files"), settings::last_folder("recover"));
  if (!folder) return;
  settings::set_last_folder("recover", *folder);
  bool keep = settings::flag("keep_folders", true);
  if (hooks_.dialogs.recover_options) {
    const std::optional<bool> chose = hooks_.dialogs.recover_options(this, chosen.size(), *folder, keep);
    if (!chose) return;
    keep = *chose;
    settings::set_flag("keep_folders", keep);
  }
  const std::string out = folder->toStdString();
  const SessionInfo info = *session_;

  // Whatever the source, a folder on the medium being recovered could overwrite the very
  // files still to be saved.
  const platform::OutputPlace place = platform::output_place(info.source.path, out);
  bool allow = false;
  if (place == platform::OutputPlace::source_medium) {
    if (!hooks_.dialogs.ask_yes_no ||
        !hooks_.dialogs.ask_yes_no(this, u("Same drive"),
                                   u("You're saving onto the same drive you recovered from, which can overwrite "
                                     "lost data. Continue anyway?")))
      return;
    allow = true;
  }

  page_widget->set_recovering(true);
  core::RecoveryRequest req;
  req.source = info.source.path;
  req.out = out;
  req.allow_source_medium = allow;
  req.keep_folders = keep;
  req.items = std::move(chosen);
  auto stop = std::make_shared<CancelFlag>(false);
  const bool started = workers_.start(
      [req = std::move(req), id = info.id, queue = queue_, stop] { queue->post(run_recover_job(req, id, *stop)); },
      stop);
  if (!started) queue_->post(recovery_not_started(out, info.id));
}

void App::_on_recovered(const RecoveredMsg& m) {
  if (ResultsPage* page_widget = results_page(); page_widget != nullptr && page_widget->session() == m.session)
    page_widget->set_recovering(false);
  if (!hooks_.dialogs.offer_folder || !hooks_.dialogs.offer_folder(this, u("Recovered"), recovered_text(m))) return;
  try {
    open_path(m.out);
  } catch (...) {
    // The files are saved; a file manager that does not start changes nothing.
  }
}

// --- opening --------------------------------------------------------------------------

void App::_open(const Recovered& rec) {
  if (!session_) return;
  const Source src = session_->source;
  const std::optional<std::string> key = view_key(src, rec);
  // Without a temporary folder nothing can be opened; a second double-click while the
  // copy is being made opens nothing more.
  if (!key || !opening_.insert(*key).second) return;
  auto stop = std::make_shared<CancelFlag>(false);
  const bool started = workers_.start(
      [src, rec, key = *key, queue = queue_, stop] { queue->post(run_open_job(src, rec, key, *stop)); }, stop);
  if (!started) opening_.erase(*key);
}

void App::_on_open(const OpenMsg& m) {
  opening_.erase(m.key);
  if (m.path.empty()) return;
  try {
    open_path(m.path);
    return;
  } catch (...) {
  }
  // No program takes it (or none could start): the copy is there all the same, and the
  // user is told where, with a way to it.
  const QFileInfo copy(QString::fromStdString(m.path));
  const QString kind = copy.suffix().isEmpty() ? u("this kind of file") : u(".") + copy.suffix() + u(" files");
  const QString text = u("No program on this computer opens ") + kind + u(".\n\nA copy of the file is here:\n") +
                       QString::fromStdString(m.path);
  if (!hooks_.dialogs.offer_folder || !hooks_.dialogs.offer_folder(this, u("Cannot open the file"), text)) return;
  try {
    open_path(copy.absolutePath().toStdString());
  } catch (...) {
    // Not even a file manager: the box has said where the copy is.
  }
}

void App::open_path(const std::string& path) {
  if (hooks_.open_path) {
    hooks_.open_path(path);
    return;
  }
#ifdef _WIN32
  platform::open_with_shell(path);
#else
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "open " + path);
#endif
}

}  // namespace sorvel::app
