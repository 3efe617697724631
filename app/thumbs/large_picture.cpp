/*
 * Turns the leading bytes of a file into one picture for a square box. large_picture reads a
 * single prefix, decode chooses a decoder from the bytes, and fitted brings the result to size on
 * white. The extension only decides whether to try. An exception from the read callback or a
 * decoder ends here as an absent picture.
 */
#include "app/thumbs/large_picture.hpp"

#include <exiv2/exiv2.hpp>

#include <QPainter>
#include <algorithm>
#include <vector>

#include "app/thumbs/heic.hpp"
#include "app/thumbs/picture.hpp"

namespace sorvel::app {
namespace {

// The largest picture a raw photo carries inside it, decoded.
std::optional<QImage> largest_embedded(std::span<const std::uint8_t> data, int box) {
  try {
    auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    Exiv2::PreviewManager manager(*image);
    const Exiv2::PreviewPropertiesList all = manager.getPreviewProperties();  // smallest first
    // Walked from the back, so the largest comes first; one that is empty, not JPEG or undecodable
    // gives way to the next smaller.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      try {
        const Exiv2::PreviewImage preview = manager.getPreviewImage(*it);
        const std::span<const std::uint8_t> bytes(preview.pData(), preview.size());
        if (bytes.empty() || sniff_format(bytes) != "jpeg") continue;
        if (auto picture = decode_jpeg(bytes, fit_box(jpeg_size(bytes), box))) return picture;
      } catch (...) {
        // A preview that lies past the bytes read: try the next.
      }
    }
  } catch (...) {
    // Not a format exiv2 reads.
  }
  return std::nullopt;
}

std::optional<QImage> decode(std::span<const std::uint8_t> data, int box) {
  if (looks_like_heif(data)) {
    auto heic = decode_heic(data, box);
    // HEIF data ends here either way: without a picture, the decoders below are not tried.
    return heic ? std::move(heic->picture) : std::nullopt;
  }
  const QByteArray format = sniff_format(data);
  if (format == "jpeg") return decode_jpeg(data, fit_box(jpeg_size(data), box));
  if (format == "png") return decode_png(data, box);
  if (format == "gif" || format == "bmp") return decode_filled(data);
  // TIFF-based raw photos (and others exiv2 knows) show their embedded preview.
  if (auto embedded = largest_embedded(data, box)) return embedded;
  // Comes after the embedded previews, since decoding a TIFF-based raw photo directly would bypass
  // its preview.
  if (format == "tiff") return decode_filled(data);
  return std::nullopt;
}

// 8-bit RGB fitted to the box, transparent parts over white.
QImage fitted(const QImage& picture, int box) {
  const QSize want = fit_box(picture.size(), box);
  // decode_filled returns full size, so the reduction happens here: with a box of 800, a 4000 x
  // 3000 BMP becomes 800 x 600.
  QImage scaled =
      picture.size() == want ? picture : picture.scaled(want, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Sized from the scaled picture, as KeepAspectRatio may round a side differently from fit_box.
  QImage out(scaled.size(), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  p.drawImage(0, 0, scaled);
  p.end();
  return out;
}

}  // namespace

std::optional<QImage> large_picture(const ReadAt& read, std::uint64_t size, std::string_view ext, int box) {
  if (!HAVE_DECODER || !is_image_ext(ext) || size == 0 || box < 1) return std::nullopt;
  try {
    const std::vector<std::uint8_t> data = read(0, std::min(size, LARGE_PICTURE_BYTES));
    if (data.empty()) return std::nullopt;
    auto picture = decode(data, box);
    if (!picture || picture->isNull()) return std::nullopt;
    return fitted(*picture, box);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace sorvel::app
