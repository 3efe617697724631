#include "engine/fsscan/exfat_boot_internal.hpp"

#include <algorithm>

#include "engine/fsscan/exfat_format_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kChainEnd = 0xFFFFFFF6;
constexpr std::size_t kBootSectorBytes = 512;

}  // namespace

std::optional<ExfatGeometry> parse_exfat_boot(ByteView boot) {
  namespace b = exfat::boot;
  if (boot.size() < kBootSectorBytes) return std::nullopt;
  ExfatGeometry g;
  g.bytes_per_sector_shift = boot.u8(b::kBytesPerSector);
  g.sectors_per_cluster_shift = boot.u8(b::kSectorsPerCluster);
  // Sectors of 512 to 4096 bytes and clusters of at most 32 MiB are all exFAT allows;
  // beyond them the geometry is damage and would ask for gigabytes per cluster.
  if (g.bytes_per_sector_shift < 9 || g.bytes_per_sector_shift > 12 ||
      g.bytes_per_sector_shift + g.sectors_per_cluster_shift > 25)
    return std::nullopt;
  g.volume_sectors = boot.u64le(b::kVolLenInSectors);
  g.fat_start = boot.u32le(b::kFatOffset);
  g.fat_sectors = boot.u32le(b::kFatLenInSectors);
  g.heap_start = boot.u32le(b::kClusterHeapOffset);
  g.cluster_count = boot.u32le(b::kClusterCnt);
  g.root_cluster = boot.u32le(b::kRootDirCluster);
  // A volume whose FAT or heap runs past its own end, or that has no cluster, is not one
  // this scan can trust: its offsets would point past the volume, into the next one.
  if (g.cluster_count == 0 || g.volume_sectors > (kMaxOffset >> g.bytes_per_sector_shift)) return std::nullopt;
  if (g.fat_start + g.fat_sectors > g.volume_sectors) return std::nullopt;
  if (g.heap_start + (std::uint64_t{g.cluster_count} << g.sectors_per_cluster_shift) > g.volume_sectors)
    return std::nullopt;
  return g;
}

std::optional<ClusterGeometry> cluster_geometry(const ExfatGeometry& g, std::uint64_t base) {
  if (g.volume_bytes() > kMaxOffset - base) return std::nullopt;
  const std::uint64_t bps = g.bytes_per_sector();
  ClusterGeometry c;
  c.width = FatWidth::exfat;
  c.cluster_size = g.cluster_size();
  c.fat_off = base + g.fat_start * bps;
  c.fat_len = g.fat_sectors * bps;
  c.heap_off = base + g.heap_start * bps;
  c.last_cluster =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{g.cluster_count} + 1, kChainEnd - 1));
  c.volume_end = base + g.volume_bytes();
  return c;
}

}  // namespace sorvel::fsscan_detail
