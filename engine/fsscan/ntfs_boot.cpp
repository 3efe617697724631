// The NTFS boot sector: fields by their offsets in the BIOS parameter block, each bound
// checked before anything is computed from it.

#include <bit>
#include <system_error>

#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::size_t kBpsAt = 11;
constexpr std::size_t kSpcAt = 13;
constexpr std::size_t kTotalSectorsAt = 40;
constexpr std::size_t kMftLcnAt = 48;
constexpr std::size_t kMirrorLcnAt = 56;
constexpr std::size_t kRecordSizeAt = 64;
constexpr std::size_t kIndexSizeAt = 68;

// A record size byte: clusters per record when positive, else 2^-n bytes.
std::optional<std::uint32_t> record_bytes(std::uint8_t raw, std::uint64_t cluster_size) {
  const auto v = static_cast<std::int8_t>(raw);
  std::uint64_t bytes = 0;
  if (v > 0) {
    bytes = static_cast<std::uint64_t>(v) * cluster_size;
  } else {
    if (v == 0 || -v > 31) return std::nullopt;
    bytes = std::uint64_t{1} << -v;
  }
  if (bytes < kNtfsMinRecord || bytes > kNtfsMaxRecord || !std::has_single_bit(bytes)) return std::nullopt;
  return static_cast<std::uint32_t>(bytes);
}

std::optional<NtfsGeometry> boot_at(RawDevice& dev, std::uint64_t at) {
  try {
    return parse_ntfs_boot(dev.read(at, 512));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<NtfsGeometry> parse_ntfs_boot(ByteView boot) {
  if (boot.size() < 512 || !boot.matches(3, "NTFS    ") || !has_boot_signature(boot)) return std::nullopt;
  NtfsGeometry g;
  g.bytes_per_sector = boot.u16le(kBpsAt);
  if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096 || !std::has_single_bit(g.bytes_per_sector))
    return std::nullopt;
  const std::uint8_t spc = boot.u8(kSpcAt);
  if (spc == 0) return std::nullopt;
  if (spc <= 0x80) {
    if (!std::has_single_bit(spc)) return std::nullopt;
    g.cluster_size = std::uint64_t{g.bytes_per_sector} * spc;
  } else {
    // Clusters past 128 sectors are written as a negative exponent: 0xF4 is 2^12 sectors.
    const unsigned shift = 256u - spc;
    if (shift > 21) return std::nullopt;
    g.cluster_size = std::uint64_t{g.bytes_per_sector} << shift;
  }
  if (g.cluster_size > kNtfsMaxCluster) return std::nullopt;
  g.total_sectors = boot.u64le(kTotalSectorsAt);
  // Past this the volume's byte offsets could not be read (signed 64-bit positions).
  if (g.total_sectors == 0 || g.total_sectors > kMaxOffset / 2 / g.bytes_per_sector) return std::nullopt;
  g.total_clusters = g.volume_bytes() / g.cluster_size;
  g.mft_lcn = boot.u64le(kMftLcnAt);
  g.mirror_lcn = boot.u64le(kMirrorLcnAt);
  if (g.total_clusters == 0 || g.mft_lcn >= g.total_clusters || g.mirror_lcn >= g.total_clusters) return std::nullopt;
  const auto record = record_bytes(boot.u8(kRecordSizeAt), g.cluster_size);
  const auto index = record_bytes(boot.u8(kIndexSizeAt), g.cluster_size);
  if (!record || !index) return std::nullopt;
  g.record_size = *record;
  g.index_record_size = *index;
  return g;
}

std::optional<NtfsBoot> find_ntfs_boot(RawDevice& dev, std::uint64_t base, std::optional<std::uint64_t> volume_end) {
  if (auto g = boot_at(dev, base)) return NtfsBoot{*g, false};
  if (!volume_end || *volume_end <= base) return std::nullopt;
  for (const std::uint64_t sector : {512u, 4096u}) {
    if (*volume_end - base < 2 * sector) continue;
    const std::uint64_t at = *volume_end - sector;
    // The backup describes the volume it closes: its sectors end right where it lies.
    if (auto g = boot_at(dev, at); g && g->bytes_per_sector == sector && base + g->volume_bytes() == at)
      return NtfsBoot{*g, true};
  }
  return std::nullopt;
}

}  // namespace sorvel::fsscan_detail
