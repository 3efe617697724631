/*
 * Cuts a path after its last slash or backslash; the result views the caller's text.
 */
#include "app/results/tile.hpp"

namespace sorvel::app {

std::string_view file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace sorvel::app
