#include "core/recovery/recovery.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "core/recovery/plain_name.hpp"
#include "core/session/failure_text.hpp"
#include "engine/carve/carver.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader.hpp"
#include "platform/output_place.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

using platform::path_utf8;
using platform::utf8_path;

std::vector<Extent> runs_of(const Recovered& rec) {
  if (!rec.extents.empty()) return rec.extents;
  return {Extent{rec.offset, rec.size}};
}

// Where the bytes a copy reads lie on the medium: a record's for a file kept inside it,
// none for its holes.
std::vector<Extent> medium_runs(const Recovered& rec) {
  if (!rec.data) return runs_of(rec);
  if (rec.data->resident) return rec.data->resident->record;
  std::vector<Extent> out;
  for (const DataRun& r : rec.data->runs)
    if (!r.sparse) out.push_back({r.offset, r.length});
  return out;
}

std::uint64_t total_of(const std::vector<Extent>& runs) {
  std::uint64_t n = 0;
  for (const Extent& e : runs) n += e.length;
  return n;
}

// The folder of one file under `out`, made as needed. A component that is a link or a
// file is never gone through: nothing may land outside `out`.
class FolderMaker {
 public:
  explicit FolderMaker(fs::path out) : out_(std::move(out)) {}

  fs::path folder_for(const std::string& folder) {
    fs::path dir = out_;
    std::string_view rest = folder;
    while (!rest.empty()) {
      const auto cut = rest.find_first_of("/\\");
      const std::string_view part = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (part.empty()) continue;
      dir /= utf8_path(plain_name(part, "folder"));
      if (made_.count(dir) != 0) continue;
      std::error_code ec;
      const fs::file_status st = fs::symlink_status(dir, ec);
      if (!fs::exists(st)) {
        fs::create_directory(dir);  // throws with the OS error
        created_.push_back(dir);
      } else if (fs::is_symlink(st) || !fs::is_directory(st)) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), path_utf8(dir));
      }
      made_.insert(dir);
    }
    return dir;
  }

  // Takes away the folders it made that no file came into (every file of theirs failed),
  // the deepest first.
  void remove_empty() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::error_code ec;
      if (fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
    }
  }

 private:
  fs::path out_;
  std::set<fs::path> made_;
  std::vector<fs::path> created_;
};

std::optional<std::string> refusal(const RecoveryRequest& req) {
  switch (platform::output_place(req.source, req.out)) {
    case platform::OutputPlace::source_itself:
      return req.out + " is the medium being recovered";
    case platform::OutputPlace::device:
      return req.out + " is a device";
    case platform::OutputPlace::source_medium:
      if (!req.allow_source_medium)
        return req.out + " lies on the medium being recovered, where new files can overwrite lost ones";
      return std::nullopt;
    case platform::OutputPlace::elsewhere:
      return std::nullopt;
  }
  return std::nullopt;
}

// Bytes of `runs` that lie past `size`, the medium's end as it is now (an image cut short,
// a card gone small since the scan, a size field larger than the medium).
std::uint64_t bytes_past(const std::vector<Extent>& runs, std::uint64_t size) {
  std::uint64_t past = 0;
  for (const Extent& e : runs) {
    const std::uint64_t end = e.offset + e.length;
    if (end > size) past += end - std::max(e.offset, size);
  }
  return past;
}

// The loop of both overloads: `dev` null means the source could not be opened, for
// `cannot_open`, and every file fails with that reason.
RecoveryReport recover_from(RawDevice* dev, const std::string& cannot_open, const RecoveryRequest& req,
                            const RecoveryEvents& ev) noexcept {
  RecoveryReport report;
  const auto fail = [&](std::size_t item, std::string reason) {
    FailedFile f{item, std::move(reason)};
    try {
      if (ev.failed) ev.failed(f);
    } catch (...) {
    }
    report.failures.push_back(std::move(f));
  };
  const auto stopped = [&ev] {
    try {
      return ev.cancel && ev.cancel();
    } catch (...) {
      return true;
    }
  };
  try {
    if (auto why = refusal(req)) {
      report.refused = std::move(why);
      return report;
    }
    std::error_code made;
    fs::create_directories(utf8_path(req.out), made);
    FolderMaker folders(utf8_path(req.out));
    ExtractOptions opts;
    opts.on_clash = NameClash::next_free;
    // A sector that cannot be read is zeros, as in the scan; the user is told how many
    // files hold some.
    opts.allow_unreadable = true;
    opts.cancel = ev.cancel;

    for (std::size_t i = 0; i < req.items.size(); ++i) {
      if (stopped()) {
        report.cancelled = true;
        break;
      }
      if (dev == nullptr) {
        fail(i, cannot_open);
        continue;
      }
      const RecoveryItem& item = req.items[i];
      try {
        const std::vector<Extent> runs = medium_runs(item.rec);
        std::uint64_t past = 0;
        if (const auto size = dev->size_or_unknown()) past = bytes_past(runs, *size);
        // Before its folder is made: a file the medium no longer holds leaves no folder.
        if (past > 0 && past >= (item.rec.data ? total_of(runs) : item.rec.size)) {
          fail(i, PAST_THE_END);
          continue;
        }
        const fs::path dir = req.keep_folders ? folders.folder_for(item.folder) : utf8_path(req.out);
        const std::string target = path_utf8(dir / utf8_path(plain_file_name(item.rec)));
        const std::uint64_t read_before = dev->bytes_read();
        const Extracted got = item.rec.data ? extract_region(*dev, *item.rec.data, target, opts)
                                            : extract_region(*dev, runs, target, opts);
        if (got.cancelled) {
          report.cancelled = true;
          break;
        }
        // What the file lacks: bytes its runs do not reach (a chain that broke off) and
        // those past the medium's end, which the copy leaves out rather than write zeros.
        std::uint64_t covered = 0;
        for (const Extent& e : runs) covered += e.length;
        // A file copied by its FileData (holes, bytes in its record) is whole without runs of its size.
        const std::uint64_t short_of_size = !item.rec.data && covered < item.rec.size ? item.rec.size - covered : 0;
        const std::uint64_t missing = short_of_size + got.cut_short;
        if (got.unreadable_sectors > 0 && dev->bytes_read() == read_before) {
          // Not one byte of it came from the medium (gone, or dead there): a file of
          // zeros would be a lie.
          std::error_code gone;
          fs::remove(utf8_path(got.path), gone);
          fail(i, reason_of(dev->last_read_error()));
          continue;
        }
        ++report.moved;
        if (got.unreadable_sectors > 0) ++report.with_unreadable;
        // Saved all the same (some bytes may still be worth it), but not counted as good.
        if (item.state && *item.state != RecoveryState::intact) ++report.harmed;
        if (missing > 0) ++report.cut_short;
        if (item.date) {
          if (const auto when = local_time_of(*item.date)) platform::set_file_time(got.path, *when);
        }
        try {
          if (ev.saved) ev.saved(SavedFile{i, got.path, got.unreadable_sectors, missing});
        } catch (...) {
        }
      } catch (const std::system_error& e) {
        // The copy's word for a medium of unknown size that ended before the file.
        if (e.code() == std::errc::no_such_device_or_address) {
          fail(i, PAST_THE_END);
          continue;
        }
        fail(i, reason_of(std::current_exception()));
      } catch (...) {
        fail(i, reason_of(std::current_exception()));
      }
    }
    folders.remove_empty();
  } catch (...) {
    report.refused = reason_of(std::current_exception());
  }
  return report;
}

}  // namespace

std::optional<platform::LocalTime> local_time_of(std::string_view date) {
  // "YYYY-MM-DD HH:MM", digits where digits belong.
  if (date.size() < 16 || date[4] != '-' || date[7] != '-' || date[10] != ' ' || date[13] != ':') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (date[k] < '0' || date[k] > '9') return std::nullopt;
      v = v * 10 + (date[k] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2);
  if (!y || !mo || !d || !h || !mi) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*y < 1970 || *mo < 1 || *mo > 12 || *d < 1 || *d > kDays[*mo - 1] || *h > 23 || *mi > 59) return std::nullopt;
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*mo == 2 && *d == 29 && !leap) return std::nullopt;
  return platform::LocalTime{*y, *mo, *d, *h, *mi, 0};
}

RecoveryReport run_recovery(RawDevice& dev, const RecoveryRequest& req, const RecoveryEvents& ev) noexcept {
  return recover_from(&dev, std::string(), req, ev);
}

RecoveryReport run_recovery(const RecoveryRequest& req, const RecoveryEvents& ev) noexcept {
  std::optional<RawDevice> dev;
  std::string cannot_open;
  try {
    dev.emplace(req.source);
  } catch (...) {
    cannot_open = reason_of(std::current_exception());
  }
  return recover_from(dev ? &*dev : nullptr, cannot_open, req, ev);
}

std::vector<std::string> failure_lines(const std::vector<FailedFile>& failures, std::size_t max_lines) {
  std::map<std::string, std::size_t> count;
  std::vector<std::string> order;  // reasons in order of first appearance, for equal counts
  for (const FailedFile& f : failures)
    if (count[f.reason]++ == 0) order.push_back(f.reason);
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string& a, const std::string& b) { return count[a] > count[b]; });
  const auto line = [](std::size_t n, const std::string& why) {
    return std::to_string(n) + (n == 1 ? " file" : " files") + " could not be saved: " + why;
  };
  std::vector<std::string> out;
  std::size_t rest = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (max_lines > 0 && k + 1 >= max_lines && order.size() > max_lines) {
      rest += count[order[k]];
      continue;
    }
    out.push_back(line(count[order[k]], order[k]));
  }
  if (rest > 0)
    out.push_back(std::to_string(rest) + (rest == 1 ? " other file" : " other files") +
                  " could not be saved for other reasons");
  return out;
}

}  // namespace sorvel::core
