#include "platform/medium_size.hpp"

#include <charconv>
#include <exception>

#include "platform/devices.hpp"
#include "platform/text.hpp"

namespace sorvel::platform {
namespace {

std::optional<std::uint64_t> positive(std::int64_t n) {
  if (n <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::optional<std::uint64_t> enumerated_medium_size(const std::string& path) noexcept {
  // Only raw device paths are listed; an image file is not worth a PowerShell run.
  if (!path.starts_with("\\\\.\\")) return std::nullopt;
  try {
    // \\.\PhysicalDriveN names a disk by its index, \\.\X: a volume by its letter.
    const auto at = path.rfind("PhysicalDrive");
    if (at != std::string::npos) {
      const std::string digits = path.substr(at + 13);
      std::int64_t index = 0;
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec != std::errc() || p == digits.data()) return std::nullopt;
      for (const auto& d : list_physical_disks())
        if (d.index == index) return positive(d.size_bytes);
      return std::nullopt;
    }
    std::string letter = path;
    while (!letter.empty() && letter.back() == ':') letter.pop_back();
    if (const auto slash = letter.rfind('\\'); slash != std::string::npos) letter = letter.substr(slash + 1);
    while (!letter.empty() && letter.back() == ':') letter.pop_back();
    for (const auto& v : list_volumes())
      if (ascii_lower(v.letter) == ascii_lower(letter)) return positive(v.size_bytes);
  } catch (const std::exception&) {
    // Best effort: a size that cannot be learnt is unknown.
  }
  return std::nullopt;
}

}  // namespace sorvel::platform
