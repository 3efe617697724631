#pragma once
// Whether a found file was deleted: its directory entry says so, or, for a carved file,
// nothing says either way.

#include <cstdint>
#include <string_view>

namespace sorvel::core {

enum class TileStatus : std::uint8_t { deleted, live, unknown };

// "deleted", "live" or "unknown": the one text of each, as the command line prints it.
[[nodiscard]] constexpr std::string_view status_name(TileStatus s) {
  switch (s) {
    case TileStatus::deleted:
      return "deleted";
    case TileStatus::live:
      return "live";
    case TileStatus::unknown:
      break;
  }
  return "unknown";
}

}  // namespace sorvel::core
