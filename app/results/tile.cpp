#include "app/results/tile.hpp"

namespace sorvel::app {

std::string_view status_name(TileStatus s) {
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

TileStatus parse_status(std::string_view text) {
  if (text == "deleted") return TileStatus::deleted;
  if (text == "live") return TileStatus::live;
  return TileStatus::unknown;
}

std::string_view file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace sorvel::app
