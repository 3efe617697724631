// The NTFS walk: the table streamed once in order, folders into the map as they come,
// files listed as soon as every folder above them is known, the few others read again at
// the end.

#include "engine/fsscan/ntfs_walk_internal.hpp"

#include <algorithm>
#include <limits>

#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/fsscan/ntfs_bitmap_internal.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_data_internal.hpp"
#include "engine/fsscan/ntfs_file_internal.hpp"
#include "engine/fsscan/ntfs_folders_internal.hpp"
#include "engine/fsscan/ntfs_label_internal.hpp"
#include "engine/fsscan/ntfs_time_internal.hpp"
#include "engine/fsscan/walk_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint64_t kBitmapRecord = 6;
// Records 0 to 23 are the filesystem's own, listed or kept free for it.
constexpr std::uint64_t kFirstUserRecord = 24;
constexpr std::uint64_t kRecordsPerCancelCheck = 4096;

std::string utf8_name(const FileName& fn) {
  // Most names are ASCII: taken as they are, without the decoder's two passes.
  const ByteView units(fn.name);
  std::string ascii;
  ascii.reserve(units.size() / 2);
  for (std::size_t k = 0; k + 1 < units.size(); k += 2) {
    if (units.u8(k + 1) != 0 || units.u8(k) >= 0x80) return to_utf8(decode_utf16le(units));
    ascii.push_back(static_cast<char>(units.u8(k)));
  }
  return ascii;
}

class NtfsWalk {
 public:
  NtfsWalk(Mft& mft, const NtfsWalkOptions& opts, const NtfsFileFn& on_file)
      : mft_(mft),
        opts_(opts),
        on_file_(on_file),
        bitmap_(mft.device(), bitmap_stream(), mft.geometry().total_clusters, medium_clusters()) {}

  NtfsWalkResult run() {
    if (opts_.on_label) {
      if (std::string label = ntfs_volume_label(mft_); !label.empty()) opts_.on_label(std::move(label));
    }
    NtfsWalkResult result;
    result.counts.records = mft_.records();
    result.counts.bitmap_missing = !bitmap_.known();
    const bool through =
        mft_.stream(0, mft_.records(),
                    [this](std::uint64_t n, std::span<std::uint8_t> rec, RecordState s) { return take(n, rec, s, n); });
    if (through) {
      // Every folder is in the map now: the files put off can be placed.
      Bytes rec;
      for (const std::uint64_t n : deferred_) {
        if (stop()) break;
        if (mft_.read(n, rec) == RecordState::ok) take(n, rec, RecordState::ok, kEverything);
      }
    }
    result.cancelled = cancelled_;
    result.counts.deferred = deferred_.size();
    result.counts.mft = mft_.counts();
    return result;
  }

 private:
  static constexpr std::uint64_t kEverything = std::numeric_limits<std::uint64_t>::max();

  // Clusters of the volume that lie on the medium, as far as its size is known.
  std::uint64_t medium_clusters() {
    const std::uint64_t cs = mft_.geometry().cluster_size;
    const auto size = mft_.device().size_or_unknown();
    if (!size) return mft_.geometry().total_clusters;
    return *size > mft_.base() ? (*size - mft_.base()) / cs : 0;
  }

  ClusterStream bitmap_stream() {
    Bytes rec;
    if (mft_.read(kBitmapRecord, rec) != RecordState::ok) return {};
    const auto h = record_header(rec);
    if (!h || !h->in_use()) return {};
    const FileRecord f = gather_file(mft_, kBitmapRecord, rec, *h, true);
    if (!f.data || f.data->resident || f.data->runs.cut) return {};
    return ClusterStream(f.data->runs.runs, mft_.base(), mft_.geometry().cluster_size);
  }

  bool stop() {
    if (!cancelled_ && opts_.cancel && opts_.cancel()) cancelled_ = true;
    return cancelled_;
  }

  // One record of the table; `read_below`: the records before it have been read.
  bool take(std::uint64_t n, std::span<const std::uint8_t> bytes, RecordState s, std::uint64_t read_below) {
    if (read_below != kEverything && n % kRecordsPerCancelCheck == 0 && stop()) return false;
    if (s != RecordState::ok) return true;
    const ByteView rec(bytes);
    const auto h = record_header(rec);
    if (!h || h->base_ref != 0) return true;  // extension records are read with their base
    if (h->directory()) {
      if (read_below == kEverything) return true;
      const FileRecord f = gather_file(mft_, n, rec, *h, false);
      const auto shown = shown_name(f.names);
      std::optional<std::string> name;
      if (shown) name = utf8_name(f.names[*shown]);
      folders_.add(n, h->sequence, h->in_use(), shown ? f.names[*shown].parent_ref : 0, name);
      return true;
    }
    if (n < kFirstUserRecord) return true;
    const FileRecord f = gather_file(mft_, n, rec, *h, true);
    if (!f.data || f.data->data_size == 0) return true;
    const std::vector<std::size_t> names = listed_names(f.names);
    places_.clear();
    for (const std::size_t i : names) {
      auto p = folders_.place(f.names[i].parent_ref, read_below);
      if (!p) {
        deferred_.push_back(n);
        return true;
      }
      places_.push_back(std::move(*p));
    }
    list(f, names);
    return true;
  }

  void list(const FileRecord& f, const std::vector<std::size_t>& names) {
    FileBytes bytes = file_bytes(f, mft_, bitmap_);
    // One record for every file, so that its strings and vectors keep their room.
    NtfsFile& out = out_;
    out.date = f.info ? dates_.text(f.info->modified) : std::nullopt;
    out.deleted = !f.header.in_use();
    out.state = bytes.state;
    out.encrypted = bytes.encrypted;
    out.record = f.number;
    out.offset = bytes.offset;
    const auto emit = [&](const std::string& folder) {
      out.folder = folder;
      out.data = bytes.data;
      out.extents = bytes.extents;
      on_file_(out);
    };
    // A file without a name still has its bytes.
    if (names.empty()) {
      out.name = "file_" + std::to_string(f.number);
      emit(kLostFiles);
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (places_[k].system || (places_[k].below_deleted && !opts_.enter_deleted_folders)) continue;
      out.name = utf8_name(f.names[names[k]]);
      emit(places_[k].folder);
    }
  }

  Mft& mft_;
  const NtfsWalkOptions& opts_;
  const NtfsFileFn& on_file_;
  ClusterBitmap bitmap_;
  FolderMap folders_;
  LocalDates dates_;
  std::vector<std::uint64_t> deferred_;
  std::vector<FolderMap::Place> places_;
  NtfsFile out_;
  bool cancelled_ = false;
};

// A stream stored as it is, every byte written: its extents copy it as it is.
bool copied_by_extents(const FileData& d) {
  if (d.resident || d.compression_unit != 0 || d.initialized < d.size) return false;
  return std::none_of(d.runs.begin(), d.runs.end(), [](const DataRun& r) { return r.sparse; });
}

RecoveryState recovery_state(NtfsState s) {
  switch (s) {
    case NtfsState::intact:
      return RecoveryState::intact;
    case NtfsState::partly_overwritten:
      return RecoveryState::partly_overwritten;
    case NtfsState::overwritten:
      return RecoveryState::overwritten;
    case NtfsState::damaged:
      return RecoveryState::damaged;
  }
  return RecoveryState::damaged;
}

}  // namespace

std::optional<NtfsWalkResult> walk_ntfs(RawDevice& dev, std::uint64_t base, const NtfsWalkOptions& opts,
                                        const NtfsFileFn& on_file) {
  const auto boot = find_ntfs_boot(dev, base, opts.volume_end);
  if (!boot) return std::nullopt;
  auto mft = Mft::open(dev, base, boot->geometry);
  if (!mft) return std::nullopt;
  NtfsWalkResult result = NtfsWalk(*mft, opts, on_file).run();
  result.counts.backup_boot = boot->from_backup;
  return result;
}

std::optional<WalkResult> _scan_ntfs(const WalkInput& in) {
  Reporter report(in);
  NtfsWalkOptions opts;
  opts.cancel = in.opts.cancel;
  opts.enter_deleted_folders = in.opts.enter_deleted_folders;
  // The backup boot sector ends the partition, or else the medium.
  if (in.volume.size != 0 && in.volume.size <= kMaxOffset - in.base)
    opts.volume_end = in.base + in.volume.size;
  else if (in.end != kUnknownSize)
    opts.volume_end = in.end;
  opts.on_label = [&report](std::string label) { report.set_label(std::move(label)); };
  // The names of one file (hard links) share its description.
  SharedFileData shared;
  std::uint64_t shared_record = 0;
  const auto walked = walk_ntfs(in.dev, in.base, opts, [&](NtfsFile& f) {
    const std::uint64_t size = f.data.size;
    const bool plain = copied_by_extents(f.data);
    if (!plain && (!shared || shared_record != f.record)) {
      shared = SharedFileData(std::move(f.data));
      shared_record = f.record;
    }
    report.report_listed(std::move(f.name), f.offset, size, f.deleted, f.date, f.folder,
                         FileRuns{std::move(f.extents), recovery_state(f.state)}, plain ? SharedFileData() : shared,
                         f.encrypted);
  });
  if (!walked) return std::nullopt;
  WalkResult out = report.take();
  out.cancelled = out.cancelled || walked->cancelled;
  return out;
}

}  // namespace sorvel::fsscan_detail
