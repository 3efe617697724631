/*
 * Passes the files found on a volume to the caller's callbacks and, when asked to, gathers them in
 * a list. Files whose runs are known are told at once; deleted ones without them wait in held_,
 * with a record or a bare extension beside them, until flush_deleted resolves their clusters as
 * one batch. Each file told goes through delivered(), which has the volume announced first. take()
 * comes last, since it flushes and moves the list out. The free functions turn UTF-16 names and
 * date fields into text.
 */
#include "engine/fsscan/walk_internal.hpp"

#include <algorithm>
#include <iterator>

#include "engine/fsscan/fsscan_internal.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

// An empty only_exts lets every extension through; take_ext, when set, is asked only about those
// that pass the set.
bool wanted(const QuickScanOptions& o, const std::string& ext) {
  return (o.only_exts.empty() || o.only_exts.contains(ext)) && (!o.take_ext || o.take_ext(ext));
}

}  // namespace

void Reporter::deliver(FoundFile&& f) {
  if (in_.opts.keep_files) {
    found_.push_back(std::move(f));
    // f has been moved from by now, so the stored record is the one told of.
    delivered(found_.back());
  } else {
    delivered(f);
  }
}

void Reporter::delivered(const FoundFile& f) {
  const QuickScanOptions& o = in_.opts;
  announce();
  if (f.deleted && sampler_ != nullptr) sampler_->claim(f.extents);
  // Counted before the callbacks below, so the total that progress gets includes this file.
  ++in_.volume.files;
  if (o.on_file) o.on_file(f);
  if (o.progress) o.progress(std::min(f.offset, in_.end), in_.end, in_.found_before + in_.volume.files);
}

void Reporter::report(std::string name, std::uint64_t offset, std::uint64_t size, std::optional<std::string> date,
                      const std::string& folder, FileRuns runs) {
  std::string ext = _ext_of(name);
  const QuickScanOptions& o = in_.opts;
  if (!wanted(o, ext)) return;
  deliver(FoundFile{std::move(name), std::move(ext), offset, size, false, std::move(date), folder,
                    std::move(runs.extents), runs.state, in_.volume_index});
}

void Reporter::report_listed(std::string name, std::uint64_t offset, std::uint64_t size, bool deleted,
                             std::optional<std::string> date, const std::string& folder, FileRuns runs,
                             SharedFileData data, bool encrypted) {
  std::string ext = _ext_of(name);
  const QuickScanOptions& o = in_.opts;
  if (!wanted(o, ext)) return;
  deliver(FoundFile{std::move(name), std::move(ext), offset, size, deleted, std::move(date), folder,
                    std::move(runs.extents), runs.state, in_.volume_index, false, std::move(data), encrypted});
}

void Reporter::report_deleted(std::string name, std::uint64_t offset, std::uint64_t size,
                              std::optional<std::string> date, const std::string& folder, DeletedFile clusters) {
  std::string ext = _ext_of(name);
  const QuickScanOptions& o = in_.opts;
  // clusters.ext is set only in flush_deleted: held_files_ can reallocate while it grows, and a
  // view into a short string stored inside its record would dangle.
  Held h{clusters, 0, true};
  if (wanted(o, ext)) {
    // The sizes are taken before the moves below empty the name.
    held_bytes_ += name.size() + folder.size() + sizeof(FoundFile);
    h.index = held_files_.size();
    // Built where it is kept: no record moved in and a temporary let go per file.
    FoundFile& f = held_files_.emplace_back();
    f.name = std::move(name);
    f.ext = std::move(ext);
    f.offset = offset;
    f.size = size;
    f.deleted = true;
    f.date = std::move(date);
    f.folder = folder;
    f.volume = in_.volume_index;
  } else {
    h.index = dropped_exts_.size();
    h.reported = false;
    dropped_exts_.push_back(std::move(ext));
  }
  held_bytes_ += sizeof(Held);
  held_.push_back(h);
  // A flush here resolves only the files held so far; those that come later form a batch of their
  // own.
  if (held_bytes_ > kMaxHeldBackBytes) flush_deleted();
}

void Reporter::flush_deleted() {
  if (held_.empty()) return;
  // The extensions are looked at through views: the files do not move from here on.
  for (Held& h : held_) h.clusters.ext = h.reported ? held_files_[h.index].ext : dropped_exts_[h.index];
  std::vector<DeletedFile> clusters;
  clusters.reserve(held_.size());
  for (const Held& h : held_) clusters.push_back(h.clusters);
  // runs[k] belongs to held_[k], dropped files included, so both keep the same order. Without a
  // resolver each file gets default runs.
  std::vector<FileRuns> runs = runs_ != nullptr ? runs_->resolve(clusters) : std::vector<FileRuns>(held_.size());
  for (std::size_t k = 0; k < held_.size(); ++k) {
    if (!held_[k].reported) {
      // A dropped file never reaches delivered(), so its runs are claimed here.
      if (sampler_ != nullptr) sampler_->claim(runs[k].extents);
      continue;
    }
    FoundFile& f = held_files_[held_[k].index];
    f.extents = std::move(runs[k].extents);
    f.state = runs[k].state;
  }
  // The held records are in the order they are reported (the filter's drops have none).
  // Kept, they join the volume's list at once, taken over whole when it holds none yet,
  // rather than moved one by one into a list grown step by step.
  if (in_.opts.keep_files) {
    // With 3 files listed and 2 held, from is 3 and the loop below tells of indexes 3 and 4 only,
    // so none is told twice.
    const std::size_t from = found_.size();
    if (found_.empty()) {
      found_.swap(held_files_);
    } else {
      found_.reserve(found_.size() + held_files_.size());
      found_.insert(found_.end(), std::make_move_iterator(held_files_.begin()),
                    std::make_move_iterator(held_files_.end()));
    }
    for (std::size_t k = from; k < found_.size(); ++k) delivered(found_[k]);
  } else {
    for (FoundFile& f : held_files_) deliver(std::move(f));
  }
  held_.clear();
  held_files_.clear();
  dropped_exts_.clear();
  held_bytes_ = 0;
}

// Has to come before the first file is told for on_volume to see the label, as that call is not
// repeated. An empty label keeps the present one.
void Reporter::set_label(std::string label) {
  if (!label.empty()) in_.volume.label = std::move(label);
}

void Reporter::announce() {
  if (announced_) return;
  announced_ = true;
  if (in_.opts.on_volume) in_.opts.on_volume(in_.volume_index, in_.volume);
}

WalkResult Reporter::take() {
  // Runs after a cancel too. The announce() that follows covers a volume that had no file to tell
  // of.
  flush_deleted();
  announce();
  return {std::move(found_), cancelled_, {}};
}

bool Reporter::stop_requested() {
  if (!in_.opts.cancel || !in_.opts.cancel()) return false;
  cancelled_ = true;
  return true;
}

std::string date_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  // By hand: a card of 100,000 files formats 100,000 dates, and printf's parsing of the
  // format was a tenth of the whole scan. Every field fits its width (year <= 2107,
  // the others <= 63).
  std::string out = "0000-00-00 00:00";
  const auto put = [&out](std::size_t at, unsigned v, int width) {
    // Digits are written from the right: month 7 puts '7' at index 6, then '0' at index 5. A value
    // too wide would lose its leading digits.
    for (int k = width - 1; k >= 0; --k, v /= 10)
      out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, hour, 2);
  put(14, minute, 2);
  return out;
}

std::string trimmed(std::string text) {
  const auto plain = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up may belong to a non-ASCII space in UTF-8, so they go to the full trim.
    return c > 0x20 && c < 0x80;
  };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return platform::trim_white_space(text);
}

std::u32string decode_utf16le(ByteView bytes) {
  std::u32string out;
  out.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = bytes.u16le(2 * k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units) {
        const char32_t lo = bytes.u16le(2 * (k + 1));
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of k then passes
          // over the low half.
          out.push_back(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++k;
        }
      }
      continue;  // a high surrogate without its low half is dropped
    }
    if (u >= 0xDC00 && u <= 0xDFFF) continue;  // a lone low surrogate is dropped
    out.push_back(u);
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace sorvel::fsscan_detail
