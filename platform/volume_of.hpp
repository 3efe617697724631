#pragma once
// Which volume, and which disk, a file or folder lies on: what a recovery needs to know
// before it writes into a folder on the medium it reads from.

#include <optional>
#include <string>

namespace sorvel::platform {

struct VolumeOfPath {
  std::string letter;       // "E" on Windows; the kernel name ("sdb1") on Linux, as list_volumes names it
  std::string volume_path;  // the volume's raw path: \\.\E: or /dev/sdb1
  std::string disk_path;  // the raw path of the disk that holds it, \\.\PhysicalDrive1 or /dev/sdb; empty when unknown
};

// Absent when the path lies on no lettered volume or block device (a network share, a
// folder-mounted volume, a memory filesystem). Throws std::system_error with the OS error
// when the path cannot be looked at.
[[nodiscard]] std::optional<VolumeOfPath> volume_of(const std::string& path);

}  // namespace sorvel::platform
