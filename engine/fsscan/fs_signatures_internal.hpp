#pragma once
// Filesystems the quick scan does not list, told by their signatures so that a volume
// holding one is named for what it is, and the labels their first sectors hold.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/fsscan/fsscan.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Bytes from a volume's start that hold every signature below but btrfs's.
inline constexpr std::size_t kVolumeHeadBytes = 4096;
// Where btrfs keeps its superblock, and the bytes of it that are read.
inline constexpr std::uint64_t kBtrfsSuperblock = 65536;
inline constexpr std::size_t kBtrfsSuperblockBytes = 4096;

// The kind that the first kVolumeHeadBytes of a volume show: NTFS, ReFS, BitLocker,
// ext2/3/4, HFS+, APFS, XFS, LUKS or Linux swap; absent for none of them.
[[nodiscard]] std::optional<FsKind> detect_other_fs(ByteView head);
// True when the bytes at kBtrfsSuperblock of a volume are a btrfs superblock.
[[nodiscard]] bool is_btrfs_superblock(ByteView super);

// The label that a volume of that kind keeps in its head (ext2/3/4, XFS); empty for the
// others, whose labels lie deeper.
[[nodiscard]] std::string head_label(FsKind fs, ByteView head);
// The label of a FAT boot sector, where its extended boot signature says it has one;
// empty for "NO NAME".
[[nodiscard]] std::string fat_boot_label(ByteView boot);

// Bytes below 0x80 as their characters, from 0x80 up dropped; trimmed.
[[nodiscard]] std::string ascii_label(ByteView bytes);

}  // namespace sorvel::fsscan_detail
