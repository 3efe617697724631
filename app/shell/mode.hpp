#pragma once
// The four modes of the sidebar: which location page shows, or the image picker.

#include <cstdint>

namespace sorvel::app {

enum class Mode : std::uint8_t { hard, sd, camera, image };

}  // namespace sorvel::app
