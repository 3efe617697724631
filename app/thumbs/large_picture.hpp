#pragma once
// The preview pane's picture of a file: larger than a tile's, from more of its bytes.
// Nothing here fails: whatever cannot be read or decoded gives no picture.

#include <QImage>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/thumbs/preview.hpp"

namespace sorvel::app {

// The most bytes read for one pane picture: a whole camera JPEG or HEIC, a raw photo's
// first part with its embedded previews.
inline constexpr std::uint64_t LARGE_PICTURE_BYTES = 48 * 1024 * 1024;

// The picture fitted into a `box` x `box` square, aspect kept, never enlarged; 8-bit RGB
// over white. For raw photos the largest embedded preview.
[[nodiscard]] std::optional<QImage> large_picture(const ReadAt& read, std::uint64_t size, std::string_view ext,
                                                  int box);

}  // namespace sorvel::app
