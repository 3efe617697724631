#include "engine/fsscan/fs_signatures_internal.hpp"

#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/fat_format_internal.hpp"
#include "engine/fsscan/walk_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

// ext2/3/4: the superblock 1024 bytes in.
constexpr std::size_t kExtSuper = 1024;
constexpr std::size_t kExtMagic = kExtSuper + 56;  // 0xEF53
constexpr std::size_t kExtFeatureCompat = kExtSuper + 92;
constexpr std::size_t kExtFeatureIncompat = kExtSuper + 96;
constexpr std::size_t kExtFeatureRoCompat = kExtSuper + 100;
constexpr std::size_t kExtVolumeName = kExtSuper + 120;  // 16 bytes
constexpr std::uint32_t kExtCompatHasJournal = 0x0004;
// Incompatible features only ext4 has (extents, 64-bit, multiple mount protection,
// flexible block groups, inline data) and read-only ones (huge files, group descriptor
// checksums, directory link counts, large inodes, metadata checksums).
constexpr std::uint32_t kExt4Incompat = 0x0040 | 0x0080 | 0x0100 | 0x0200 | 0x8000;
constexpr std::uint32_t kExt4RoCompat = 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0400;
// HFS+ and HFSX: the volume header 1024 bytes in.
constexpr std::size_t kHfsSignature = 1024;
// APFS: the container superblock's magic 32 bytes into block 0.
constexpr std::size_t kApfsMagic = 32;
// XFS: the superblock at 0, its name at 108.
constexpr std::size_t kXfsName = 108;  // 12 bytes
// Linux swap: its signature in the last 10 bytes of the first 4 KiB page.
constexpr std::size_t kSwapSignature = 4086;
// btrfs: the magic 64 bytes into its superblock.
constexpr std::size_t kBtrfsMagic = 64;

// FAT12/16 keep their label and extended boot signature at one place, FAT32 at another.
constexpr std::size_t kFat16ExtBootSig = 38;
constexpr std::size_t kFat32ExtBootSig = 66;
constexpr std::uint8_t kExtBootSig = 0x29;

std::string nul_ended(ByteView bytes) {
  std::string out;
  for (std::size_t k = 0; k < bytes.size() && bytes.u8(k) != 0; ++k) out.push_back(static_cast<char>(bytes.u8(k)));
  return trimmed(std::move(out));
}

}  // namespace

std::optional<FsKind> detect_other_fs(ByteView head) {
  namespace b = fat::boot;
  if (head.matches(b::kOemName, "NTFS    ")) return FsKind::ntfs;
  if (head.matches(b::kOemName, "-FVE-FS-")) return FsKind::bitlocker;
  if (head.matches(b::kOemName, std::string_view("ReFS\0\0\0\0", 8))) return FsKind::refs;
  if (head.matches(0, "LUKS\xBA\xBE")) return FsKind::luks;
  if (head.matches(0, "XFSB")) return FsKind::xfs;
  if (head.matches(kApfsMagic, "NXSB")) return FsKind::apfs;
  if (head.matches(kHfsSignature, "H+") || head.matches(kHfsSignature, "HX")) return FsKind::hfsplus;
  if (head.has(kExtMagic, 2) && head.u16le(kExtMagic) == 0xEF53 && head.has(kExtFeatureRoCompat, 4)) {
    if ((head.u32le(kExtFeatureIncompat) & kExt4Incompat) != 0 ||
        (head.u32le(kExtFeatureRoCompat) & kExt4RoCompat) != 0)
      return FsKind::ext4;
    return (head.u32le(kExtFeatureCompat) & kExtCompatHasJournal) != 0 ? FsKind::ext3 : FsKind::ext2;
  }
  if (head.matches(kSwapSignature, "SWAPSPACE2") || head.matches(kSwapSignature, "SWAP-SPACE")) return FsKind::swap;
  return std::nullopt;
}

bool is_btrfs_superblock(ByteView super) { return super.matches(kBtrfsMagic, "_BHRfS_M"); }

std::string head_label(FsKind fs, ByteView head) {
  switch (fs) {
    case FsKind::ext2:
    case FsKind::ext3:
    case FsKind::ext4:
      return head.has(kExtVolumeName, 16) ? nul_ended(head.sub(kExtVolumeName, 16)) : std::string();
    case FsKind::xfs:
      return head.has(kXfsName, 12) ? nul_ended(head.sub(kXfsName, 12)) : std::string();
    default:
      return {};
  }
}

std::string ascii_label(ByteView bytes) {
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes.u8(k) < 0x80) out.push_back(static_cast<char>(bytes.u8(k)));
  return trimmed(std::move(out));
}

std::string fat_boot_label(ByteView boot) {
  namespace b = fat::boot;
  const auto g = parse_bpb(boot);
  if (!g) return {};
  const bool fat32 = g->width == FatWidth::fat32;
  if (boot.u8(fat32 ? kFat32ExtBootSig : kFat16ExtBootSig) != kExtBootSig) return {};
  std::string label = ascii_label(boot.sub(fat32 ? b::kVolLab32 : b::kVolLab16, b::kVolLabLen));
  return label == "NO NAME" ? std::string() : label;
}

}  // namespace sorvel::fsscan_detail
