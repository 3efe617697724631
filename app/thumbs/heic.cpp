#include "app/thumbs/heic.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <vector>

#include "app/thumbs/photo_date.hpp"
#include "app/thumbs/picture.hpp"
#include "app/thumbs/preview.hpp"

namespace sorvel::app {
namespace {

// Pictures larger than kMaxPixels are refused before decoding: three workers decoding at
// once stay within a few hundred MiB, and 48-megapixel phones stay well inside.
constexpr std::int64_t kMaxPixels = 64ll * 1024 * 1024;
constexpr int kMaxSquareSide = 8192;  // kMaxSquareSide² = kMaxPixels
static_assert(std::int64_t{kMaxSquareSide} * kMaxSquareSide == kMaxPixels);

bool small_enough(const heif_image_handle* h) {
  return static_cast<std::int64_t>(heif_image_handle_get_width(h)) * heif_image_handle_get_height(h) <= kMaxPixels;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;

std::optional<QImage> decode_handle(const heif_image_handle* handle) {
  if (!small_enough(handle)) return std::nullopt;
  heif_image* raw = nullptr;
  if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
      heif_error_Ok) {
    return std::nullopt;
  }
  const std::unique_ptr<heif_image, ImageFree> image(raw);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  // What the decoder made can be larger than the handle said (a crafted file's
  // transformations), so the bound is checked again on the picture itself.
  if (plane == nullptr || w <= 0 || h <= 0 || stride < w * 3 || std::int64_t{w} * h > kMaxPixels) return std::nullopt;
  // A copy: libheif's buffer goes with the image.
  return QImage(plane, w, h, stride, QImage::Format_RGB888).copy();
}

std::optional<std::string> exif_date(const heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return std::nullopt;
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > 16 * 1024 * 1024) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return std::nullopt;
  // The block starts with the offset of the TIFF header behind its own four bytes.
  const std::uint32_t skip = (std::uint32_t{block[0]} << 24) | (std::uint32_t{block[1]} << 16) |
                             (std::uint32_t{block[2]} << 8) | std::uint32_t{block[3]};
  if (skip > size - 4) return std::nullopt;
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data() + 4 + skip, static_cast<std::uint32_t>(size - 4 - skip));
    return _read_photo_date(exif);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool looks_like_heif(std::span<const std::uint8_t> data) {
  if (data.size() < 12) return false;
  const heif_filetype_result r =
      heif_check_filetype(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 64)));
  return r == heif_filetype_yes_supported || r == heif_filetype_maybe;
}

std::optional<HeicPreview> decode_heic(std::span<const std::uint8_t> data, int box) {
  const std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return std::nullopt;
  // libheif takes this as the side of a square: its own buffers stay within kMaxPixels,
  // also for an overlay whose canvas is far larger than the sizes its boxes state.
  heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSquareSide);
  if (heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr).code != heif_error_Ok) {
    return std::nullopt;
  }
  heif_image_handle* primary_raw = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &primary_raw).code != heif_error_Ok) return std::nullopt;
  const Handle primary(primary_raw);

  HeicPreview out;
  out.date = exif_date(primary.get());

  // The embedded thumbnail decodes in milliseconds; the primary image takes a second.
  const QSize want =
      fit_box(QSize(heif_image_handle_get_width(primary.get()), heif_image_handle_get_height(primary.get())), box);
  const int count = heif_image_handle_get_number_of_thumbnails(primary.get());
  if (count > 0) {
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), count);
    for (heif_item_id id : ids) {
      heif_image_handle* thumb_raw = nullptr;
      if (heif_image_handle_get_thumbnail(primary.get(), id, &thumb_raw).code != heif_error_Ok) continue;
      const Handle thumb(thumb_raw);
      if (heif_image_handle_get_width(thumb.get()) < want.width() ||
          heif_image_handle_get_height(thumb.get()) < want.height()) {
        continue;
      }
      out.picture = decode_handle(thumb.get());
      if (out.picture) return out;
    }
  }
  out.picture = decode_handle(primary.get());
  return out;
}

}  // namespace sorvel::app
