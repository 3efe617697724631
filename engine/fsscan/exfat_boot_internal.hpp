#pragma once
// An exFAT boot sector read into the layout of its volume, checked at the door: what
// passes here lies inside the volume and can be walked without fearing its numbers.

#include <cstdint>
#include <optional>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Where an exFAT volume's parts lie, in sectors from its first byte.
struct ExfatGeometry {
  unsigned bytes_per_sector_shift = 9;     // 9 to 12
  unsigned sectors_per_cluster_shift = 0;  // clusters of at most 32 MiB
  std::uint64_t volume_sectors = 0;
  std::uint64_t fat_start = 0;
  std::uint64_t fat_sectors = 0;
  std::uint64_t heap_start = 0;     // cluster 2
  std::uint32_t cluster_count = 0;  // at least 1
  std::uint32_t root_cluster = 0;

  [[nodiscard]] std::uint64_t bytes_per_sector() const { return std::uint64_t{1} << bytes_per_sector_shift; }
  [[nodiscard]] std::uint64_t cluster_size() const { return bytes_per_sector() << sectors_per_cluster_shift; }
  [[nodiscard]] std::uint64_t volume_bytes() const { return volume_sectors << bytes_per_sector_shift; }
  friend bool operator==(const ExfatGeometry&, const ExfatGeometry&) = default;
};

// The geometry of the boot sector's volume; absent when it has none that can be walked:
// fewer than 512 bytes, shifts outside those exFAT allows, no cluster, or the FAT or the
// heap running past the volume's end.
[[nodiscard]] std::optional<ExfatGeometry> parse_exfat_boot(ByteView boot);

// The geometry as absolute offsets on the medium, for a volume whose boot sector is at
// `base`; absent when the volume would end beyond the offsets a read can reach.
[[nodiscard]] std::optional<ClusterGeometry> cluster_geometry(const ExfatGeometry& g, std::uint64_t base);

}  // namespace sorvel::fsscan_detail
