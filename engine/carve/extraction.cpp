#include "engine/carve/extraction_internal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/overlap_internal.hpp"
#include "engine/carve/photo_date_internal.hpp"
#include "engine/fsscan/lost_entries_internal.hpp"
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

// Photos whose EXIF may date them: JPEGs, TIFFs and the raw files built as TIFFs.
bool may_carry_exif(const std::string& ext) {
  static constexpr std::array<std::string_view, 10> kExts = {"jpg", "tif", "cr2", "nef", "dng",
                                                             "arw", "pef", "gpr", "orf", "rw2"};
  return std::find(kExts.begin(), kExts.end(), ext) != kExts.end();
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
        reads_(dev, limits.work.value_or(end_work_budget(medium_size ? scan_end - opts.start : 0))),
        overlap_(limits.overlapping_guesses) {
    copy_.on_clash = NameClash::next_free;
    copy_.allow_unreadable = true;  // a carved file keeps its place; the caller reports the count
    copy_.cancel = [this] { return draining_ || (opts_.cancel && opts_.cancel()); };
  }

  [[nodiscard]] std::uint64_t delivered() const { return delivered_; }
  // A cancel has been seen: the hits seen so far are being delivered, for a bounded time.
  [[nodiscard]] bool draining() const { return draining_; }
  // The sectors the stream could not read, beside those the medium's own reads met.
  void watch_unreadable(const SectorRanges& streamed) { reads_.also_unreadable(&streamed); }

  // Delivers the files of one batch; false when there is no more to do (the drain's time
  // is up, or a copy failed to finish in it).
  bool take(const HitBatch& batch) {
    if (batch.cancelled) drain();
    std::uint64_t scan_end = scan_end_;
    if (!medium_size_) {
      // The stream finds the end of such a medium; the budget grows with what it scanned.
      if (batch.last && !batch.cancelled) scan_end = std::min(scan_end, batch.streamed_end);
      if (!limits_.work) reads_.allow(end_work_budget(batch.streamed_end - std::min(batch.streamed_end, opts_.start)));
    }
    const std::uint64_t total = scan_end - opts_.start;
    const std::uint64_t done = batch.last ? total : std::min(total, batch.streamed_end - opts_.start);
    const auto& hits = batch.hits;
    if (waiting_ && !settle_waiting(batch, scan_end)) return false;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (!go_on()) return false;
      NextHit next;
      if (i + 1 < hits.size()) {
        next.offset = hits[i + 1].offset;
      } else {
        next.offset = batch.next_offset;
        next.none_before = batch.last ? UINT64_MAX : batch.none_before;
      }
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
  // Whether a file found by `row` may be of a kind asked for: the row's, or one its
  // content may name. A RIFF file's form may name any.
  bool wanted_from(std::size_t row) const {
    const Signature& sig = table_[row];
    if (sig.end == EndRule::riff_walk || wanted(sig.ext)) return true;
    return std::any_of(CONTENT_KINDS().begin(), CONTENT_KINDS().end(),
                       [&](const ContentKind& k) { return k.found_by == sig.end && wanted(k.ext); });
  }

  // Whether to take the next hit: a first look at the cancel starts the drain, whose time
  // then bounds what follows.
  bool go_on() {
    if (!draining_) {
      if (opts_.cancel && opts_.cancel()) drain();
      return true;
    }
    return !past_deadline();
  }

  // Stopped: what the stream has seen is still described, for a bounded time. Copies stop
  // at once: the user asked for no more writing.
  void drain() {
    if (draining_) return;
    draining_ = true;
    result_.cancelled = true;
    deadline_ = std::chrono::steady_clock::now();
    if (opts_.deliver == Delivery::defer) deadline_ += limits_.drain;
    reads_.stop_at(deadline_);
  }

  [[nodiscard]] bool past_deadline() const { return std::chrono::steady_clock::now() >= deadline_; }

  // The hit that waited for the next header: this batch's first hit, or the bounds it
  // brings, ends it.
  bool settle_waiting(const HitBatch& batch, std::uint64_t scan_end) {
    Resolved r = waiting_->end;
    std::optional<std::uint64_t> next = batch.hits.empty() ? batch.next_offset : batch.hits.front().offset;
    if (next) {
      r.end = std::min(r.end, *next);
    } else if (!batch.last && r.end > batch.none_before) {
      return true;  // waits on
    }
    const ScanHit hit = waiting_->hit;
    waiting_.reset();
    return deliver(hit, r, batch, scan_end);
  }

  // One hit; false when there is no more to do.
  bool take_hit(const ScanHit& hit, const NextHit& next, const HitBatch& batch, std::uint64_t scan_end) {
    if (overlap_.covered(hit.offset)) return true;
    if (!wanted_from(hit.row) && overlap_.hidden(hit.offset)) return true;
    const auto end = _resolve_scan_hit(reads_, hit, next, batch.streamed_end);
    // The drain's time ran out in the middle of the walks: their answer is not whole.
    if (draining_ && past_deadline()) return false;
    if (!end) return true;
    if (end->waits) {
      waiting_ = Waiting{hit, *end};
      return true;
    }
    return deliver(hit, *end, batch, scan_end);
  }

  // A hit with its end: delivered, or passed by for its type, its size or its overlap.
  bool deliver(const ScanHit& hit, const Resolved& end, const HitBatch& batch, std::uint64_t scan_end) {
    std::uint64_t stop = std::min(end.end, scan_end);
    // Before the stream has found the end of a medium of unknown size, a file that reaches
    // past the bytes streamed is cut where the medium's bytes end.
    if ((!batch.last || batch.cancelled) && !medium_size_ && stop > batch.streamed_end)
      stop = end_of_data(dev_, hit.offset, stop);
    if (stop <= hit.offset) return true;  // a hit in the sector rounding past the scan end
    if (!wanted(end.ext)) {
      overlap_.pass_by(stop, end.exact);
      return true;
    }
    const std::uint64_t size = stop - hit.offset;
    if (size < opts_.min_size || !overlap_.admits(hit.offset, end.exact)) return true;
    // An end ahead of the stream that no read checked (a size field) may lie past a medium
    // cut since the scan began: such a file is not delivered, the scan fails. Asked only of
    // a file about to be delivered: a flood of guesses the overlap bound turns away would
    // otherwise ask the medium's size once per header.
    if (medium_size_ && stop > batch.streamed_end) dev_.check_not_shrunk();
    const std::string& ext = end.ext;
    const std::uint64_t n = counters_[ext]++;
    const std::string name = file_name(ext, n, hit.offset);
    std::string path = name;
    if (opts_.deliver == Delivery::file) {
      const std::string dest = platform::path_utf8(platform::utf8_path(out_dir_) / platform::utf8_path(name));
      const Extracted copied = extract_region(dev_, hit.offset, size, dest, copy_);
      if (copied.cancelled) {  // stopped inside the copy: the unfinished file is gone
        drain();
        return false;
      }
      path = copied.path;
    }
    Recovered file{path, end.name, ext, hit.offset, size, {{hit.offset, size}}};
    // Its first bytes are still in the windows its end was worked out from.
    if (may_carry_exif(ext)) {
      DeviceSource src(reads_, hit.offset, size);
      file.photo_date = _photo_date(src);
    }
    overlap_.delivered(stop, end.exact);
    ++delivered_;
    if (opts_.on_file) opts_.on_file(file);
    if (opts_.keep_files) result_.files.push_back(std::move(file));
    return true;
  }

  // A hit whose end is its cap or the next header, with no next header known yet.
  struct Waiting {
    ScanHit hit;
    Resolved end;
  };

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
  OverlapPolicy overlap_;
  std::optional<Waiting> waiting_;
  bool draining_ = false;
  std::chrono::steady_clock::time_point deadline_{};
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
  // The header pass reports the files delivered so far.
  ProgressFn pass_progress;
  if (opts.progress)
    pass_progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t) {
      opts.progress(d, t, extraction.delivered());
    };
  HeaderPass pass(dev, opts.start, scan_end, opts.block_size, pass_progress, opts.cancel, MatcherKind::best,
                  limits.pass);
  extraction.watch_unreadable(pass.unreadable());
  std::optional<fsscan_detail::DirSectors> dir_sectors;
  if (opts.on_lost) pass.keep_dir_sectors(dir_sectors.emplace());
  // Each batch is delivered while the stream goes on; the ends are read from the medium
  // the stream lends.
  while (auto batch = pass.next()) {
    bool more = false;
    {
      const auto lent = pass.lend_device();
      more = extraction.take(*batch);
    }
    if (!more || batch->last) break;
    // Stopped: the stream ends, and its last batch brings every hit it still holds.
    if (extraction.draining()) pass.stop();
  }
  if (pass.cancelled()) result.cancelled = true;
  // The entries of a stream cut short by a stop are handed out as far as it came, when
  // the caller says what the quick scan listed: a quick scan of its own would stop at
  // once, list nothing, and every live folder would pass for lost.
  if (dir_sectors && dir_sectors->size() > 0 && (opts.listed || !result.cancelled)) {
    Listed listed;
    if (opts.listed) {
      listed = *opts.listed;
    } else {
      QuickScanOptions q;
      q.keep_files = false;
      q.on_file = [&](const FoundFile& f) { listed.add(f); };
      q.on_folder = [&](const Extent& e) { listed.add_folder(e); };
      (void)quick_scan(dev, q);
    }
    for (const FoundFile& f : fsscan_detail::lost_files(dev, *dir_sectors, listed, opts.only_exts)) {
      opts.on_lost(f);
      ++result.lost;
    }
  }
  return result;
}

}  // namespace sorvel
