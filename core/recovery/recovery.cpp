#include "core/recovery/recovery.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/recovery/plain_name.hpp"
#include "core/session/failure_text.hpp"
#include "engine/carve/carver.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader.hpp"
#include "platform/output_file.hpp"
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

// The longest path handed to the OS for a saved file: Linux refuses more than PATH_MAX
// (4,096 bytes) in one call, and Windows paths without the long-path prefix stop at 260
// UTF-16 units (never more than the bytes of their UTF-8).
#ifdef _WIN32
constexpr std::size_t kMaxPath = 259;
#else
constexpr std::size_t kMaxPath = 4095;
#endif
// What a file in the folder adds: the separator, and its name or the writer's temporary
// name (".sorvel-" and 16 hex digits ".part"), whichever is longer, with room for a number.
constexpr std::size_t kTempName = 29, kRoomForNumber = 8;
std::size_t room_for_name(std::size_t name_size) { return 1 + std::max(name_size, kTempName) + kRoomForNumber; }
// A folder name is cut no shorter than this when a deep tree must fit.
constexpr std::size_t kMinComponent = 8;

// The first `limit` bytes of `s`, cut where a UTF-8 character begins.
std::string utf8_cut(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// The folders of files under `out`, made as needed. A component that is a link is never
// gone through, and none lands outside `out`. A name taken by a file (a file "Photos"
// beside a folder "Photos.", which loses its dot) gives the folder a numbered name, as a
// file's clash does; a tree too deep for the OS's path limit is shortened, never dropped.
class FolderMaker {
 public:
  explicit FolderMaker(fs::path out) : out_(std::move(out)), out_size_(path_utf8(out_).size()) {}

  struct Folder {
    fs::path dir;
    bool shortened = false;  // the components were cut, or the deepest merged, to fit
  };

  // The folder for a file of `name_size` bytes of name listed in `folder`.
  Folder folder_for(const std::string& folder, std::size_t name_size) {
    std::vector<std::string> parts;
    std::string_view rest = folder;
    while (!rest.empty()) {
      const auto cut = rest.find_first_of("/\\");
      const std::string_view part = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (!part.empty()) parts.push_back(plain_name(part, "folder"));
    }
    const bool shortened = fit(parts, room_for_name(name_size));
    fs::path dir = out_;
    for (const std::string& part : parts) dir = child(dir, part);
    return {dir, shortened};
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
  // Cuts `parts` so that out/parts/name stays under kMaxPath: each component to an equal
  // share (at least kMinComponent bytes), then the deepest that still do not fit dropped,
  // their files landing in the deepest folder kept. True when anything was cut.
  bool fit(std::vector<std::string>& parts, std::size_t room) const {
    const auto length = [&] {
      std::size_t n = out_size_;
      for (const std::string& p : parts) n += p.size() + 1;
      return n + room;
    };
    if (length() <= kMaxPath) return false;
    const std::size_t budget = kMaxPath > out_size_ + room ? kMaxPath - out_size_ - room : 0;
    const std::size_t share = std::max(kMinComponent, budget / std::max<std::size_t>(parts.size(), 1));
    for (std::string& p : parts)
      if (p.size() + 1 > share) p = plain_name(utf8_cut(p, share > 1 ? share - 1 : 1), "folder");
    while (!parts.empty() && length() > kMaxPath) parts.pop_back();
    return true;
  }

  // The folder for the plain name `part` inside `parent`: the one made for it before, a
  // folder already there, or a new one; a name taken by a file or a link takes the next
  // free numbered name.
  fs::path child(const fs::path& parent, const std::string& part) {
    const auto key = std::make_pair(parent, part);
    if (const auto it = made_.find(key); it != made_.end()) return it->second;
    for (unsigned k = 0; k <= 1000000; ++k) {
      const fs::path dir = parent / utf8_path(k == 0 ? part : platform::numbered_name(part, k));
      std::error_code ec;
      const fs::file_status st = fs::symlink_status(dir, ec);
      if (!fs::exists(st)) {
        if (!fs::create_directory(dir, ec) && ec) {
          if (ec == std::errc::file_exists) continue;  // made meanwhile: look again
          throw std::system_error(ec, "cannot create " + path_utf8(dir));
        }
        created_.push_back(dir);
      } else if (fs::is_symlink(st) || !fs::is_directory(st)) {
        continue;
      }
      made_.emplace(key, dir);
      return dir;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), path_utf8(parent / utf8_path(part)));
  }

  fs::path out_;
  std::size_t out_size_;
  std::map<std::pair<fs::path, std::string>, fs::path> made_;
  std::vector<fs::path> created_;
};

// The names of the files saved into each folder, with the next number to try for each:
// a thousand files of one name are numbered in one pass, not each from _1 upwards.
class NameNumbers {
 public:
  // The path to save a file of plain name `name` in `dir` under: the name itself the
  // first time, then the next numbered name nothing holds yet.
  std::string next(const fs::path& dir, const std::string& name) {
    auto [it, first] = names_in(dir).try_emplace(name, 1u);
    if (first) return path_utf8(dir / utf8_path(name));
    for (;;) {
      const fs::path candidate = dir / utf8_path(platform::numbered_name(name, it->second++));
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(candidate, ec)) || it->second > 1000000) return path_utf8(candidate);
    }
  }

 private:
  // Keyed by name within each folder, not by whole path: two million files into one
  // folder hold their names once, not the folder's path beside each.
  std::unordered_map<std::string, unsigned>& names_in(const fs::path& dir) {
    if (last_ == nullptr || last_dir_ != dir) {
      last_ = &next_[dir];
      last_dir_ = dir;
    }
    return *last_;
  }

  std::map<fs::path, std::unordered_map<std::string, unsigned>> next_;
  fs::path last_dir_;
  std::unordered_map<std::string, unsigned>* last_ = nullptr;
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

std::uint64_t run_bytes(const std::vector<Extent>& runs) {
  std::uint64_t n = 0;
  for (const Extent& e : runs) n += e.length;
  return n;
}

// The loop of both overloads: `dev` null means the source could not be opened, for
// `cannot_open`, and every file fails with that reason.
RecoveryReport recover_from(RawDevice* dev, const std::string& cannot_open, const RecoveryRequest& req,
                            const ItemSource& items, const RecoveryEvents& ev) noexcept {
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
    // A folder that cannot be made is said once, in its own words, not as each file's
    // "No such file or directory".
    std::error_code made;
    fs::create_directories(utf8_path(req.out), made);
    if (made) {
      report.refused = "cannot create " + req.out + ": " + reason_of(made);
      return report;
    }
    FolderMaker folders(utf8_path(req.out));
    NameNumbers names;
    ExtractOptions opts;
    opts.on_clash = NameClash::next_free;
    // A sector that cannot be read is zeros, as in the scan; the user is told how many
    // files hold some.
    opts.allow_unreadable = true;
    opts.cancel = ev.cancel;

    for (std::size_t i = 0; i < items.count; ++i) {
      if (stopped()) {
        report.cancelled = true;
        break;
      }
      if (dev == nullptr) {
        fail(i, cannot_open);
        continue;
      }
      try {
        const RecoveryItem& item = items.at(i);
        const std::vector<Extent> runs = medium_runs(item.rec);
        std::uint64_t past = 0;
        if (const auto size = dev->size_or_unknown()) past = bytes_past(runs, *size);
        // Before its folder is made: a file the medium no longer holds leaves no folder.
        // Not one byte on the medium: the runs may cover less than the size says.
        if (past > 0 && (past >= run_bytes(runs) || (!item.rec.data && past >= item.rec.size))) {
          fail(i, PAST_THE_END);
          continue;
        }
        const std::string name = plain_file_name(item.rec);
        FolderMaker::Folder folder{utf8_path(req.out)};
        if (req.keep_folders) folder = folders.folder_for(item.folder, name.size());
        const std::string target = names.next(folder.dir, name);
        const std::uint64_t read_before = dev->bytes_read();
        const Extracted got = item.rec.data ? extract_region(*dev, *item.rec.data, target, opts)
                                            : extract_region(*dev, runs, target, opts);
        if (got.cancelled) {
          report.cancelled = true;
          break;
        }
        // What the file lacks: bytes its runs do not reach (a chain that broke off) and
        // those past the medium's end, which the copy leaves out rather than write zeros.
        const std::uint64_t covered = run_bytes(runs);
        // A file copied by its FileData (holes, bytes in its record) is whole without runs of its size.
        const std::uint64_t short_of_size = !item.rec.data && covered < item.rec.size ? item.rec.size - covered : 0;
        const std::uint64_t missing = short_of_size + got.cut_short;
        if (got.unreadable_sectors > 0 && dev->bytes_read() == read_before) {
          // Not one byte of it came from the medium (gone, or dead there): a file of
          // zeros would be a lie.
          std::error_code gone;
          fs::remove(utf8_path(got.path), gone);
          fail(i, dev->last_read_error() ? reason_of(dev->last_read_error()) : std::string(PAST_THE_END));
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
          if (ev.saved) ev.saved(SavedFile{i, got.path, got.unreadable_sectors, folder.shortened, missing});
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

namespace {

RecoveryReport refused_for(const std::exception_ptr& e) {
  RecoveryReport report;
  report.refused = reason_of(e);
  return report;
}

ItemSource items_of(const RecoveryRequest& req) {
  return {req.items.size(), [&req](std::size_t i) -> const RecoveryItem& { return req.items[i]; }};
}

}  // namespace

RecoveryReport run_recovery(RawDevice& dev, const RecoveryRequest& req, const RecoveryEvents& ev) noexcept {
  try {
    return recover_from(&dev, std::string(), req, items_of(req), ev);
  } catch (...) {
    return refused_for(std::current_exception());
  }
}

RecoveryReport run_recovery(const RecoveryRequest& req, const ItemSource& items, const RecoveryEvents& ev) noexcept {
  std::optional<RawDevice> dev;
  std::string cannot_open;
  try {
    dev.emplace(req.source);
  } catch (...) {
    cannot_open = reason_of(std::current_exception());
  }
  return recover_from(dev ? &*dev : nullptr, cannot_open, req, items, ev);
}

RecoveryReport run_recovery(const RecoveryRequest& req, const RecoveryEvents& ev) noexcept {
  try {
    return run_recovery(req, items_of(req), ev);
  } catch (...) {
    return refused_for(std::current_exception());
  }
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
