#pragma once
// A FAT boot sector read into the layout of its volume, checked at the door: what passes
// here lies inside the volume and can be walked without fearing its numbers.

#include <cstdint>
#include <optional>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Where a FAT volume's parts lie, in sectors from its first byte.
struct FatGeometry {
  FatWidth width = FatWidth::fat16;    // fat12, fat16 or fat32
  std::uint64_t bytes_per_sector = 0;  // 512, 1024, 2048 or 4096
  std::uint64_t sectors_per_cluster = 0;
  std::uint64_t fat_start = 0;         // the first FAT
  std::uint64_t fat_sectors = 0;       // of one FAT
  std::uint64_t root_dir_start = 0;    // the fixed root of FAT12 and FAT16
  std::uint64_t root_dir_sectors = 0;  // 0 on FAT32
  std::uint64_t data_start = 0;        // cluster 2
  std::uint64_t total_sectors = 0;
  std::uint64_t clusters = 0;      // data clusters, at least 1
  std::uint32_t root_cluster = 0;  // FAT32: where the root's chain starts
  std::uint32_t last_cluster = 0;  // highest cluster number, below the chain-end marks

  [[nodiscard]] std::uint64_t cluster_size() const { return bytes_per_sector * sectors_per_cluster; }
  friend bool operator==(const FatGeometry&, const FatGeometry&) = default;
};

// The geometry of the boot sector's volume; absent when it has none that can be walked:
// fewer than 512 bytes, a sector size other than 512-4096, no sectors per cluster, or the
// FATs and fixed root reaching the volume's end and leaving no cluster.
[[nodiscard]] std::optional<FatGeometry> parse_bpb(ByteView boot);

// The geometry as absolute offsets on the medium, for a volume whose boot sector is at `base`.
[[nodiscard]] ClusterGeometry cluster_geometry(const FatGeometry& g, std::uint64_t base);

}  // namespace sorvel::fsscan_detail
