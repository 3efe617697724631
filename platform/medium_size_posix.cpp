#include "platform/medium_size.hpp"

#include <exception>

#include "platform/devices.hpp"

namespace sorvel::platform {

std::optional<std::uint64_t> enumerated_medium_size(const std::string& path) noexcept {
  // Only /dev names can be listed; an image or anything else is not worth a child process.
  if (!path.starts_with("/dev/")) return std::nullopt;
  try {
    // Linux has no index or letter naming: a device is known by its /dev path.
    for (const auto& d : list_physical_disks())
      if (d.path() == path && d.size_bytes > 0) return static_cast<std::uint64_t>(d.size_bytes);
    for (const auto& v : list_volumes())
      if (v.path() == path && v.size_bytes > 0) return static_cast<std::uint64_t>(v.size_bytes);
  } catch (const std::exception&) {
    // Best effort: a size that cannot be learnt is unknown.
  }
  return std::nullopt;
}

}  // namespace sorvel::platform
