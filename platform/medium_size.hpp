#pragma once
// The size of a disk or volume as the device enumeration lists it: the answer of last
// resort for a raw device whose handle tells no size.

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::platform {

// The listed size of the disk or volume `path` names (\\.\PhysicalDriveN or \\.\X: on
// Windows, /dev/NAME on Linux); absent for any other path, a device the enumeration does
// not list, a size of 0, or an enumeration that fails.
std::optional<std::uint64_t> enumerated_medium_size(const std::string& path) noexcept;

}  // namespace sorvel::platform
