#pragma once
// Where an output would land, seen from the medium being recovered: writing onto that
// medium can overwrite the very data still to be rescued, and writing onto the medium
// itself, or onto a device, destroys it.

#include <string>

namespace sorvel::platform {

enum class OutputPlace {
  elsewhere,      // another medium: safe to write
  source_medium,  // a file on the source volume, or on a partition of the source disk (only if the user insists)
  source_itself,  // the source, a hard link or a symbolic link to it (never written)
  device,         // a disk, a volume or another device (never written)
};

// Where `output` (UTF-8; a file or folder that need not exist yet) lies with respect to
// `source`, the medium opened for reading (a disk, a volume or an image file). An image
// source's own filesystem is no source medium: its data cannot be overwritten by new
// files. Never throws; what cannot be found out counts as elsewhere.
OutputPlace output_place(const std::string& source, const std::string& output) noexcept;

}  // namespace sorvel::platform
