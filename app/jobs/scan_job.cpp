// A scan session in the window: a fresh results page, the session's own cancel flag, and
// the scan worker that runs the session core and posts what it finds. Thumbnails are made
// on demand for the tiles in view, through the session's preview reader.
#include <memory>
#include <string>
#include <utility>

#include "app/results/results_page.hpp"
#include "app/shell/app.hpp"
#include "core/session/preview_reader.hpp"
#include "core/session/scan_session.hpp"

namespace sorvel::app {
namespace {

void run_worker(const core::ScanRequest& req, SessionId id, const std::shared_ptr<UiQueue>& queue,
                const std::shared_ptr<CancelFlag>& flag) {
  core::ScanEvents ev;
  ev.mode = [&](std::string_view text) { queue->post(ModeMsg{id, std::string(text)}); };
  ev.progress = [&](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    queue->post(ProgressMsg{id, done, total, found});
  };
  // Every file gets its tile at once, with the directory entry's date; its picture is
  // asked for when the tile comes into view.
  ev.file = [&](const core::FoundRecord& f) {
    FileMsg m;
    m.session = id;
    m.rec = f.rec;
    m.status = f.status;
    m.date = f.date;
    m.folder = f.folder;
    queue->post(std::move(m));
  };
  ev.cancel = [&flag] { return flag->load(); };
  core::ScanOutcome out = core::run_scan(req, ev);
  // Posted after every "file": the page sees them all before the end.
  if (out.error) {
    queue->post(ErrorMsg{id, std::move(*out.error)});
  } else {
    queue->post(
        ScanDoneMsg{id, std::move(out.results), out.cancelled, std::move(out.fs), out.deep, out.unreadable_sectors});
  }
}

}  // namespace

void App::_begin_scan(bool deep) {
  // Deep Scan repeats the session on screen; a new choice scans the chosen source.
  std::optional<SessionInfo> next;
  if (deep && session_) {
    next = SessionInfo{0, session_->source, session_->only_exts};
  } else if (source) {
    next = SessionInfo{0, *source, only_exts};
  } else {
    return;
  }
  next->id = ++last_session_;

  // The session still running stops; its flag stays its own, so it can never clear the
  // new one's Stop.
  cancel_event->store(true);
  cancel_event = std::make_shared<CancelFlag>(false);
  session_ = next;

  ResultsPage* page = _build_results_page(next->id);
  auto reader = std::make_shared<core::PreviewReader>(next->source.path);
  page->start_previews([reader](std::uint64_t offset, std::uint64_t length) { return reader->read(offset, length); });

  core::ScanRequest req{next->source.path, next->only_exts, deep};
  workers_.start(
      [req = std::move(req), id = next->id, queue = queue, flag = cancel_event] { run_worker(req, id, queue, flag); },
      cancel_event);
}

}  // namespace sorvel::app
