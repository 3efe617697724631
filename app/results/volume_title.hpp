#pragma once
// The names the window gives a medium's volumes: the top folder of a file's path where the
// medium holds more than one ("Partition 2 · VIDEOS (exFAT)"), the pane's volume line, and
// the scan bar's list of the volumes seen, those it could not read named too.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"

namespace sorvel::app {

// "exFAT", "FAT", "NTFS", "ext4", "HFS+", ...: a filesystem as people write it.
[[nodiscard]] std::string fs_title(FsKind fs);

// "Partition 2 · VIDEOS (exFAT)"; a filesystem at byte 0 is "VIDEOS (exFAT)". A label's
// slashes become "_", so the title stays one folder.
[[nodiscard]] std::string volume_title(const FoundVolume& v);

// The folder a file of volume `v` is shown and saved under: `folder` itself on a medium of
// one volume, else the volume's title above it.
[[nodiscard]] std::string volume_folder(const FoundVolume& v, std::size_t volumes, const std::string& folder);

// "Partition 1 · EFI (FAT), Partition 2 (ext4, not read)": every volume seen, in order; empty
// for a medium whose one volume was read, which needs no naming.
[[nodiscard]] std::string volumes_seen(const std::vector<FoundVolume>& volumes);
// The one volume's title with ", not read" where it was not, as volumes_seen names each.
[[nodiscard]] std::string volume_seen(const FoundVolume& v);

}  // namespace sorvel::app
