// The exFAT walk: from the root folder's first cluster, every folder read through the
// first FAT (or as one run where its stream says NoFatChain), its entry sets parsed,
// subfolders walked depth-first, deleted ones too where their clusters are still free.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/dir_stream_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kChainEnd = 0xFFFFFFF6;
constexpr std::size_t kEntry = 32;
constexpr std::uint8_t kNoFatChain = 0x02;  // GeneralSecondaryFlags of the stream entry

// The SetChecksum of an entry set, over its bytes as written with every InUse bit set:
// deletion clears those bits and leaves the checksum, so a set that still matches is the
// set that was deleted, not bytes written over it since.
std::uint16_t set_checksum(ByteView set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    std::uint8_t b = set.u8(i);
    if (i % kEntry == 0) b |= 0x80;
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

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
        reads_(dir_read_budget(in.base, g.volume_end, in.end)),
        root_cluster_(root_cluster) {}

  WalkResult run() {
    walk(DirPlace{root_cluster_}, 0, std::string(), false);
    return report_.take();
  }

 private:
  [[nodiscard]] std::uint64_t clusters_for(std::uint64_t bytes) const {
    return div_ceil(bytes, chains_.cluster_size());
  }

  void walk(const DirPlace& place, int depth, const std::string& folder, bool deleted_tree) {
    // A folder whose first cluster was read already (a loop in the tree, two entries
    // sharing it, a link to the root) has been listed already.
    if (depth > kMaxDepth || !reads_.would_read(place.start, chains_.cluster_size(), deleted_tree)) return;
    if (report_.stop_requested()) return;
    DirStream dir = place.contiguous ? DirStream::run(chains_, reads_, place.start, place.clusters, deleted_tree)
                                     : DirStream::chain(chains_, reads_, place.start, deleted_tree);
    parse(dir, depth, folder, deleted_tree);
  }

  // The allocation bitmap's bit for cluster c: absent when the root named no bitmap or
  // the bit cannot be read.
  std::optional<bool> allocated(std::uint32_t c) {
    if (!bitmap_first_) return std::nullopt;
    const std::uint64_t byte = (std::uint64_t{c} - 2) / 8;
    if (byte >= bitmap_len_) return std::nullopt;
    const std::uint64_t cs = chains_.cluster_size();
    const auto cl = bitmap_cluster(byte / cs);
    if (!cl) return std::nullopt;
    std::uint8_t b[1];
    in_.dev.read_into(chains_.offset_of(*cl) + byte % cs, b);
    return ((b[0] >> ((c - 2) % 8)) & 1) != 0;
  }

  // The k-th cluster of the bitmap's chain. The chain is followed once and kept: a root
  // of many deleted folders would otherwise walk it again for each of them.
  std::optional<std::uint32_t> bitmap_cluster(std::uint64_t k) {
    if (bitmap_chain_.empty()) {
      if (!chains_.in_heap(*bitmap_first_)) return std::nullopt;
      bitmap_chain_.push_back(*bitmap_first_);
    }
    while (bitmap_chain_.size() <= k) {
      if (bitmap_chain_.size() >= kMaxChainClusters) return std::nullopt;
      const auto n = chains_.next(bitmap_chain_.back());
      if (!n) return std::nullopt;
      bitmap_chain_.push_back(*n);
    }
    return bitmap_chain_[static_cast<std::size_t>(k)];
  }

  void parse(DirStream& dir, int depth, const std::string& folder, bool deleted_tree) {
    for (std::uint64_t i = 0;;) {
      const ByteView head = dir.at(i, kEntry);
      if (head.size() < kEntry) return;
      const std::uint8_t type = head.u8(0);
      if (type == 0) {
        // A sector that could not be read is lost entries, not the folder's end.
        if (!dir.unreadable(i)) return;
        i += kEntry;
        continue;
      }
      if (type == 0x81 && depth == 0 && !bitmap_first_ && (head.u8(1) & 1) == 0) {
        // The first allocation bitmap; a second one belongs to TexFAT's other FAT.
        bitmap_first_ = head.u32le(20);
        bitmap_len_ = head.u64le(24);
      }
      if ((type & 0x7F) != 0x05) {
        i += kEntry;
        continue;
      }
      const unsigned sec_count = head.u8(1);
      const std::size_t set_len = kEntry * (1 + std::size_t{sec_count});
      // The stream entry is needed even when the count says there is none.
      const ByteView set = dir.at(i, std::max(set_len, 2 * kEntry));
      if (set.size() < 2 * kEntry) return;
      const std::size_t s = kEntry;
      if ((set.u8(s) & 0x7F) != 0x40) {
        i += kEntry;  // a file entry without its stream: parse what follows in its own right
        continue;
      }
      i += set_len;
      entry_set(set, set_len, depth, folder, deleted_tree);
    }
  }

  void entry_set(ByteView set, std::size_t set_len, int depth, const std::string& folder, bool deleted_tree) {
    const std::size_t s = kEntry;
    const bool deleted = deleted_tree || (set.u8(0) & 0x80) == 0;
    const std::uint16_t attrs = set.u16le(4);
    const std::uint32_t mtime = set.u32le(12);
    const bool no_fat_chain = (set.u8(s + 1) & kNoFatChain) != 0;
    const unsigned name_len = set.u8(s + 3);
    const std::uint32_t first_cluster = set.u32le(s + 20);
    const std::uint64_t data_len = set.u64le(s + 24);
    // Below a deleted folder only a set that is whole and still matches its checksum is
    // the set that was deleted there.
    if (deleted_tree && (set.size() < set_len || set_checksum(set.sub(0, set_len)) != set.u16le(2))) return;
    if (!chains_.in_heap(first_cluster)) return;
    if ((attrs & 0x10) != 0) {
      folder_set(set, set_len, deleted, no_fat_chain, first_cluster, data_len, name_len, depth, folder, deleted_tree);
      return;
    }
    if (data_len == 0) return;
    std::string name = set_name(set, set_len, name_len);
    if (name.empty()) name = "file_" + std::to_string(first_cluster);
    std::vector<Extent> extents;
    if (deleted || no_fat_chain)
      extents = chains_.contiguous(first_cluster, data_len);
    else
      extents = chains_.chain_extents(first_cluster, data_len);
    report_.report(std::move(name), chains_.offset_of(first_cluster), data_len, deleted, _exfat_timestamp(mtime),
                   folder, std::move(extents));
  }

  void folder_set(ByteView set, std::size_t set_len, bool deleted, bool no_fat_chain, std::uint32_t first_cluster,
                  std::uint64_t data_len, unsigned name_len, int depth, const std::string& folder, bool deleted_tree) {
    DirPlace place{first_cluster, no_fat_chain, no_fat_chain ? clusters_for(data_len) : 0};
    if (deleted) {
      if (!in_.enter_deleted_folders) return;
      // A deleted folder whose first cluster is allocated again holds something else now;
      // without a bitmap that cannot be told, so it is not entered.
      const auto in_use = allocated(first_cluster);
      if (!in_use || *in_use) return;
      if (!no_fat_chain) place = DirPlace{first_cluster, true, 1};  // its chain is gone
    }
    std::string name = set_name(set, set_len, name_len);
    if (name.empty()) name = "file_" + std::to_string(first_cluster);
    walk(place, depth + 1, folder.empty() ? name : folder + "/" + name, deleted_tree || deleted);
  }

  // The name entries of the set, joined and then decoded (a surrogate pair may be split
  // across two entries), cut to `name_len` code points, trimmed.
  std::string set_name(ByteView set, std::size_t set_len, unsigned name_len) {
    Bytes& units = units_;  // kept between sets: one allocation for the whole walk
    units.clear();
    for (std::size_t e = 2 * kEntry; e + kEntry <= std::min(set.size(), set_len); e += kEntry) {
      if ((set.u8(e) & 0x7F) != 0x41) continue;
      const ByteView part = set.sub(e + 2, 30);
      units.insert(units.end(), part.span().begin(), part.span().end());
    }
    std::u32string name32 = decode_utf16le(units);
    if (name32.size() > name_len) name32.resize(name_len);
    while (!name32.empty() && name32.back() == U'\0') name32.pop_back();
    return trimmed(to_utf8(name32));
  }

  const WalkInput& in_;
  Reporter report_;
  ClusterChains chains_;
  DirReads reads_;
  std::uint32_t root_cluster_;
  std::optional<std::uint32_t> bitmap_first_;
  std::vector<std::uint32_t> bitmap_chain_;  // the bitmap's clusters as far as followed
  std::uint64_t bitmap_len_ = 0;
  Bytes units_;
};

}  // namespace

std::optional<WalkResult> _scan_exfat(const WalkInput& in) {
  const Bytes boot_bytes = in.dev.read(in.base, 512);
  const ByteView boot(boot_bytes);
  // detect_fs_bytes accepts only sectors of 512-4096 bytes and clusters of at most
  // 32 MiB, so no position below can overflow; a sector outside them lists nothing.
  const unsigned bps_shift = boot.u8(108);
  const unsigned spc_shift = boot.u8(109);
  if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return std::nullopt;
  const std::uint64_t bps = std::uint64_t{1} << bps_shift;
  const std::uint64_t volume_length = boot.u64le(72);
  const std::uint64_t fat_offset = boot.u32le(80);
  const std::uint64_t fat_length = boot.u32le(84);
  const std::uint64_t heap_offset = boot.u32le(88);
  const std::uint64_t cluster_count = boot.u32le(92);
  // A volume whose FAT or heap runs past its own end, or that has no cluster, is not one
  // this scan can trust: its offsets would point past the volume, into the next one.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (cluster_count == 0 || volume_length > (kMaxOffset - in.base) / bps) return std::nullopt;
  if (fat_offset + fat_length > volume_length) return std::nullopt;
  if (heap_offset + (cluster_count << spc_shift) > volume_length) return std::nullopt;
  ClusterGeometry g;
  g.width = FatWidth::exfat;
  g.cluster_size = bps << spc_shift;
  g.fat_off = in.base + fat_offset * bps;
  g.fat_len = fat_length * bps;
  g.heap_off = in.base + heap_offset * bps;
  g.last_cluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster_count + 1, kChainEnd - 1));
  g.volume_end = in.base + volume_length * bps;
  return ExfatWalk(in, g, boot.u32le(96)).run();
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
