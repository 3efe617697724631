// The boot-sector test of FAT and exFAT, and the first volume that holds one.

#include <system_error>

#include "engine/fsscan/exfat_format_internal.hpp"
#include "engine/fsscan/fat_format_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel {
namespace {

using fsscan_detail::has_boot_signature;
namespace exfat = fsscan_detail::exfat;
namespace fat = fsscan_detail::fat;

}  // namespace

std::optional<FsKind> detect_fs_bytes(ByteView boot) {
  if (boot.size() < 512) return std::nullopt;
  if (boot.matches(exfat::boot::kFsName, "EXFAT   ")) {
    // Sector sizes of 512 to 4096 bytes and clusters of at most 32 MiB are all exFAT
    // allows; beyond them the geometry is damage and would ask for gigabytes per cluster.
    const unsigned bps_shift = boot.u8(exfat::boot::kBytesPerSector);
    const unsigned spc_shift = boot.u8(exfat::boot::kSectorsPerCluster);
    if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return std::nullopt;
    return FsKind::exfat;
  }
  if (boot.matches(fat::boot::kFsType32, "FAT32")) return FsKind::fat;
  if (boot.matches(fat::boot::kFsType16, "FAT")) return FsKind::fat;
  // NTFS and BitLocker boot sectors have the shape of a FAT one; taking them as FAT would
  // hide the FAT or exFAT partition that follows a Windows system partition.
  if (boot.matches(fat::boot::kOemName, "NTFS    ")) {
    if (fsscan_detail::parse_ntfs_boot(boot)) return FsKind::ntfs;
    return std::nullopt;
  }
  if (boot.matches(fat::boot::kOemName, "-FVE-FS-")) return std::nullopt;
  const std::uint8_t jump = boot.u8(0);
  if (jump != 0xEB && jump != 0xE9) return std::nullopt;
  if (!has_boot_signature(boot)) return std::nullopt;
  const std::uint16_t bps = boot.u16le(fat::boot::kSsize);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
  const std::uint8_t spc = boot.u8(fat::boot::kCsize);
  if (spc == 0 || (spc & (spc - 1)) != 0) return std::nullopt;
  return FsKind::fat;
}

FsLocation find_fs_base(RawDevice& dev) {
  for (const FoundVolume& v : find_volumes(dev))
    if (v.supported) return {v.fs, v.offset};
  return {};
}

}  // namespace sorvel
