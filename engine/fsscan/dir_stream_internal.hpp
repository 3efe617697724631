#pragma once
// One folder's bytes, read a window at a time: a walk deep in a tree of large folders
// holds one window per level, never whole folders, so its directory data stays below
// kMaxDepth + 1 windows however a crafted image is laid out.

#include <cstdint>
#include <vector>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Directory bytes held by one open folder at most.
inline constexpr std::uint64_t kDirWindowBytes = 1048576;

class DirStream {
 public:
  // The clusters of the chain from `start`: it ends where the chain ends, at a cluster it
  // has taken before, once more than kMaxDirBytes are taken, or at kMaxChainClusters.
  static DirStream chain(ClusterChains& chains, std::uint32_t start);
  // `clusters` consecutive clusters from `start` (a NoFatChain folder, or the one cluster
  // of a deleted one), within the heap and the same bounds.
  static DirStream run(ClusterChains& chains, std::uint32_t start, std::uint64_t clusters);
  // `length` bytes at `offset`: the fixed root of FAT12 and FAT16.
  static DirStream fixed(RawDevice& dev, std::uint64_t offset, std::uint64_t length);

  // The folder's bytes [pos, pos + n); fewer at its end, none past it. The view lasts
  // until the next call; n is at most kDirWindowBytes.
  [[nodiscard]] ByteView at(std::uint64_t pos, std::size_t n);

 private:
  enum class Kind { chain, run, fixed };
  DirStream(RawDevice& dev, ClusterChains* chains, Kind kind) : dev_(dev), chains_(chains), kind_(kind) {}

  // Takes the next cluster of the folder into `ahead_`; false at its end.
  bool take();
  void fill(std::uint64_t pos);

  RawDevice& dev_;
  ClusterChains* chains_;
  Kind kind_;
  // chain and run: the clusters from index `ahead_first_` on that are taken and not yet
  // passed, and how many were taken in all.
  std::vector<std::uint32_t> ahead_;
  std::uint64_t ahead_first_ = 0;
  std::uint64_t taken_ = 0;
  bool ended_ = false;
  std::uint32_t next_ = 0;          // chain: the cluster to take next; run: its start
  std::uint64_t run_clusters_ = 0;  // run: how many it has
  ClusterSet seen_;                 // chain: every cluster taken
  std::uint64_t fixed_off_ = 0;     // fixed: where it lies
  std::uint64_t fixed_len_ = 0;
  // The window: bytes [window_at_, window_at_ + window_.size()) of the folder.
  Bytes window_;
  std::uint64_t window_at_ = 0;
};

}  // namespace sorvel::fsscan_detail
