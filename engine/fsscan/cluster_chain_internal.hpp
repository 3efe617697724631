#pragma once
// The one cluster-chain reader of the FAT and exFAT walks: where a cluster lies, the
// next cluster of a chain, and a folder's clusters read into one buffer within the
// bounds that keep a damaged table from looping or growing without end.

#include <cstdint>
#include <optional>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// A directory buffer past this size is not extended by another cluster.
inline constexpr std::uint64_t kMaxDirBytes = 67108864;
// Clusters taken from one chain at most; a looping chain ends here.
inline constexpr std::uint64_t kMaxChainClusters = 1048576;

// The width of the table's entries, which also fixes its end-of-chain marks.
enum class FatWidth { fat12, fat16, fat32, exfat };

// Where a volume's parts lie, as absolute byte offsets on the medium.
struct ClusterGeometry {
  FatWidth width = FatWidth::fat16;
  std::uint64_t fat_off = 0;       // first FAT
  std::uint64_t heap_off = 0;      // cluster 2
  std::uint64_t cluster_size = 0;  // bytes, never 0
  std::uint32_t last_cluster = 0;  // highest cluster number a chain may take
};

class ClusterChains {
 public:
  ClusterChains(RawDevice& dev, const ClusterGeometry& g) : dev_(dev), g_(g) {}

  [[nodiscard]] const ClusterGeometry& geometry() const { return g_; }
  [[nodiscard]] std::uint64_t cluster_size() const { return g_.cluster_size; }
  [[nodiscard]] std::uint64_t offset_of(std::uint32_t c) const {
    return g_.heap_off + (std::uint64_t{c} - 2) * g_.cluster_size;
  }
  // A cluster number a chain may hold: from 2 up to the last cluster.
  [[nodiscard]] bool in_heap(std::uint64_t c) const { return c >= 2 && c <= g_.last_cluster; }

  // The table entry of cluster c as stored (the top four bits of a FAT32 entry dropped).
  [[nodiscard]] std::uint32_t entry(std::uint32_t c);
  // The cluster after c, or absent where the chain ends.
  [[nodiscard]] std::optional<std::uint32_t> next(std::uint32_t c);

  // One folder's clusters from `start` in one buffer, one read per cluster, following the
  // chain lazily (the entry after the last cluster taken is never read). It ends where
  // the chain ends, at a cluster it has taken before, past kMaxDirBytes or at
  // kMaxChainClusters.
  [[nodiscard]] Bytes read_chain(std::uint32_t start);

 private:
  RawDevice& dev_;
  ClusterGeometry g_;
};

}  // namespace sorvel::fsscan_detail
