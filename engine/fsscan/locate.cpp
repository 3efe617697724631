// Finding the filesystem: the boot-sector test, then the candidates of the partition
// tables, each tested in turn.

#include <system_error>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel {
namespace {

using fsscan_detail::has_boot_signature;

// The boot sector at `offset` names a filesystem; a failing read counts as no.
std::optional<FsKind> test_at(RawDevice& dev, std::uint64_t offset) {
  try {
    return detect_fs_bytes(dev.read(offset, 512));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<FsKind> detect_fs_bytes(ByteView boot) {
  if (boot.size() < 512) return std::nullopt;
  if (boot.matches(3, "EXFAT   ")) {
    // Sector sizes of 512 to 4096 bytes and clusters of at most 32 MiB are all exFAT
    // allows; beyond them the geometry is damage and would ask for gigabytes per cluster.
    const unsigned bps_shift = boot.u8(108);
    const unsigned spc_shift = boot.u8(109);
    if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return std::nullopt;
    return FsKind::exfat;
  }
  if (boot.matches(82, "FAT32")) return FsKind::fat;
  if (boot.matches(54, "FAT")) return FsKind::fat;
  // NTFS and BitLocker boot sectors have the shape of a FAT one; taking them as FAT would
  // hide the FAT or exFAT partition that follows a Windows system partition.
  if (boot.matches(3, "NTFS    ")) {
    if (fsscan_detail::parse_ntfs_boot(boot)) return FsKind::ntfs;
    return std::nullopt;
  }
  if (boot.matches(3, "-FVE-FS-")) return std::nullopt;
  const std::uint8_t jump = boot.u8(0);
  if (jump != 0xEB && jump != 0xE9) return std::nullopt;
  if (!has_boot_signature(boot)) return std::nullopt;
  const std::uint16_t bps = boot.u16le(11);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
  const std::uint8_t spc = boot.u8(13);
  if (spc == 0 || (spc & (spc - 1)) != 0) return std::nullopt;
  return FsKind::fat;
}

FsLocation find_fs_base(RawDevice& dev) {
  const Bytes sector0 = dev.read(0, 512);
  if (auto fs = detect_fs_bytes(sector0)) return {fs, 0};
  if (!has_boot_signature(sector0)) {
    // An NTFS volume whose first sector is damaged still has its backup in its last one.
    if (fsscan_detail::find_ntfs_boot(dev, 0, dev.size_or_unknown())) return {FsKind::ntfs, 0};
    return {};
  }

  fsscan_detail::MbrEntries mbr = fsscan_detail::mbr_entries(sector0);
  std::vector<std::uint64_t>& candidates = mbr.starts;
  std::uint64_t lba_size = fsscan_detail::kMbrLba;
  if (mbr.protective) {
    // A 4Kn disk keeps its GPT header at LBA 1 = byte 4096; every LBA of it is 4096 bytes.
    if (const auto gpt_lba = _gpt_lba_size(dev)) lba_size = *gpt_lba;
    const auto starts = _gpt_partition_starts(dev);
    candidates.insert(candidates.end(), starts.begin(), starts.end());
  }
  // An NTFS volume is taken only where no FAT or exFAT one is found: a Windows disk's
  // system partition must not hide the card-like volume behind it.
  FsLocation ntfs;
  for (const std::uint64_t lba : candidates) {
    const auto base = fsscan_detail::lba_offset(lba, lba_size);
    if (!base) continue;
    const auto fs = test_at(dev, *base);
    if (fs == FsKind::ntfs) {
      if (!ntfs.fs) ntfs = {fs, *base};
      continue;
    }
    if (fs) return {fs, *base};
  }
  return ntfs;
}

}  // namespace sorvel
