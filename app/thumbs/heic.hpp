#pragma once
// HEIC photos through libheif: the embedded thumbnail when it is large enough, else the
// primary image; the date from the Exif block.

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorvel::app {

struct HeicPreview {
  std::optional<QImage> picture;
  std::optional<std::string> date;
};

// Absent when the bytes are not a HEIF file libheif reads (it refuses a cut one). The
// embedded thumbnail serves when it fills a `box` square as the picture would.
[[nodiscard]] std::optional<HeicPreview> decode_heic(std::span<const std::uint8_t> data, int box);
[[nodiscard]] bool looks_like_heif(std::span<const std::uint8_t> data);

}  // namespace sorvel::app
