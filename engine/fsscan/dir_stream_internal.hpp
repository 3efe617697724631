#pragma once
// One folder's bytes, read a window at a time: a walk deep in a tree of large folders
// holds one window per level, never whole folders, so its directory data stays below
// kMaxDepth + 1 windows however a crafted image is laid out. What a scan reads of its
// folders in all is bounded too (DirReads).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Directory bytes held by one open folder at most.
inline constexpr std::uint64_t kDirWindowBytes = 1048576;
// A folder's first window; each one after it is twice the last, up to kDirWindowBytes,
// so a folder whose entries end early has read little past them.
inline constexpr std::uint64_t kFirstDirWindowBytes = 65536;
// Directory bytes one scan reads at most, in bytes of the volume that lie on the medium:
// a small image that claims huge folders is done with after a few of its own sizes.
// A sound volume, each of its folder clusters listed once and its windows growing with
// its folders, reads at most about three times its folders, and never comes near it.
inline constexpr std::uint64_t kDirReadsPerVolumeByte = 64;

// The read budget of one scan for a volume from `base` to `volume_end` on a medium of
// `medium_end` bytes (kUnknownSize when not known).
[[nodiscard]] std::uint64_t dir_read_budget(std::uint64_t base, std::uint64_t volume_end, std::uint64_t medium_end);

// What one scan has read of its folders: the directory bytes left in its budget, and the
// clusters whose entries a folder has listed. A cluster is listed for one folder only: a
// folder that comes to a cluster another folder (or itself) has listed ends there, since
// those entries are out already. Crafted tables that start thousands of folders on one
// long chain, or nest folders that share one, are so listed once in all, and a link back
// to a parent or the root is not followed.
//
// Clusters count as listed once the parse reaches them, not when a window reads them
// ahead: a folder whose entries end early never keeps its neighbour from being listed.
// Folders below a deleted one keep their own account: what they list may since belong to
// a live folder, which must still be listed as live.
class DirReads {
 public:
  explicit DirReads(std::uint64_t budget) : left_(budget) {}

  // Takes `bytes` from the budget; false when they do not fit (nothing is taken).
  bool charge(std::uint64_t bytes);
  // Marks cluster c as listed; false when it was already, by a live folder or, for a
  // folder below a deleted one, by any folder.
  bool claim(std::uint32_t c, bool deleted_tree);
  [[nodiscard]] bool claimed(std::uint32_t c, bool deleted_tree) const {
    return live_.contains(c) || (deleted_tree && deleted_.contains(c));
  }
  // A folder starting at c would read something.
  [[nodiscard]] bool would_read(std::uint32_t c, std::uint64_t cluster_size, bool deleted_tree) const {
    return left_ >= cluster_size && !claimed(c, deleted_tree);
  }
  [[nodiscard]] std::uint64_t left() const { return left_; }
  // The clusters listed so far, in the order they were claimed.
  [[nodiscard]] const std::vector<std::uint32_t>& listed() const { return listed_; }
  // Their bytes on the medium, sorted, adjacent clusters merged.
  [[nodiscard]] std::vector<Extent> listed_extents(const ClusterChains& chains) const;

 private:
  std::vector<std::uint32_t> listed_;
  ClusterSet live_;
  ClusterSet deleted_;
  std::uint64_t left_;
};

class DirStream {
 public:
  // The clusters of the chain from `start`: it ends where the chain ends, at a cluster
  // it has taken before, at one another folder has listed, once more than kMaxDirBytes
  // are taken, at kMaxChainClusters, or where the scan's budget runs out.
  static DirStream chain(ClusterChains& chains, DirReads& reads, std::uint32_t start, bool deleted_tree);
  // `clusters` consecutive clusters from `start` (a NoFatChain folder, or the one cluster
  // of a deleted one), within the heap and the same bounds.
  static DirStream run(ClusterChains& chains, DirReads& reads, std::uint32_t start, std::uint64_t clusters,
                       bool deleted_tree);
  // `length` bytes at `offset`: the fixed root of FAT12 and FAT16, within the budget.
  static DirStream fixed(RawDevice& dev, DirReads& reads, std::uint64_t offset, std::uint64_t length);
  // A deleted folder whose chain is gone: its first cluster, then each cluster `next`
  // finds after the last one taken, within the same bounds.
  using NextCluster = std::function<std::optional<std::uint32_t>(std::uint32_t after)>;
  static DirStream found(ClusterChains& chains, DirReads& reads, std::uint32_t start, NextCluster next,
                         bool deleted_tree);

  // The folder's bytes [pos, pos + n); fewer at its end, none past it. The view lasts
  // until the next call; n is at most kDirWindowBytes.
  [[nodiscard]] ByteView at(std::uint64_t pos, std::size_t n);
  // True when the byte at `pos`, which the last view held, lies in a sector that could
  // not be read: its zeros are no end of the folder, only entries that are lost.
  [[nodiscard]] bool unreadable(std::uint64_t pos) const;

 private:
  enum class Kind { chain, run, fixed, found };
  DirStream(RawDevice& dev, ClusterChains* chains, DirReads& reads, Kind kind, bool deleted_tree)
      : dev_(dev), chains_(chains), reads_(reads), kind_(kind), deleted_tree_(deleted_tree) {}

  // Takes the next cluster of the folder into `ahead_`; false at its end.
  bool take();
  // Reads the window from `pos`: at least `n` bytes where the folder has them.
  void fill(std::uint64_t pos, std::size_t n);
  // Marks the clusters under [pos, pos + n) as listed for this folder; the folder ends
  // at the first that another folder has listed.
  void claim(std::uint64_t pos, std::size_t n);

  RawDevice& dev_;
  ClusterChains* chains_;
  DirReads& reads_;
  Kind kind_;
  bool deleted_tree_;
  // chain and run: the clusters from index `ahead_first_` on that are taken and not yet
  // passed, and how many were taken in all.
  std::vector<std::uint32_t> ahead_;
  std::uint64_t ahead_first_ = 0;
  std::uint64_t taken_ = 0;
  bool ended_ = false;
  std::uint32_t next_ = 0;                  // chain, found: the cluster to take next; run: its start
  NextCluster find_next_;                   // found: where the folder goes on
  std::uint64_t run_clusters_ = 0;          // run: how many it has
  ClusterSet seen_;                         // chain: every cluster taken, against a loop within the folder
  std::uint64_t claimed_to_ = 0;            // index of the first cluster not yet claimed
  std::uint64_t stop_ = ~std::uint64_t{0};  // where a cluster listed elsewhere ends the folder
  std::uint64_t fixed_off_ = 0;             // fixed: where it lies
  std::uint64_t fixed_len_ = 0;
  // The window: bytes [window_at_, window_at_ + window_.size()) of the folder.
  Bytes window_;
  std::uint64_t window_at_ = 0;
  std::uint64_t next_window_ = kFirstDirWindowBytes;  // the size of the next fill
};

}  // namespace sorvel::fsscan_detail
