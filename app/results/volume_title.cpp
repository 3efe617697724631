/*
 * Builds the texts that name a volume. volume_title joins partition number, label and filesystem
 * name, and the other two extend its result: volume_folder puts it above a file's folder,
 * volume_seen marks a volume that is not supported.
 */
#include "app/results/volume_title.hpp"

#include <algorithm>

namespace sorvel::app {

std::string fs_title(FsKind fs) {
  switch (fs) {
    case FsKind::exfat:
      return "exFAT";
    case FsKind::fat:
      return "FAT";
    case FsKind::ntfs:
      return "NTFS";
    case FsKind::refs:
      return "ReFS";
    case FsKind::bitlocker:
      return "BitLocker";
    case FsKind::hfsplus:
      return "HFS+";
    case FsKind::apfs:
      return "APFS";
    case FsKind::xfs:
      return "XFS";
    case FsKind::btrfs:
      return "Btrfs";
    case FsKind::luks:
      return "LUKS";
    // These kinds go by the name fs_name gives them.
    case FsKind::ext2:
    case FsKind::ext3:
    case FsKind::ext4:
    case FsKind::swap:
      break;
  }
  return std::string(fs_name(fs));
}

std::string volume_title(const FoundVolume& v) {
  std::string label = v.label;
  std::replace(label.begin(), label.end(), '/', '_');
  std::replace(label.begin(), label.end(), '\\', '_');
  // Partition 0 stands for no partition number: the title then starts with the label, without a
  // separator, or is the bare filesystem name when the label is empty too.
  std::string out = v.partition != 0 ? "Partition " + std::to_string(v.partition) : std::string();
  if (!label.empty()) out += (out.empty() ? "" : " · ") + label;
  const std::string kind = v.fs ? fs_title(*v.fs) : "unknown";
  return out.empty() ? kind : out + " (" + kind + ")";
}

std::string volume_folder(const FoundVolume& v, std::size_t volumes, const std::string& folder) {
  if (volumes <= 1) return folder;
  // With a single volume the title would add nothing, so an empty folder stays empty.
  return folder.empty() ? volume_title(v) : volume_title(v) + "/" + folder;
}

std::string volume_seen(const FoundVolume& v) {
  std::string t = volume_title(v);
  if (v.supported) return t;
  // "Partition 3 (ext4)" becomes "Partition 3 (ext4, not read)", "ext4" "ext4, not read".
  if (t.back() == ')') return t.insert(t.size() - 1, ", not read");
  return t + ", not read";
}

}  // namespace sorvel::app
