#pragma once
// The names the window gives a medium's volumes: the top folder of a file's path where the
// medium holds more than one ("Partition 2 · VIDEOS (exFAT)"), the pane's volume line, and
// the scan bar's names of the volumes seen, those it could not read too.

#include <cstddef>
#include <string>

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

// The title with ", not read" where its files are not listed: "Partition 3 (ext4, not read)",
// "ext4, not read".
[[nodiscard]] std::string volume_seen(const FoundVolume& v);

}  // namespace sorvel::app
