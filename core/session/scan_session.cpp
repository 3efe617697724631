#include "core/session/scan_session.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "core/session/failure_text.hpp"
#include "core/session/one_list.hpp"
#include "engine/carve/carver.hpp"
#include "engine/catalogue.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::core {
namespace {

// The ticked categories leave some files out: neither none nor all of them are ticked.
bool categories_filter(const ScanRequest& req) {
  return req.only_categories && !req.only_categories->empty() && !covers_every_category(*req.only_categories);
}

// No filter of either kind: every file, whatever its extension.
bool every_type(const ScanRequest& req) { return !req.only_exts && !categories_filter(req); }

// Hands on what a file of the deep scan did to the list. A file the callback fails to
// take is not the list's: the list holds what was handed on.
void tell(OneList& list, const std::vector<ListChange>& changes, const ScanEvents& ev) {
  for (const ListChange& c : changes) {
    switch (c.kind) {
      case ListChange::Kind::added:
        try {
          if (ev.file) ev.file(list.records()[c.index]);
        } catch (...) {
          list.drop(c.index);
          throw;
        }
        break;
      case ListChange::Kind::changed:
        if (ev.changed) ev.changed(c.index, list.records()[c.index]);
        break;
      case ListChange::Kind::withdrawn:
        if (ev.withdrawn) ev.withdrawn(c.index);
        break;
    }
  }
}

void run_engines(RawDevice& dev, const ScanRequest& req, const ScanEvents& ev, ScanOutcome& out, OneList& list,
                 std::size_t& unheld) {
  const auto stopped = [&ev] { return ev.cancel && ev.cancel(); };
  const auto announce = [&ev](ScanPhase phase) {
    if (ev.mode) ev.mode(phase);
  };

  // What the quick scan read, so the deep scan's lost entries do not list it again.
  std::optional<Listed> read_by_quick;
  if (req.listed) {
    for (const FoundRecord& r : *req.listed) list.listed(r);
  } else {
    read_by_quick.emplace();
    announce(ScanPhase::quick);
    QuickScanOptions q;
    q.only_exts = req.only_exts.value_or(std::set<std::string>{});
    if (categories_filter(req))
      q.take_ext = [&cats = *req.only_categories](const std::string& ext) { return ticked_categories_take(cats, ext); };
    q.progress = ev.progress;
    q.cancel = ev.cancel;
    // The window names a volume's folder only where the medium has more than one: it is
    // told how many there are before the first file.
    const std::size_t count = ev.volume ? find_volumes(dev).size() : 0;
    q.on_volume = [&ev, count](std::uint32_t index, const FoundVolume& v) {
      if (ev.volume) ev.volume(index, count, v);
    };
    // The session keeps its own records: the engine need not hold every file as well.
    q.keep_files = false;
    // One copy of each folder's path for all the files listed in it.
    FolderTable folders;
    q.on_folder = [&](const Extent& e) { read_by_quick->add_folder(e); };
    // Records only for the caller's results or the deep scan to come; else each file is
    // handed on and counted.
    const bool hold = req.keep_results || req.deep;
    q.on_file = [&](const FoundFile& f) {
      if (hold) read_by_quick->add(f);
      FoundRecord found{Recovered{f.name, "fs", f.ext, f.offset, f.size, f.extents, f.data},
                        f.deleted ? TileStatus::deleted : TileStatus::live,
                        f.date,
                        folders.get(f.folder),
                        false,
                        f.encrypted};
      found.state = f.state;
      found.volume = f.volume;
      if (ev.file) ev.file(found);
      if (hold)
        list.listed(std::move(found));
      else
        ++unheld;
    };
    QuickScanResult quick = quick_scan(dev, q);
    out.fs = quick.fs;
    for (const FoundVolume& v : quick.volumes) out.folders_not_entered += v.folders_not_entered;
    for (const FoundVolume& v : quick.volumes) out.looks_formatted = out.looks_formatted || v.looks_formatted;
    out.volumes = std::move(quick.volumes);
    // A quick scan that reported files, even one that was stopped, is the session's answer
    // unless the deep scan was asked for; an empty volume beside another's files (an EFI
    // partition's) is no reason for more.
    if (needs_deep_scan(out.volumes)) out.deep = true;
  }

  const std::set<std::string> exts = carve_exts(req);
  // Asked only for types no signature finds, the deep scan has nothing to look for.
  const bool nothing_to_carve = !every_type(req) && exts.empty();
  const bool deep_now = out.deep && !stopped();
  if (deep_now) announce(ScanPhase::deep);
  if (deep_now && !nothing_to_carve) {
    CarveOptions c;
    c.block_size = DEEP_BLOCK_SIZE;
    c.only_exts = exts;
    c.progress = ev.progress;
    c.cancel = ev.cancel;
    c.deliver = Delivery::defer;
    // Kept in the list as each is handed on, not taken from the carve's answer: what a
    // stop's drain delivers, or what came before a failure, stays in the outcome all the same.
    c.keep_files = false;
    c.on_file = [&](const Recovered& r) {
      tell(list, list.found(FoundRecord{r, TileStatus::unknown, r.photo_date, FolderPath()}), ev);
    };
    // Files found by lost directory entries join the list the same way: they name the
    // carved file at their start and take in those inside their runs, which came before them.
    c.on_lost = [&](const FoundFile& f) { tell(list, list.found(lost_record(f)), ev); };
    c.listed = std::move(read_by_quick);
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

bool takes_ext(const ScanRequest& req, const std::string& ext) {
  if (req.only_exts && !req.only_exts->contains(ext)) return false;
  return !req.only_categories || ticked_categories_take(*req.only_categories, ext);
}

std::set<std::string> carve_exts(const ScanRequest& req) {
  if (every_type(req)) return {};
  std::set<std::string> out;
  for (const std::string& ext : carvable_exts())
    if (takes_ext(req, ext)) out.insert(ext);
  return out;
}

bool needs_deep_scan(const std::vector<FoundVolume>& volumes) {
  return std::none_of(volumes.begin(), volumes.end(), [](const FoundVolume& v) { return v.supported && v.files > 0; });
}

ScanOutcome run_scan(RawDevice& dev, const ScanRequest& req, const ScanEvents& events) noexcept {
  ScanOutcome out;
  out.deep = req.deep;
  try {
    OneList list;
    std::size_t unheld = 0;
    const auto take = [&] {
      out.count = list.count() + unheld;
      if (req.keep_results) out.results = list.results();
    };
    try {
      run_engines(dev, req, events, out, list, unheld);
    } catch (...) {
      // What was found before the failure is still the session's.
      take();
      throw;
    }
    take();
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
