#include "app/thumbs/preview.hpp"

#include <libheif/heif.h>

#include <QImageReader>
#include <QLoggingCategory>
#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "app/thumbs/heic.hpp"
#include "app/thumbs/photo_date.hpp"
#include "app/thumbs/picture.hpp"

namespace sorvel::app {

bool HAVE_DECODER = false;

namespace {

// Per decoder: at most this much for one picture (a 32-megapixel RGB32 image), so three
// workers on hostile headers stay within a few hundred MiB.
constexpr int kAllocationLimitMiB = 128;

bool is_raw_ext(std::string_view ext) { return ext == "cr2" || ext == "nef"; }

// What exiv2 finds in the bytes: the date, and the embedded pictures.
struct Metadata {
  std::optional<std::string> date;
  std::optional<QImage> exif_thumb;   // the EXIF (IFD1) thumbnail, decoded
  std::optional<QImage> raw_preview;  // for raw photos: the smallest embedded preview that fills a tile
};

std::optional<QImage> decode_embedded(const Exiv2::byte* data, std::size_t size, QSize want) {
  const std::span<const std::uint8_t> bytes(data, size);
  const QByteArray format = sniff_format(bytes);
  if (format == "jpeg") return decode_jpeg(bytes, fit_box(jpeg_size(bytes), want.width()));
  if (format == "tiff") return decode_filled(bytes);
  return std::nullopt;
}

std::optional<QImage> best_raw_preview(Exiv2::Image& image) {
  Exiv2::PreviewManager manager(image);
  const Exiv2::PreviewPropertiesList all = manager.getPreviewProperties();  // smallest first
  std::vector<const Exiv2::PreviewProperties*> order;
  for (const auto& p : all) {
    if (std::max(p.width_, p.height_) >= static_cast<std::uint32_t>(THUMB)) order.push_back(&p);
  }
  // None fills a tile: the largest there is.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (std::max(it->width_, it->height_) < static_cast<std::uint32_t>(THUMB)) order.push_back(&*it);
  }
  for (const auto* p : order) {
    try {
      const Exiv2::PreviewImage preview = manager.getPreviewImage(*p);
      if (preview.size() == 0) continue;
      if (auto picture = decode_embedded(preview.pData(), preview.size(), QSize(THUMB, THUMB))) return picture;
    } catch (...) {
      // A preview that lies past the end of the bytes: try the next.
    }
  }
  return std::nullopt;
}

Metadata read_metadata(std::span<const std::uint8_t> data, std::string_view ext) {
  Metadata meta;
  try {
    auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
    if (image.get() == nullptr) return meta;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    meta.date = _read_photo_date(exif);
    try {
      const Exiv2::ExifThumbC thumb(exif);
      const Exiv2::DataBuf buf = thumb.copy();
      if (buf.size_ > 0)
        meta.exif_thumb = decode_embedded(buf.pData_, static_cast<std::size_t>(buf.size_), QSize(THUMB, THUMB));
    } catch (...) {
    }
    if (is_raw_ext(ext)) meta.raw_preview = best_raw_preview(*image);
  } catch (...) {
    // Not a format exiv2 reads, or metadata cut short: no date from it.
  }
  return meta;
}

// The EXIF thumbnail stands in for the picture when it fills the tile as the picture
// would: at least as large, and of the same shape (no bars, not turned).
bool thumb_fits(const QImage& thumb, QSize picture) {
  const QSize want = fit_box(picture, THUMB);
  if (!want.isValid()) return false;
  const QSize have = fit_box(thumb.size(), THUMB);
  return thumb.width() >= want.width() && thumb.height() >= want.height() &&
         std::abs(have.width() - want.width()) <= 1 && std::abs(have.height() - want.height()) <= 1;
}

Preview finish(std::optional<QImage> picture, std::optional<std::string> date) {
  // A picture that cannot be made costs the date as well.
  if (!picture || picture->isNull()) return {};
  Preview out;
  out.thumb = to_thumbnail(*picture);
  if (out.thumb->isNull()) return {};
  out.date = std::move(date);
  return out;
}

// A JPEG: its EXIF thumbnail where that will do, else (unless only the thumbnail is
// wanted) the picture decoded at a reduced scale.
std::optional<Preview> jpeg_preview(std::span<const std::uint8_t> data, bool thumbnail_only) {
  Metadata meta = read_metadata(data, "jpg");
  const QSize size = jpeg_size(data);
  if (meta.exif_thumb && size.isValid() && thumb_fits(*meta.exif_thumb, size)) {
    return finish(std::move(meta.exif_thumb), std::move(meta.date));
  }
  if (thumbnail_only) return std::nullopt;
  auto picture = decode_jpeg(data, size.isValid() ? fit_box(size, THUMB) : QSize());
  if (!picture) picture = std::move(meta.exif_thumb);
  return finish(std::move(picture), std::move(meta.date));
}

Preview preview_of(std::span<const std::uint8_t> data, std::string_view ext) {
  if (looks_like_heif(data)) {
    auto heic = decode_heic(data, THUMB);
    if (!heic) return {};
    return finish(std::move(heic->picture), std::move(heic->date));
  }
  const QByteArray format = sniff_format(data);
  if (format == "jpeg") return *jpeg_preview(data, false);
  if (format == "png") {
    Metadata meta = read_metadata(data, ext);
    return finish(decode_png(data, THUMB), std::move(meta.date));
  }
  if (format == "gif" || format == "bmp" || format == "tiff") {
    Metadata meta = read_metadata(data, ext);
    std::optional<QImage> picture = std::move(meta.raw_preview);
    if (!picture) picture = decode_filled(data);
    return finish(std::move(picture), std::move(meta.date));
  }
  return {};
}

}  // namespace

void load_decoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before any worker: exiv2 sets up its XMP parser lazily and races without this.
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    heif_init(nullptr);
    // Cut and damaged pictures are the normal case here; the readers' warnings about
    // them would only fill the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false\nqt.imageformats*=false"));
    QImageReader::setAllocationLimit(kAllocationLimitMiB);
    HAVE_DECODER = QImageReader::supportedImageFormats().contains("jpeg");
  });
}

bool is_image_ext(std::string_view ext) {
  return std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), ext) != IMAGE_EXTS.end();
}

Preview preview_from_bytes(std::span<const std::uint8_t> data, std::string_view ext) {
  if (!HAVE_DECODER || !is_image_ext(ext) || data.empty()) return {};
  try {
    return preview_of(data, ext);
  } catch (...) {
    return {};
  }
}

Preview preview_from_medium(const ReadAt& read, std::uint64_t size, std::string_view ext) {
  if (!HAVE_DECODER || !is_image_ext(ext) || size == 0) return {};
  try {
    std::uint64_t want = std::min(size, ext == "heic" ? HEIC_BYTES : PREVIEW_BYTES);
    std::vector<std::uint8_t> head;
    if (ext == "jpg" && want > EXIF_HEAD_BYTES) {
      head = read(0, EXIF_HEAD_BYTES);
      if (head.size() < EXIF_HEAD_BYTES) return preview_from_bytes(head, ext);
      if (sniff_format(head) == "jpeg") {
        if (auto quick = jpeg_preview(head, true)) return *quick;
      }
    }
    // The rest of the head, after what was read already.
    if (head.size() < want) {
      std::vector<std::uint8_t> more = read(head.size(), want - head.size());
      head.insert(head.end(), more.begin(), more.end());
    }
    return preview_from_bytes(head, ext);
  } catch (...) {
    return {};
  }
}

}  // namespace sorvel::app
