#include "core/session/scan_session.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "core/session/failure_text.hpp"
#include "engine/carve/carver.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::core {
namespace {

void run_engines(RawDevice& dev, const ScanRequest& req, const ScanEvents& ev, ScanOutcome& out) {
  const auto stopped = [&ev] { return ev.cancel && ev.cancel(); };
  const auto announce = [&ev](ScanPhase phase) {
    if (ev.mode) ev.mode(phase);
  };
  const std::set<std::string> exts = req.only_exts.value_or(std::set<std::string>{});

  if (!out.deep) {
    announce(ScanPhase::quick);
    QuickScanOptions q;
    q.only_exts = exts;
    q.progress = ev.progress;
    q.cancel = ev.cancel;
    // The session keeps its own records: the engine need not hold every file as well.
    q.keep_files = false;
    // One copy of each folder's path for all the files listed in it.
    FolderTable folders;
    q.on_file = [&](const FoundFile& f) {
      FoundRecord found{Recovered{f.name, "fs", f.ext, f.offset, f.size, f.extents},
                        f.deleted ? TileStatus::deleted : TileStatus::live, f.date, folders.get(f.folder)};
      if (ev.file) ev.file(found);
      out.results.push_back(std::move(found.rec));
    };
    const QuickScanResult quick = quick_scan(dev, q);
    out.fs = quick.fs;
    // A quick scan that reported files, even one that was stopped, is the session's answer.
    if (!quick.fs || out.results.empty()) out.deep = true;
  }

  if (out.deep && !stopped()) {
    announce(ScanPhase::deep);
    CarveOptions c;
    c.block_size = DEEP_BLOCK_SIZE;
    c.only_exts = exts;
    c.progress = ev.progress;
    c.cancel = ev.cancel;
    c.deliver = Delivery::defer;
    c.on_file = [&ev](const Recovered& r) {
      if (ev.file) ev.file(FoundRecord{r, TileStatus::unknown, std::nullopt, FolderPath()});
    };
    // Quick-scan records never mix with carved ones: the switch comes only when the
    // quick scan reported nothing.
    out.results = carve(dev, std::string(), c).files;
  }

  // Zeros from a medium that could not be read at all are no empty card.
  if (dev.bytes_read() == 0 && dev.bad_sectors() > 0)
    throw std::system_error(dev.last_read_error(), "could not read " + dev.path());
}

}  // namespace

namespace {

std::string text_of_current_failure(const ScanRequest& req) noexcept {
  try {
    return failure_text(std::current_exception(), req.path, req.elevated);
  } catch (...) {
    return "unknown error";
  }
}

void finish(ScanOutcome& out, const ScanEvents& events) noexcept {
  try {
    out.cancelled = events.cancel && events.cancel();
  } catch (...) {
    out.cancelled = true;
  }
}

}  // namespace

ScanOutcome run_scan(RawDevice& dev, const ScanRequest& req, const ScanEvents& events) noexcept {
  ScanOutcome out;
  out.deep = req.deep;
  try {
    run_engines(dev, req, events, out);
  } catch (...) {
    out.error = text_of_current_failure(req);
  }
  out.unreadable_sectors = dev.unreadable_sectors();
  finish(out, events);
  return out;
}

ScanOutcome run_scan(const ScanRequest& req, const ScanEvents& events) noexcept {
  std::optional<RawDevice> dev;
  try {
    dev.emplace(req.path);
  } catch (...) {
    ScanOutcome out;
    out.deep = req.deep;
    out.error = text_of_current_failure(req);
    finish(out, events);
    return out;
  }
  return run_scan(*dev, req, events);
}

}  // namespace sorvel::core
