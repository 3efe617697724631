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
    q.on_file = [&](const FoundFile& f) {
      FoundRecord found{Recovered{f.name, "fs", f.ext, f.offset, f.size, f.extents},
                        f.deleted ? TileStatus::deleted : TileStatus::live, f.date, f.folder};
      if (ev.file) ev.file(found);
      out.results.push_back(std::move(found.rec));
    };
    const QuickScanResult quick = quick_scan(dev, q);
    out.fs = quick.fs;
    for (const FoundVolume& v : quick.volumes) out.folders_not_entered += v.folders_not_entered;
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
    // Kept here as each is handed on, not taken from the carve's answer: what a stop's
    // drain delivers, or what came before a failure, stays in the outcome all the same.
    c.keep_files = false;
    c.on_file = [&](const Recovered& r) {
      FoundRecord found{r, TileStatus::unknown, std::nullopt, std::string()};
      if (ev.file) ev.file(found);
      out.results.push_back(std::move(found.rec));
    };
    // Quick-scan records never mix with carved ones: the switch comes only when the
    // quick scan reported nothing.
    out.results.clear();
    (void)carve(dev, std::string(), c);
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
