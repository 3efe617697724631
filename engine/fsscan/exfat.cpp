// The exFAT walk: from the root folder's first cluster, every folder read through the
// first FAT (or as one run where its stream says NoFatChain), its entry sets parsed,
// subfolders walked depth-first, deleted ones too where their clusters are still free.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/dir_stream_internal.hpp"
#include "engine/fsscan/exfat_boot_internal.hpp"
#include "engine/fsscan/exfat_format_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

using exfat::kDentrySize;

// The SetChecksum of an entry set, over its bytes as written with every InUse bit set:
// deletion clears those bits and leaves the checksum, so a set that still matches is the
// set that was deleted, not bytes written over it since.
std::uint16_t set_checksum(ByteView set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == exfat::file::kCheckSum || i == exfat::file::kCheckSum + 1) continue;
    std::uint8_t b = set.u8(i);
    if (i % kDentrySize == 0) b |= exfat::kTypeInUse;
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

// One file entry set with its stream entry, read once: what the walk decides by. Its name
// is decoded from `bytes` only for a set that is reported or entered.
struct EntrySet {
  ByteView bytes;        // the set as far as the folder holds it: the file and stream entries at least
  std::size_t len = 0;   // the set's length by its SecondaryCount
  bool deleted = false;  // the file entry's InUse bit is clear, or a deleted folder holds it
  bool directory = false;
  bool no_fat_chain = false;  // its clusters are one run from the first
  unsigned name_len = 0;      // in code points
  std::uint32_t first_cluster = 0;
  std::uint64_t data_len = 0;
  std::uint32_t mtime = 0;

  static EntrySet parse(ByteView bytes, std::size_t set_len, bool deleted_tree) {
    const std::size_t s = kDentrySize;
    EntrySet set;
    set.bytes = bytes;
    set.len = set_len;
    set.deleted = deleted_tree || (bytes.u8(0) & exfat::kTypeInUse) == 0;
    set.directory = (bytes.u16le(exfat::file::kAttrs) & exfat::file::kAttrDirectory) != 0;
    set.mtime = bytes.u32le(exfat::file::kModifiedTime);
    set.no_fat_chain = (bytes.u8(s + exfat::stream::kFlags) & exfat::stream::kInvalidFatChainMask) != 0;
    set.name_len = bytes.u8(s + exfat::stream::kNameLength);
    set.first_cluster = bytes.u32le(s + exfat::stream::kFirstCluster);
    set.data_len = bytes.u64le(s + exfat::stream::kDataLength);
    return set;
  }
};

// Where a folder's clusters lie.
struct DirPlace {
  std::uint32_t start = 0;
  bool contiguous = false;     // a run of `clusters` from start, not the FAT chain
  std::uint64_t clusters = 0;  // for a run
};

class ExfatWalk {
 public:
  ExfatWalk(const WalkInput& in, const ClusterGeometry& g, std::uint32_t root_cluster)
      : in_(in),
        report_(in),
        chains_(in.dev, g),
        alloc_(chains_),
        deleted_runs_(chains_, alloc_),
        sampler_(chains_),
        reads_(dir_read_budget(in.base, g.volume_end, in.end)),
        root_cluster_(root_cluster) {
    report_.resolve_with(deleted_runs_);
    report_.claim_into(sampler_);
  }

  WalkResult run() {
    walk(DirPlace{root_cluster_}, 0, std::string(), false);
    WalkResult out = report_.take();
    out.folders = reads_.listed_extents(chains_);
    // Without its bitmap nothing tells free clusters from used ones.
    if (!out.cancelled && alloc_.has_bitmap()) in_.volume.looks_formatted = looks_formatted(sampler_.run(alloc_));
    return out;
  }

 private:
  void walk(const DirPlace& place, int depth, const std::string& folder, bool deleted_tree) {
    // A folder whose first cluster was read already (a loop in the tree, two entries
    // sharing it, a link to the root) has been listed already.
    if (depth > kMaxDepth || !reads_.would_read(place.start, chains_.cluster_size(), deleted_tree)) return;
    if (report_.stop_requested()) return;
    DirStream dir = place.contiguous ? DirStream::run(chains_, reads_, place.start, place.clusters, deleted_tree)
                                     : DirStream::chain(chains_, reads_, place.start, deleted_tree);
    parse(dir, depth, folder, deleted_tree);
  }

  void parse(DirStream& dir, int depth, const std::string& folder, bool deleted_tree) {
    for (std::uint64_t i = 0;;) {
      const ByteView head = dir.at(i, kDentrySize);
      if (head.size() < kDentrySize) return;
      const std::uint8_t type = head.u8(0);
      if (type == exfat::kTypeUnused) {
        // A sector that could not be read is lost entries, not the folder's end.
        if (!dir.unreadable(i)) return;
        i += kDentrySize;
        continue;
      }
      if (type == exfat::kTypeAllocBitmap && depth == 0 && !alloc_.has_bitmap() &&
          (head.u8(exfat::bitmap::kFlags) & 1) == 0) {
        // The first allocation bitmap; a second one belongs to TexFAT's other FAT.
        alloc_.use_bitmap(head.u32le(exfat::bitmap::kFirstCluster), head.u64le(exfat::bitmap::kLength));
      }
      if (type == exfat::kTypeVolumeLabel && depth == 0) report_.set_label(volume_label(head));
      if (exfat::as_in_use(type) != exfat::kTypeFile) {
        i += kDentrySize;
        continue;
      }
      const unsigned sec_count = head.u8(exfat::file::kSecondaryCount);
      const std::size_t set_len = kDentrySize * (1 + std::size_t{sec_count});
      // The stream entry is needed even when the count says there is none.
      const ByteView set = dir.at(i, std::max(set_len, 2 * kDentrySize));
      if (set.size() < 2 * kDentrySize) return;
      const std::size_t s = kDentrySize;
      if (exfat::as_in_use(set.u8(s)) != exfat::kTypeFileStream) {
        i += kDentrySize;  // a file entry without its stream: parse what follows in its own right
        continue;
      }
      i += set_len;
      entry_set(set, set_len, depth, folder, deleted_tree);
    }
  }

  void entry_set(ByteView bytes, std::size_t set_len, int depth, const std::string& folder, bool deleted_tree) {
    // Below a deleted folder only a set that is whole and still matches its checksum is
    // the set that was deleted there.
    if (deleted_tree &&
        (bytes.size() < set_len || set_checksum(bytes.sub(0, set_len)) != bytes.u16le(exfat::file::kCheckSum)))
      return;
    const EntrySet set = EntrySet::parse(bytes, set_len, deleted_tree);
    if (!chains_.in_heap(set.first_cluster)) return;
    if (set.directory) {
      folder_set(set, depth, folder, deleted_tree);
      return;
    }
    if (set.data_len == 0) return;
    const std::uint64_t offset = chains_.offset_of(set.first_cluster);
    if (set.deleted) {
      report_.report_deleted(set_name(set), offset, set.data_len, _exfat_timestamp(set.mtime), folder,
                             DeletedFile{set.first_cluster,
                                         set.data_len,
                                         set.no_fat_chain,
                                         !set.no_fat_chain,
                                         written_key(set.bytes.u32le(exfat::file::kCreateTime),
                                                     set.bytes.u8(exfat::file::kCreate10ms), set.mtime),
                                         {}});
      return;
    }
    FileRuns runs;
    if (set.no_fat_chain) {
      runs.extents = chains_.contiguous(set.first_cluster, set.data_len);
      // A run that the volume's end cuts short leaves the volume before its size is covered.
      if (chains_.clusters_for(set.data_len) > std::uint64_t{chains_.geometry().last_cluster} - set.first_cluster + 1)
        runs.state = RecoveryState::damaged;
    } else {
      runs = chains_.chain_runs(set.first_cluster, set.data_len);
    }
    report_.report(set_name(set), offset, set.data_len, _exfat_timestamp(set.mtime), folder, std::move(runs));
  }

  void folder_set(const EntrySet& set, int depth, const std::string& folder, bool deleted_tree) {
    DirPlace place{set.first_cluster, set.no_fat_chain, set.no_fat_chain ? chains_.clusters_for(set.data_len) : 0};
    if (set.deleted) {
      if (!in_.opts.enter_deleted_folders) return;
      // A deleted folder whose first cluster is allocated again holds something else now;
      // without a bitmap that cannot be told, so it is not entered.
      const auto in_use = alloc_.in_use(set.first_cluster);
      if (!in_use || *in_use) return;
      if (!set.no_fat_chain) place = DirPlace{set.first_cluster, true, 1};  // its chain is gone
      // Its clusters hold entries, not some deleted file's bytes.
      const std::uint64_t read = std::min(place.clusters, kMaxDirBytes / chains_.cluster_size() + 1);
      for (std::uint64_t k = 0; k < read; ++k) deleted_runs_.hold(static_cast<std::uint32_t>(set.first_cluster + k));
    }
    const std::string name = set_name(set);
    walk(place, depth + 1, folder.empty() ? name : folder + "/" + name, deleted_tree || set.deleted);
  }

  // The label entry's characters, at most 11.
  static std::string volume_label(ByteView e) {
    const std::size_t chars = std::min<std::size_t>(e.u8(exfat::label::kCharCount), exfat::label::kMaxChars);
    return trimmed(to_utf8(decode_utf16le(e.sub(exfat::label::kChars, 2 * chars))));
  }

  // The name entries of the set, joined and then decoded (a surrogate pair may be split
  // across two entries), cut to its name length in code points, trimmed; "file_" and the
  // first cluster when nothing is left.
  std::string set_name(const EntrySet& set) {
    Bytes& units = units_;  // kept between sets: one allocation for the whole walk
    units.clear();
    const ByteView b = set.bytes;
    for (std::size_t e = 2 * kDentrySize; e + kDentrySize <= std::min(b.size(), set.len); e += kDentrySize) {
      if (exfat::as_in_use(b.u8(e)) != exfat::kTypeFileName) continue;
      const ByteView part = b.sub(e + exfat::name::kChars, exfat::name::kCharsLen);
      units.insert(units.end(), part.span().begin(), part.span().end());
    }
    std::u32string name32 = decode_utf16le(units);
    if (name32.size() > set.name_len) name32.resize(set.name_len);
    while (!name32.empty() && name32.back() == U'\0') name32.pop_back();
    std::string name = trimmed(to_utf8(name32));
    if (name.empty()) name = "file_" + std::to_string(set.first_cluster);
    return name;
  }

  const WalkInput& in_;
  Reporter report_;
  ClusterChains chains_;
  Allocation alloc_;
  DeletedRuns deleted_runs_;
  FreeSampler sampler_;
  DirReads reads_;
  std::uint32_t root_cluster_;
  Bytes units_;
};

}  // namespace

std::optional<WalkResult> _scan_exfat(const WalkInput& in) {
  const auto boot = parse_exfat_boot(in.dev.read(in.base, 512));
  if (!boot) return std::nullopt;
  const auto g = cluster_geometry(*boot, in.base);
  if (!g) return std::nullopt;
  return ExfatWalk(in, *g, boot->root_cluster).run();
}

std::optional<std::string> _exfat_timestamp(std::uint32_t ts) {
  if (ts == 0) return std::nullopt;
  const unsigned minute = (ts >> 5) & 63;
  const unsigned hour = (ts >> 11) & 31;
  const unsigned day = (ts >> 16) & 31;
  const unsigned month = (ts >> 21) & 15;
  const unsigned year = 1980 + ((ts >> 25) & 127);
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  return date_text(year, month, day, hour, minute);
}

}  // namespace sorvel::fsscan_detail
