#pragma once
// The one cluster-chain reader of the FAT and exFAT walks: where a cluster lies, the
// table entry and next cluster of a chain (through a small cache of the table), and the
// runs of bytes that hold a file, all within the volume's bounds.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/io/align.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"

namespace sorvel::fsscan_detail {

// A folder is not extended by another cluster once it holds more bytes than this.
inline constexpr std::uint64_t kMaxDirBytes = 67108864;
// Clusters taken from one chain at most; a looping chain ends here.
inline constexpr std::uint64_t kMaxChainClusters = 1048576;
// Runs kept for the files of one volume at most (64 MiB of them): a crafted table that
// breaks every file into single clusters cannot make the listing grow past that.
inline constexpr std::uint64_t kMaxRunsPerScan = 4194304;
// Table bytes kept in memory per volume at most: every FAT of up to 16 million clusters
// is read once and kept; a larger one keeps the pages last used.
inline constexpr std::uint64_t kMaxTableCacheBytes = 67108864;

// The width of the table's entries.
enum class FatWidth { fat12, fat16, fat32, exfat };

// Where a volume's parts lie, as absolute byte offsets on the medium. Made by the walks
// from a boot sector whose geometry they have checked: the FAT and the clusters from 2 to
// `last_cluster` lie inside [base, volume_end).
struct ClusterGeometry {
  FatWidth width = FatWidth::fat16;
  std::uint64_t fat_off = 0;       // first FAT
  std::uint64_t fat_len = 0;       // its bytes
  std::uint64_t heap_off = 0;      // cluster 2
  std::uint64_t cluster_size = 0;  // bytes, never 0
  std::uint32_t last_cluster = 0;  // highest cluster number the volume has
  std::uint64_t volume_end = 0;    // first byte past the volume
};

// The clusters of a volume that files' chains have gone through, one bit each, kept in
// pieces made as chains reach them: a chain over a few clusters of a 2^32-cluster volume
// costs one piece, not 512 MiB.
class ClusterBits {
 public:
  // True when `c` was not set before.
  bool set(std::uint32_t c);

 private:
  static constexpr std::size_t kPieceBits = 65536;
  std::vector<std::vector<std::uint64_t>> pieces_;
};

// A set of cluster numbers (all >= 2) in one open-addressed table: a chain of a million
// clusters costs 8 MiB here instead of the 40 of a node-based set.
class ClusterSet {
 public:
  // True when `c` was not in the set before.
  bool insert(std::uint32_t c);
  [[nodiscard]] bool contains(std::uint32_t c) const;

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

// A file's bytes as its chain or its clusters hold them, and how much of them is there.
struct FileRuns {
  std::vector<Extent> extents;  // in file order, adjacent clusters merged
  RecoveryState state = RecoveryState::intact;
};

class ClusterChains {
 public:
  ClusterChains(RawDevice& dev, const ClusterGeometry& g);

  [[nodiscard]] RawDevice& device() { return dev_; }
  [[nodiscard]] const ClusterGeometry& geometry() const { return g_; }
  [[nodiscard]] std::uint64_t cluster_size() const { return g_.cluster_size; }
  [[nodiscard]] std::uint64_t offset_of(std::uint32_t c) const {
    return g_.heap_off + (std::uint64_t{c} - 2) * g_.cluster_size;
  }
  // A cluster of the volume's heap: from 2 up to the last cluster.
  [[nodiscard]] bool in_heap(std::uint64_t c) const { return c >= 2 && c <= g_.last_cluster; }
  // Clusters needed for `bytes`.
  [[nodiscard]] std::uint64_t clusters_for(std::uint64_t bytes) const { return div_ceil(bytes, g_.cluster_size); }

  // The table entry of cluster c as stored (the top four bits of a FAT32 entry dropped);
  // an entry past the end of the table reads as an end-of-chain mark.
  [[nodiscard]] std::uint32_t entry(std::uint32_t c);
  // The cluster after c, or absent where the chain ends: a value below 2 or past the last
  // cluster (which covers the bad-cluster and end-of-chain marks).
  [[nodiscard]] std::optional<std::uint32_t> next(std::uint32_t c);

  // `size` bytes from the first cluster on, cut at the volume's end: where a contiguous
  // (NoFatChain) file lies.
  [[nodiscard]] std::vector<Extent> contiguous(std::uint32_t first, std::uint64_t size) const;
  // The runs of a live file's chain from `first` as far as they hold `size` bytes:
  // intact when they do; damaged when the chain loops, breaks, leaves the volume or runs
  // into the FAT first, its runs then holding only what the chain held. A chain that comes
  // to a cluster an earlier file's chain went through (two files claiming one cluster, or
  // its own loop) ends there too, damaged: no sound file shares a cluster, so the chains
  // of one volume read each table entry once in all however many entries point into one
  // long chain, and what one entry claims never takes the runs of another file whose
  // chain is its own. The volume's files get no more than kMaxRunsPerScan runs.
  [[nodiscard]] FileRuns chain_runs(std::uint32_t first, std::uint64_t size);

 private:
  // The table bytes [off, off + n) through the cache, valid until the next call; empty
  // past the table's end.
  [[nodiscard]] ByteView table_bytes(std::uint64_t off, std::size_t n);

  static constexpr std::size_t kPageBytes = 16384;
  struct Page {
    std::uint64_t at = ~std::uint64_t{0};
    Bytes bytes;
  };

  RawDevice& dev_;
  ClusterGeometry g_;
  // Page k of the table lives in slot k % size: a table that fits keeps every page.
  std::vector<Page> pages_;
  ClusterBits walked_;                         // clusters files' chains have gone through
  std::uint64_t runs_left_ = kMaxRunsPerScan;  // runs files may still be given
};

}  // namespace sorvel::fsscan_detail
