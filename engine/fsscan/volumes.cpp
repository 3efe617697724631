// The volumes of a medium: a filesystem at byte 0, else the partitions of its MBR (the
// logical ones behind an extended entry included) and of the GPT behind a protective
// entry, each named by what its first sectors hold, whatever its type code says.

#include <algorithm>
#include <system_error>

#include "engine/fsscan/exfat_boot_internal.hpp"
#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/fs_signatures_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_label_internal.hpp"
#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel {
namespace {

using fsscan_detail::kVolumeHeadBytes;
using fsscan_detail::PartitionEntry;

// `n` bytes at `offset`; empty when they cannot be read.
Bytes read_or_empty(RawDevice& dev, std::uint64_t offset, std::size_t n) {
  try {
    return dev.read(offset, static_cast<std::int64_t>(n));
  } catch (const std::system_error&) {
    return {};
  }
}

// What the volume at `offset` holds. Its size is the table's, else (0) what its boot
// sector says, else the rest of the medium.
FoundVolume volume_at(RawDevice& dev, std::uint64_t offset, std::uint64_t size, std::uint32_t partition,
                      std::uint64_t medium_end) {
  FoundVolume v;
  v.partition = partition;
  v.offset = offset;
  v.size = size;
  const Bytes head_bytes = read_or_empty(dev, offset, kVolumeHeadBytes);
  const ByteView head(head_bytes);
  std::uint64_t own_size = 0;
  if (const auto fs = detect_fs_bytes(head)) {
    // A boot sector whose volume cannot hold its own tables is no filesystem to list.
    if (*fs == FsKind::fat) {
      if (const auto g = fsscan_detail::parse_bpb(head)) {
        v.fs = FsKind::fat;
        v.label = fsscan_detail::fat_boot_label(head);
        own_size = g->total_sectors * g->bytes_per_sector;
      }
    } else if (*fs == FsKind::ntfs) {
      if (const auto g = fsscan_detail::parse_ntfs_boot(head)) {
        v.fs = FsKind::ntfs;
        v.label = fsscan_detail::ntfs_volume_label(dev, offset, *g);
        // The backup boot sector follows the sectors the boot sector counts.
        own_size = g->volume_bytes() + g->bytes_per_sector;
      }
    } else if (const auto g = fsscan_detail::parse_exfat_boot(head)) {
      v.fs = FsKind::exfat;
      own_size = g->volume_bytes();
    }
  } else if (const auto other = fsscan_detail::detect_other_fs(head)) {
    v.fs = other;
    v.label = fsscan_detail::head_label(*other, head);
  } else if (fsscan_detail::is_btrfs_superblock(
                 read_or_empty(dev, offset + fsscan_detail::kBtrfsSuperblock, fsscan_detail::kBtrfsSuperblockBytes))) {
    v.fs = FsKind::btrfs;
  }
  if (v.size == 0) v.size = own_size != 0 ? own_size : (medium_end > offset ? medium_end - offset : 0);
  v.supported = v.fs && fs_supported(*v.fs);
  return v;
}

// The partitions the tables of the medium list, GPT entries before MBR ones of the same
// start (a hybrid MBR repeats them), each as (byte offset, bytes, number).
struct Place {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t number;
};

std::vector<Place> partition_places(RawDevice& dev, ByteView sector0) {
  const fsscan_detail::MbrEntries mbr = fsscan_detail::mbr_entries(sector0);
  std::uint64_t lba_size = fsscan_detail::kMbrLba;
  std::vector<PartitionEntry> entries;
  if (mbr.protective) {
    // A 4Kn disk keeps its GPT header at LBA 1 = byte 4096; every LBA of it is 4096 bytes.
    if (const auto gpt_lba = _gpt_lba_size(dev)) {
      lba_size = *gpt_lba;
      if (auto gpt = fsscan_detail::gpt_partitions(dev, lba_size)) entries = std::move(*gpt);
    }
  }
  for (const PartitionEntry& e : mbr.entries) {
    const auto at = fsscan_detail::lba_offset(e.start_lba, lba_size);
    // An extended entry is a volume of its own when a filesystem starts there.
    if (e.extended && !(at && detect_fs_bytes(read_or_empty(dev, *at, 512)))) {
      const auto logical = fsscan_detail::logical_partitions(dev, e, lba_size);
      entries.insert(entries.end(), logical.begin(), logical.end());
    } else {
      entries.push_back(e);
    }
  }
  std::vector<Place> out;
  for (const PartitionEntry& e : entries) {
    const auto at = fsscan_detail::lba_offset(e.start_lba, lba_size);
    if (!at) continue;
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const Place& p) { return p.offset == *at; });
    if (repeated) continue;
    const std::uint64_t bytes = e.lba_count <= kMaxOffset / lba_size ? e.lba_count * lba_size : 0;
    out.push_back({*at, bytes, e.number});
  }
  std::stable_sort(out.begin(), out.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
  return out;
}

}  // namespace

std::string_view fs_name(FsKind fs) {
  switch (fs) {
    case FsKind::exfat:
      return "exfat";
    case FsKind::fat:
      return "fat";
    case FsKind::ntfs:
      return "ntfs";
    case FsKind::refs:
      return "refs";
    case FsKind::bitlocker:
      return "bitlocker";
    case FsKind::ext2:
      return "ext2";
    case FsKind::ext3:
      return "ext3";
    case FsKind::ext4:
      return "ext4";
    case FsKind::hfsplus:
      return "hfsplus";
    case FsKind::apfs:
      return "apfs";
    case FsKind::xfs:
      return "xfs";
    case FsKind::btrfs:
      return "btrfs";
    case FsKind::luks:
      return "luks";
    case FsKind::swap:
      return "swap";
  }
  return "unknown";
}

bool fs_supported(FsKind fs) { return fs == FsKind::exfat || fs == FsKind::fat || fs == FsKind::ntfs; }

std::vector<FoundVolume> find_volumes(RawDevice& dev) {
  const std::uint64_t end = dev.size_or_unknown().value_or(kUnknownSize);
  const Bytes head_bytes = dev.read(0, kVolumeHeadBytes);
  const ByteView head(head_bytes);
  // A filesystem at byte 0 is the medium's one volume. NTFS, ReFS and BitLocker carry
  // the boot signature as an MBR does, with boot code where an MBR keeps its entries,
  // and their name where an MBR has none; the other kinds hold neither where a table is.
  const bool boot_signature = fsscan_detail::has_boot_signature(head);
  const auto other = fsscan_detail::detect_other_fs(head);
  const bool named_boot_sector =
      other && (*other == FsKind::ntfs || *other == FsKind::refs || *other == FsKind::bitlocker);
  if (detect_fs_bytes(head) || named_boot_sector || (other && !boot_signature)) return {volume_at(dev, 0, 0, 0, end)};
  if (!boot_signature) {
    // An NTFS volume whose first sector is damaged still has its backup in its last one.
    if (end != kUnknownSize && fsscan_detail::find_ntfs_boot(dev, 0, end)) {
      FoundVolume v = volume_at(dev, 0, end, 0, end);
      v.fs = FsKind::ntfs;
      v.supported = true;
      return {v};
    }
    return {};
  }
  std::vector<FoundVolume> out;
  for (const Place& p : partition_places(dev, head)) out.push_back(volume_at(dev, p.offset, p.size, p.number, end));
  return out;
}

}  // namespace sorvel
