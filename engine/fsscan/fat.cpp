// The FAT walk (FAT12, FAT16 and FAT32): the fixed root directory or the FAT32 root
// chain, short and long names, deleted entries, subfolders walked depth-first, deleted
// ones too where their first cluster is still free.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/dir_stream_internal.hpp"
#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/fat_format_internal.hpp"
#include "engine/fsscan/fs_signatures_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

using fat::kDentrySize;

// Bytes below 0x80 as their characters; bytes from 0x80 up have no code page and are dropped.
std::string ascii_of(ByteView bytes) {
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes.u8(k) < 0x80) out.push_back(static_cast<char>(bytes.u8(k)));
  return out;
}

// "_" followed by `text` without its trailing white space: trimming a text that starts
// with a non-space character removes only its tail.
std::string underscore_and_trimmed_tail(const std::string& text) {
  std::string probe(1, '_');
  probe.append(text);
  return trimmed(std::move(probe));
}

// (sequence byte, the entry's 13 UTF-16LE code units).
using LfnPart = std::pair<std::uint8_t, std::array<std::uint8_t, fat::lfn::kPartBytes>>;

LfnPart lfn_part(ByteView e) {
  LfnPart p{e.u8(fat::lfn::kSeq), {}};
  std::size_t at = 0;
  for (const auto& [from, len] : {std::pair{fat::lfn::kPart1, fat::lfn::kPart1Len},
                                  {fat::lfn::kPart2, fat::lfn::kPart2Len},
                                  {fat::lfn::kPart3, fat::lfn::kPart3Len}})
    for (std::size_t k = 0; k < len; ++k) p.second[at++] = e.u8(from + k);
  return p;
}

std::string long_name(std::vector<LfnPart>& lfn) {
  const bool all_deleted =
      std::all_of(lfn.begin(), lfn.end(), [](const LfnPart& p) { return p.first == fat::kSlotDeleted; });
  if (all_deleted) {
    // A deleted name's parts stand on disk last part first, as live ones do, but their
    // sequence numbers are gone; reversing the gathering restores the order.
    std::reverse(lfn.begin(), lfn.end());
  } else {
    std::stable_sort(lfn.begin(), lfn.end(), [](const LfnPart& a, const LfnPart& b) {
      return (a.first & fat::lfn::kSeqMask) < (b.first & fat::lfn::kSeqMask);
    });
  }
  Bytes joined;
  joined.reserve(lfn.size() * fat::lfn::kPartBytes);
  for (const auto& part : lfn) joined.insert(joined.end(), part.second.begin(), part.second.end());
  std::u32string text = decode_utf16le(joined);
  if (const auto nul = text.find(U'\0'); nul != std::u32string::npos) text.resize(nul);
  return to_utf8(text);
}

// The name and extension as Windows shows them: the NT case bits say which part was
// written in lower case.
std::string short_name(ByteView e, bool marked_deleted) {
  const std::uint8_t nt_case = e.u8(fat::dentry::kLowercase);
  const auto lowered = [](std::string text, bool lower) { return lower ? platform::ascii_lower(text) : text; };
  const bool lower_base = (nt_case & fat::kCaseLowerBase) != 0;
  std::string base = trimmed(lowered(ascii_of(e.sub(fat::dentry::kName, fat::dentry::kNameLen)), lower_base));
  // The first byte of a deleted entry is the deleted mark, not a character.
  if (marked_deleted)
    base = underscore_and_trimmed_tail(
        lowered(ascii_of(e.sub(fat::dentry::kName + 1, fat::dentry::kNameLen - 1)), lower_base));
  const std::string ext =
      trimmed(lowered(ascii_of(e.sub(fat::dentry::kExt, fat::dentry::kExtLen)), (nt_case & fat::kCaseLowerExt) != 0));
  if (!ext.empty()) base.append(1, '.').append(ext);
  return base;
}

// A short entry that could have been written by a driver: below a deleted folder, whose
// cluster may hold anything by now, nothing else is taken for an entry.
bool plausible_short_name(ByteView e) {
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  if (e.u8(fat::dentry::kName) == ' ') return false;
  for (std::size_t k = 0; k < fat::dentry::kNameLen + fat::dentry::kExtLen; ++k) {
    const std::uint8_t b = e.u8(fat::dentry::kName + k);
    if (b < 0x20 && !(k == 0 && b == fat::kSlotE5)) return false;
    if (b < 0x80 && kForbidden.find(static_cast<char>(b)) != std::string_view::npos) return false;
  }
  return true;
}

// Free clusters one search for where a deleted folder goes on looks at, the bytes it reads
// them in at once, and the bytes all the searches of a volume read.
constexpr std::uint64_t kMaxContinuationLooks = 4096;
constexpr std::uint64_t kContinuationWindow = 65536;
constexpr std::uint64_t kMaxContinuationBytes = 268435456;

// Long names have at most 20 parts (255 units); more in a row cannot belong to one name,
// and keeping them all would let one crafted folder hold megabytes of parts.
constexpr std::size_t kMaxLfnParts = 20;

class FatWalk {
 public:
  explicit FatWalk(const WalkInput& in) : in_(in), report_(in) {}

  std::optional<WalkResult> run() {
    const auto g = parse_bpb(in_.dev.read(in_.base, 512));
    if (!g) return std::nullopt;
    chains_.emplace(in_.dev, cluster_geometry(*g, in_.base));
    alloc_.emplace(*chains_);
    deleted_runs_.emplace(*chains_, *alloc_);
    report_.resolve_with(*deleted_runs_);
    sampler_.emplace(*chains_);
    report_.claim_into(*sampler_);
    reads_.emplace(dir_read_budget(in_.base, chains_->geometry().volume_end, in_.end));
    if (report_.stop_requested()) return report_.take();
    DirStream root = g->width == FatWidth::fat32
                         ? DirStream::chain(*chains_, *reads_, g->root_cluster, false)
                         : DirStream::fixed(in_.dev, *reads_, in_.base + g->root_dir_start * g->bytes_per_sector,
                                            g->root_dir_sectors * g->bytes_per_sector);
    parse_dir(root, 0, std::string(), false);
    WalkResult out = report_.take();
    out.folders = reads_->listed_extents(*chains_);
    if (!out.cancelled) in_.volume.looks_formatted = looks_formatted(sampler_->run(*alloc_));
    return out;
  }

 private:
  // The entry's name: its long name where the parts before it give one, else its short
  // name, else "file_" and its position in the folder.
  static std::string entry_name(std::vector<LfnPart>& lfn, ByteView e, bool marked_deleted, std::uint64_t i) {
    std::string name;
    if (!lfn.empty()) name = long_name(lfn);
    if (name.empty()) name = short_name(e, marked_deleted);
    name = trimmed(std::move(name));
    if (name.empty()) name = "file_" + std::to_string(i);
    return name;
  }

  void parse_dir(DirStream& dir, int depth, const std::string& folder, bool deleted_tree) {
    std::vector<LfnPart> lfn;
    for (std::uint64_t i = 0;; i += kDentrySize) {
      const ByteView e = dir.at(i, kDentrySize);
      if (e.size() < kDentrySize) return;
      const std::uint8_t first = e.u8(fat::dentry::kName);
      const std::uint8_t attr = e.u8(fat::dentry::kAttrib);
      if (first == fat::kSlotEmpty) {
        // A sector that could not be read is lost entries, not the folder's end: the
        // photos after a bad sector of a camera's folder are still listed.
        if (!dir.unreadable(i)) return;
        lfn.clear();
        continue;
      }
      if (attr == fat::kAttrLfn) {
        if (lfn.size() == kMaxLfnParts) lfn.erase(lfn.begin());
        lfn.push_back(lfn_part(e));
        continue;
      }
      const bool marked_deleted = first == fat::kSlotDeleted;
      if (first == fat::kSlotDot) {
        lfn.clear();
        continue;
      }
      const std::uint32_t first_cluster =
          (std::uint32_t{e.u16le(fat::dentry::kHighClust)} << 16) | e.u16le(fat::dentry::kStartClust);
      const std::uint32_t size = e.u32le(fat::dentry::kSize);
      const std::uint16_t mtime = e.u16le(fat::dentry::kWtime);
      const std::uint16_t mdate = e.u16le(fat::dentry::kWdate);

      // Every short entry uses up the long-name parts before it. Its name is built only
      // when it is reported or entered: most entries of a large folder are not.
      if ((attr & fat::kAttrVolume) != 0) {
        // The label Windows shows is the root's label entry, not the boot sector's.
        if (depth == 0 && !marked_deleted && !deleted_tree)
          report_.set_label(ascii_label(e.sub(fat::dentry::kName, fat::dentry::kNameLen + fat::dentry::kExtLen)));
        lfn.clear();
        continue;
      }
      const bool deleted = deleted_tree || marked_deleted;
      if (deleted_tree && !(plausible_short_name(e) && chains_->in_heap(first_cluster) &&
                            chains_->offset_of(first_cluster) + size <= chains_->geometry().volume_end)) {
        lfn.clear();
        continue;
      }
      if ((attr & fat::kAttrDirectory) != 0) {
        enter(lfn, e, i, first_cluster, deleted, depth, folder, deleted_tree);
        lfn.clear();
        continue;
      }
      if (!chains_->in_heap(first_cluster) || size == 0) {
        lfn.clear();
        continue;
      }
      std::string name = entry_name(lfn, e, marked_deleted, i);
      lfn.clear();
      const std::uint64_t offset = chains_->offset_of(first_cluster);
      if (deleted) {
        deleted_starts_.insert(first_cluster);
        report_.report_deleted(
            std::move(name), offset, size, _fat_datetime(mdate, mtime), folder,
            DeletedFile{first_cluster,
                        size,
                        false,
                        false,
                        written_key((std::uint32_t{e.u16le(fat::dentry::kCdate)} << 16) | e.u16le(fat::dentry::kCtime),
                                    e.u8(fat::dentry::kCtimeTen), (std::uint32_t{mdate} << 16) | mtime),
                        {}});
      } else {
        report_.report(std::move(name), offset, size, _fat_datetime(mdate, mtime), folder,
                       chains_->chain_runs(first_cluster, size));
      }
    }
  }

  void enter(std::vector<LfnPart>& lfn, ByteView e, std::uint64_t i, std::uint32_t first_cluster, bool deleted,
             int depth, const std::string& folder, bool deleted_tree) {
    // A folder whose first cluster was read already (a loop in the tree, two entries
    // sharing it, a link to the root) has been listed already.
    const bool below_deleted = deleted_tree || deleted;
    if (!chains_->in_heap(first_cluster) || depth >= kMaxDepth ||
        !reads_->would_read(first_cluster, chains_->cluster_size(), below_deleted))
      return;
    // A deleted folder's chain is gone, so only its first cluster is read, and only while
    // the table still marks it free: a cluster in use again holds something else.
    if (deleted && (!in_.opts.enter_deleted_folders || chains_->entry(first_cluster) != 0)) return;
    // Its cluster holds entries, not some deleted file's bytes.
    if (deleted) deleted_runs_->hold(first_cluster);
    if (report_.stop_requested()) return;
    const std::string name = entry_name(lfn, e, e.u8(fat::dentry::kName) == fat::kSlotDeleted, i);
    const std::string path = folder.empty() ? name : folder + "/" + name;
    DirStream sub = deleted ? DirStream::found(
                                  *chains_, *reads_, first_cluster,
                                  [this](std::uint32_t after) { return continuation_after(after); }, below_deleted)
                            : DirStream::chain(*chains_, *reads_, first_cluster, below_deleted);
    parse_dir(sub, depth + 1, path, below_deleted);
  }

  // Where a deleted folder goes on after cluster `after`. Its chain is gone, but the
  // driver that grew it took the next free cluster it found, so that is the first free
  // cluster after it that holds deleted entries and nothing else, up to an end mark. Each
  // search looks at kMaxContinuationLooks free clusters at most, reading them in windows of
  // kContinuationWindow bytes, and those of a volume read kMaxContinuationBytes: a card of
  // much free space is not read through for a folder that ended at its cluster's end.
  std::optional<std::uint32_t> continuation_after(std::uint32_t after) {
    const std::uint32_t last = chains_->geometry().last_cluster;
    const std::uint64_t cs = chains_->cluster_size();
    std::uint64_t looks = kMaxContinuationLooks;
    for (std::uint64_t n = std::uint64_t{after} + 1; n <= last && looks > 0; ++n) {
      const auto c = static_cast<std::uint32_t>(n);
      // A deleted file's first cluster holds its bytes, not entries: no need to look.
      if (chains_->entry(c) != 0 || reads_->claimed(c, true) || deleted_starts_.contains(c)) continue;
      --looks;
      if (c < window_first_ || c - window_first_ >= window_clusters_) {
        const std::uint64_t clusters =
            std::min<std::uint64_t>(std::max<std::uint64_t>(kContinuationWindow / cs, 1), std::uint64_t{last} - c + 1);
        if (clusters * cs > continuation_bytes_) return std::nullopt;
        continuation_bytes_ -= clusters * cs;
        window_.resize(static_cast<std::size_t>(clusters * cs));
        in_.dev.read_into(chains_->offset_of(c), window_);
        window_first_ = c;
        window_clusters_ = clusters;
      }
      if (!deleted_entries_only(
              ByteView(window_).sub(static_cast<std::size_t>((c - window_first_) * cs), static_cast<std::size_t>(cs))))
        continue;
      deleted_runs_->hold(c);
      return c;
    }
    return std::nullopt;
  }

  // True when the bytes hold deleted entries up to an end mark or their end, at least
  // one, each a long-name part or a short entry a driver could have written.
  static bool deleted_entries_only(ByteView bytes) {
    bool any = false;
    for (std::size_t i = 0; i + kDentrySize <= bytes.size(); i += kDentrySize) {
      const ByteView e = bytes.sub(i, kDentrySize);
      if (e.u8(fat::dentry::kName) == fat::kSlotEmpty) return any;
      if (e.u8(fat::dentry::kName) != fat::kSlotDeleted) return false;
      const std::uint8_t attr = e.u8(fat::dentry::kAttrib);
      if (attr == fat::kAttrLfn) {
        if (e.u16le(fat::lfn::kStartClust) != 0) return false;
      } else if ((attr & ~fat::kAttrAll) != 0 || !plausible_short_name(e)) {
        return false;
      }
      any = true;
    }
    return any;
  }

  const WalkInput& in_;
  Reporter report_;
  std::optional<ClusterChains> chains_;
  std::optional<Allocation> alloc_;
  std::optional<DeletedRuns> deleted_runs_;
  std::optional<FreeSampler> sampler_;
  std::optional<DirReads> reads_;
  ClusterSet deleted_starts_;  // first clusters of the deleted files met so far
  // Where deleted folders go on: the clusters last read, and what may still be read.
  Bytes window_;
  std::uint32_t window_first_ = 0;
  std::uint64_t window_clusters_ = 0;
  std::uint64_t continuation_bytes_ = kMaxContinuationBytes;
};

}  // namespace

std::optional<WalkResult> _scan_fat(const WalkInput& in) { return FatWalk(in).run(); }

std::optional<std::string> _fat_datetime(std::uint16_t date, std::uint16_t time) {
  if (date == 0) return std::nullopt;
  const unsigned day = date & 31;
  const unsigned month = (date >> 5) & 15;
  const unsigned year = 1980 + ((date >> 9) & 127);
  const unsigned minute = (time >> 5) & 63;
  const unsigned hour = (time >> 11) & 31;
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  return date_text(year, month, day, hour, minute);
}

}  // namespace sorvel::fsscan_detail
