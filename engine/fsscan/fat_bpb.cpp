#include "engine/fsscan/fat_bpb_internal.hpp"

#include <algorithm>

#include "engine/fsscan/fat_format_internal.hpp"
#include "engine/io/align.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kFat32ChainEnd = 0x0FFFFFF6;
constexpr std::uint32_t kFat16ChainEnd = 0xFFF6;
constexpr std::uint32_t kFat12ChainEnd = 0xFF6;
// Below this many clusters a non-FAT32 volume has 12-bit table entries.
constexpr std::uint64_t kFat12MaxClusters = 4085;
constexpr std::size_t kBootSectorBytes = 512;

}  // namespace

std::optional<FatGeometry> parse_bpb(ByteView boot) {
  namespace b = fat::boot;
  if (boot.size() < kBootSectorBytes) return std::nullopt;
  FatGeometry g;
  g.bytes_per_sector = boot.u16le(b::kSsize);
  g.sectors_per_cluster = boot.u8(b::kCsize);
  // Sectors of 512 to 4096 bytes are all the format and every driver allow. A labelled
  // boot sector can claim 1-byte sectors, and then a folder of a million 1-byte
  // clusters, each costing a table lookup.
  const std::uint64_t bps = g.bytes_per_sector;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
  if (g.sectors_per_cluster == 0) return std::nullopt;
  const std::uint64_t root_entries = boot.u16le(b::kNumRoot);
  const std::uint64_t fatsz16 = boot.u16le(b::kSectPerFat16);
  const std::uint64_t total16 = boot.u16le(b::kSectors16);
  g.fat_start = boot.u16le(b::kReserved);
  g.fat_sectors = fatsz16 != 0 ? fatsz16 : boot.u32le(b::kSectPerFat32);
  g.total_sectors = total16 != 0 ? total16 : boot.u32le(b::kSectors32);
  g.root_dir_start = g.fat_start + std::uint64_t{boot.u8(b::kNumFat)} * g.fat_sectors;
  g.root_dir_sectors = div_ceil(root_entries * fat::kDentrySize, bps);
  g.data_start = g.root_dir_start + g.root_dir_sectors;
  // The FATs and the fixed root must end before the volume does and leave at least one
  // whole cluster; otherwise every offset would point past the volume.
  if (g.data_start >= g.total_sectors) return std::nullopt;
  g.clusters = (g.total_sectors - g.data_start) / g.sectors_per_cluster;
  if (g.clusters == 0) return std::nullopt;

  std::uint32_t chain_end = kFat32ChainEnd;
  if (fatsz16 == 0 && root_entries == 0) {
    g.width = FatWidth::fat32;
    g.root_cluster = boot.u32le(b::kRootClust);
  } else {
    // The on-disk format's own rule: the count of data clusters tells FAT12 from FAT16.
    const bool fat12 = g.clusters < kFat12MaxClusters;
    g.width = fat12 ? FatWidth::fat12 : FatWidth::fat16;
    chain_end = fat12 ? kFat12ChainEnd : kFat16ChainEnd;
  }
  g.last_cluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(g.clusters + 1, chain_end - 1));
  return g;
}

ClusterGeometry cluster_geometry(const FatGeometry& g, std::uint64_t base) {
  ClusterGeometry c;
  c.width = g.width;
  c.cluster_size = g.cluster_size();
  c.fat_off = base + g.fat_start * g.bytes_per_sector;
  c.fat_len = g.fat_sectors * g.bytes_per_sector;
  c.heap_off = base + g.data_start * g.bytes_per_sector;
  c.last_cluster = g.last_cluster;
  c.volume_end = base + g.total_sectors * g.bytes_per_sector;
  return c;
}

}  // namespace sorvel::fsscan_detail
