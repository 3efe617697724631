#pragma once
// Whether a found file was deleted: its directory entry says so, or, for a carved file,
// nothing says either way; and the words of its recovery state.

#include <cstdint>
#include <string_view>

#include "engine/fsscan/fsscan.hpp"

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

// "intact", "partly overwritten", "overwritten" or "damaged": the one text of each, as the
// command line prints it and the window shows it.
[[nodiscard]] constexpr std::string_view state_name(RecoveryState s) {
  switch (s) {
    case RecoveryState::intact:
      return "intact";
    case RecoveryState::partly_overwritten:
      return "partly overwritten";
    case RecoveryState::overwritten:
      return "overwritten";
    case RecoveryState::damaged:
      break;
  }
  return "damaged";
}

}  // namespace sorvel::core
