#pragma once
// The decoders behind preview_from_bytes, each bounded and each giving only pixels it
// decoded: where a file is cut short, the rest of the picture is UNDECODED_GREY.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>
#include <span>

namespace sorvel::app {

// The colour of what was not decoded, the same as libjpeg's for a cut JPEG.
inline constexpr QRgb UNDECODED_GREY = 0xff808080;

// `size` scaled to fit a `box` x `box` square, aspect kept, never enlarged; the limiting
// side becomes `box` and the other is rounded, at least 1.
[[nodiscard]] QSize fit_box(QSize size, int box);
// 8-bit RGB at most THUMB x THUMB, transparent parts over white, owning its pixels.
[[nodiscard]] QImage to_thumbnail(const QImage& picture);

// Qt's name of the format in `data` ("jpeg", "png", "gif", "bmp", "tiff", …), or empty.
[[nodiscard]] QByteArray sniff_format(std::span<const std::uint8_t> data);
// The picture size a JPEG header declares; invalid when the header is not in `data`.
[[nodiscard]] QSize jpeg_size(std::span<const std::uint8_t> data);
// A JPEG decoded at the smallest scale that still fills `want` (or whole when invalid).
[[nodiscard]] std::optional<QImage> decode_jpeg(std::span<const std::uint8_t> data, QSize want);
// GIF, BMP or TIFF through Qt's readers into a picture whose undecoded pixels are grey.
[[nodiscard]] std::optional<QImage> decode_filled(std::span<const std::uint8_t> data);
// PNG through libspng, row by row until the data ends, reduced to fit `box` (a side of
// at least 1) as it goes.
[[nodiscard]] std::optional<QImage> decode_png(std::span<const std::uint8_t> data, int box);

}  // namespace sorvel::app
