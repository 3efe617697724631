#include "app/jobs/scan_job.hpp"

#include <string>
#include <utility>

namespace sorvel::app {

void run_scan_job(const core::ScanRequest& req, SessionId id, const std::shared_ptr<UiQueue>& queue,
                  const std::shared_ptr<CancelFlag>& flag, std::atomic<bool>& running) {
  // Cleared on every way out; before the last message, so that the page that shows the
  // end never sees the session as running.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> ended(
      &running, [](std::atomic<bool>* r) { r->store(false); });
  core::ScanEvents ev;
  ev.mode = [&](core::ScanPhase phase) { queue->post(ModeMsg{id, phase}); };
  ev.progress = [&](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    queue->post(ProgressMsg{id, done, total, found});
  };
  // Every file gets its tile at once, with the directory entry's date; its picture is
  // asked for when the tile comes into view. A later change to it replaces its tile.
  const auto file_msg = [id](const core::FoundRecord& f) {
    FileMsg m;
    m.session = id;
    m.rec = f.rec;
    m.status = f.status;
    m.date = f.date;
    m.folder = f.folder;
    m.state = f.state;
    m.volume = f.volume;
    m.lost = f.lost;
    return m;
  };
  ev.file = [&](const core::FoundRecord& f) { queue->post(file_msg(f)); };
  ev.changed = [&](std::size_t index, const core::FoundRecord& f) {
    FileMsg m = file_msg(f);
    m.replaces = index;
    queue->post(std::move(m));
  };
  ev.withdrawn = [&](std::size_t index) {
    FileMsg m;
    m.session = id;
    m.replaces = index;
    m.withdrawn = true;
    queue->post(std::move(m));
  };
  ev.volume = [&](std::uint32_t index, std::size_t count, const FoundVolume& v) {
    queue->post(VolumeMsg{id, index, count, v});
  };
  ev.cancel = [&flag] { return flag->load(); };
  core::ScanOutcome out = core::run_scan(req, ev);
  running.store(false);
  // Posted after every "file": the page sees them all before the end.
  if (out.error) {
    queue->post(ErrorMsg{id, std::move(*out.error)});
  } else {
    queue->post(ScanDoneMsg{id, std::move(out.results), out.cancelled, out.fs, out.deep, out.unreadable_sectors,
                            out.looks_formatted, std::move(out.volumes)});
  }
}

}  // namespace sorvel::app
