#include "engine/carve/extraction_internal.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <queue>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader_internal.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel {
namespace {

std::string file_name(const std::string& ext, std::uint64_t n, std::uint64_t offset) {
  char counter[32];
  std::snprintf(counter, sizeof counter, "%06llu", static_cast<unsigned long long>(n));
  return _sanitize(ext) + "_" + counter + "_@" + std::to_string(offset) + "." + ext;
}

// On a medium of unknown size, the first sector boundary in (from, to) from which nothing
// can be read, as the stream would find it; `to` when the byte before it can be read.
// `from` is known to hold bytes.
std::uint64_t end_of_data(RawDevice& dev, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t ss = dev.sector_size() ? dev.sector_size() : 1;
  Bytes sector(ss);
  auto holds = [&](std::uint64_t sector_at) { return _read_aligned_into(dev, sector_at, sector) > 0; };
  std::uint64_t lo = round_down(from, ss), hi = round_down(to - 1, ss);
  if (holds(hi)) return to;
  while (hi - lo > ss) {  // lo holds bytes, hi does not
    const std::uint64_t mid = round_down(lo + (hi - lo) / 2, ss);
    (holds(mid) ? lo : hi) = mid;
  }
  return hi;
}

class Extraction {
 public:
  Extraction(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts, const CarveLimits& limits,
             std::optional<std::uint64_t> medium_size, std::uint64_t scan_end, CarveResult& result)
      : dev_(dev),
        out_dir_(out_dir),
        opts_(opts),
        limits_(limits),
        medium_size_(medium_size),
        scan_end_(scan_end),
        result_(result),
        table_(SIGNATURES()),
        // A medium of unknown size earns its budget as the stream goes on (take).
        reads_(dev, limits.work.value_or(end_work_budget(medium_size ? scan_end - opts.start : 0))) {
    copy_.on_clash = NameClash::next_free;
    copy_.allow_unreadable = true;  // a carved file keeps its place; the caller reports the count
    copy_.cancel = opts.cancel;
  }

  [[nodiscard]] std::uint64_t delivered() const { return delivered_; }

  // Delivers the files of one batch; false when cancelled.
  bool take(const HitBatch& batch) {
    std::uint64_t scan_end = scan_end_;
    if (!medium_size_) {
      // The stream finds the end of such a medium; the budget grows with what it scanned.
      if (batch.last) scan_end = std::min(scan_end, batch.streamed_end);
      if (!limits_.work) reads_.allow(end_work_budget(batch.streamed_end - std::min(batch.streamed_end, opts_.start)));
    }
    const std::uint64_t total = scan_end - opts_.start;
    const std::uint64_t done = batch.last ? total : std::min(total, batch.streamed_end - opts_.start);
    const auto& hits = batch.hits;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (opts_.cancel && opts_.cancel()) {
        result_.cancelled = true;
        return false;
      }
      const std::optional<std::uint64_t> next = i + 1 < hits.size() ? hits[i + 1].offset : batch.next_offset;
      if (!take_hit(hits[i], next, batch, scan_end)) return false;
      if (delivered_ != reported_ && opts_.progress) {
        reported_ = delivered_;
        opts_.progress(done, total, delivered_);
      }
    }
    return true;
  }

 private:
  bool wanted(const std::string& ext) const { return opts_.only_exts.empty() || opts_.only_exts.count(ext) != 0; }

  // One hit; false when a copy was cancelled.
  bool take_hit(const ScanHit& hit, std::optional<std::uint64_t> next, const HitBatch& batch, std::uint64_t scan_end) {
    if (hit.offset < covered_until_) return true;
    // A RIFF file's form decides its type, known only once its end is resolved.
    if (table_[hit.row].end != EndRule::riff_walk && !wanted(table_[hit.row].ext) && hit.offset < hidden_until_)
      return true;
    const auto end = _resolve_scan_hit(reads_, hit, next, batch.streamed_end);
    if (!end) return true;
    std::uint64_t stop = std::min(end->end, scan_end);
    // Before the stream has found the end of a medium of unknown size, a file that reaches
    // past the bytes streamed is cut where the medium's bytes end.
    if (!batch.last && !medium_size_ && stop > batch.streamed_end) stop = end_of_data(dev_, hit.offset, stop);
    if (stop <= hit.offset) return true;  // a hit in the sector rounding past the scan end
    if (!wanted(end->ext)) {
      if (end->exact) hidden_until_ = std::max(hidden_until_, stop);
      return true;
    }
    if (hit.offset < hidden_until_ && !end->exact) return true;
    const std::uint64_t size = stop - hit.offset;
    if (size < opts_.min_size) return true;
    if (!end->exact) {
      while (!guesses_.empty() && guesses_.top() <= hit.offset) guesses_.pop();
      if (guesses_.size() >= limits_.overlapping_guesses) return true;
    }
    const Signature& sig = table_[end->row];
    const std::string& ext = end->ext;
    const std::uint64_t n = counters_[ext]++;
    const std::string name = file_name(ext, n, hit.offset);
    std::string path = name;
    if (opts_.deliver == Delivery::file) {
      const Extracted copied =
          extract_region(dev_, hit.offset, size,
                         platform::path_utf8(platform::utf8_path(out_dir_) / platform::utf8_path(name)), copy_);
      if (copied.cancelled) {  // cancelled inside the copy: the unfinished file is gone
        result_.cancelled = true;
        return false;
      }
      path = copied.path;
    }
    const std::string sig_name = ext == sig.ext ? sig.name : "RIFF file (" + ext + ")";
    Recovered file{path, sig_name, ext, hit.offset, size, {{hit.offset, size}}};
    if (end->exact) {
      covered_until_ = stop;
    } else {
      guesses_.push(stop);
    }
    ++delivered_;
    if (opts_.on_file) opts_.on_file(file);
    if (opts_.keep_files) result_.files.push_back(std::move(file));
    return true;
  }

  RawDevice& dev_;
  const std::string& out_dir_;
  const CarveOptions& opts_;
  const CarveLimits& limits_;
  const std::optional<std::uint64_t> medium_size_;
  const std::uint64_t scan_end_;
  CarveResult& result_;
  const std::vector<Signature>& table_;
  EndReads reads_;
  ExtractOptions copy_;
  std::map<std::string, std::uint64_t> counters_;
  // The end of the last delivered file whose end is exact: a header before it lies inside
  // that file. A fallback end (a damaged or false header's) hides nothing behind it.
  std::uint64_t covered_until_ = 0;
  // The end of the last file passed by for its type whose end is exact: a header before
  // it is an embedded object, delivered only when its own end is exact too.
  std::uint64_t hidden_until_ = 0;
  // The ends of the delivered files with guessed ends that may still overlap the next hit.
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> guesses_;
  std::uint64_t delivered_ = 0, reported_ = 0;
};

}  // namespace

CarveResult _carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts, const CarveLimits& limits) {
  if (opts.deliver == Delivery::file) std::filesystem::create_directories(platform::utf8_path(out_dir));

  const std::optional<std::uint64_t> medium_size = dev.size_or_unknown();
  // Nothing lies past a known end; an unknown one is found by reading (the header pass).
  std::uint64_t scan_end = opts.end.value_or(medium_size.value_or(kUnknownSize));
  if (medium_size) scan_end = std::min(scan_end, *medium_size);
  scan_end = std::max(std::min(scan_end, kMaxOffset), opts.start);

  CarveResult result;
  Extraction extraction(dev, out_dir, opts, limits, medium_size, scan_end, result);
  // The header pass reports the files delivered from the batches before.
  ProgressFn pass_progress;
  if (opts.progress)
    pass_progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t) {
      opts.progress(d, t, extraction.delivered());
    };
  HeaderPass pass(dev, opts.start, scan_end, opts.block_size, pass_progress, opts.cancel, MatcherKind::best,
                  limits.pass);
  while (auto batch = pass.next()) {
    if (!extraction.take(*batch) || batch->last) break;
  }
  if (pass.cancelled()) result.cancelled = true;
  return result;
}

}  // namespace sorvel
