#include "app/thumbs/picture.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/thumbs/preview.hpp"

namespace sorvel::app {
namespace {

// A read-only device over the caller's bytes, without a copy.
class ByteDevice {
 public:
  explicit ByteDevice(std::span<const std::uint8_t> data)
      : bytes_(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()))),
        buffer_(&bytes_) {
    buffer_.open(QIODevice::ReadOnly);
  }
  QIODevice* device() { return &buffer_; }

 private:
  QByteArray bytes_;
  QBuffer buffer_;
};

// One read into a target of the header's size and format filled with `fill`; absent
// where the reader put the picture in memory of its own and did not finish, since that
// memory may hold what it never wrote.
struct FilledRead {
  QImage image;
  bool ours = false;  // decoded into the filled target
};

std::optional<FilledRead> read_filled(std::span<const std::uint8_t> data, int fill_index, QRgb fill) {
  ByteDevice dev(data);
  QImageReader reader(dev.device());
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return std::nullopt;
  // The reader's allocation limit guards only its own buffers; ours is made here, from
  // a header that may lie.
  if (static_cast<qint64>(size.width()) * size.height() * 4 > qint64{QImageReader::allocationLimit()} * 1024 * 1024) {
    return std::nullopt;
  }
  const QImage::Format format = reader.imageFormat();
  FilledRead out;
  const uchar* mine = nullptr;
  if (format != QImage::Format_Invalid) {
    out.image = QImage(size, format);
    if (out.image.isNull()) return std::nullopt;  // over the allocation limit
    if (out.image.format() == QImage::Format_Indexed8 || out.image.format() == QImage::Format_Mono ||
        out.image.format() == QImage::Format_MonoLSB) {
      out.image.setColorCount(out.image.format() == QImage::Format_Indexed8 ? 256 : 2);
      out.image.fill(static_cast<uint>(fill_index));
    } else {
      out.image.fill(QColor::fromRgba(fill));
    }
    mine = out.image.constBits();
  }
  const bool ok = reader.read(&out.image);
  out.ours = mine != nullptr && out.image.constBits() == mine && out.image.size() == size;
  if (out.image.isNull() || (!ok && !out.ours)) return std::nullopt;
  return out;
}

}  // namespace

QSize fit_box(QSize size, int box) {
  const int w = size.width(), h = size.height();
  if (w <= 0 || h <= 0) return {};
  if (w <= box && h <= box) return size;
  if (w >= h) return {box, std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * box / w)))};
  return {std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * box / h))), box};
}

QImage to_thumbnail(const QImage& picture) {
  QImage rgb;
  if (picture.hasAlphaChannel()) {
    rgb = QImage(picture.size(), QImage::Format_RGB888);
    rgb.fill(Qt::white);
    QPainter painter(&rgb);
    painter.drawImage(0, 0, picture);
  } else {
    rgb = picture.convertToFormat(QImage::Format_RGB888);
  }
  const QSize want = fit_box(rgb.size(), THUMB);
  if (want != rgb.size()) rgb = rgb.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  rgb = rgb.convertToFormat(QImage::Format_RGB888);
  // Detached: the thumbnail shares nothing with the decoder's buffers.
  rgb.detach();
  return rgb;
}

QByteArray sniff_format(std::span<const std::uint8_t> data) {
  ByteDevice dev(data);
  return QImageReader::imageFormat(dev.device());
}

QSize jpeg_size(std::span<const std::uint8_t> data) {
  ByteDevice dev(data);
  QImageReader reader(dev.device(), "jpeg");
  return reader.size();
}

std::optional<QImage> decode_jpeg(std::span<const std::uint8_t> data, QSize want) {
  ByteDevice dev(data);
  QImageReader reader(dev.device(), "jpeg");
  reader.setAutoTransform(false);
  // The reader picks the DCT scale that still fills `want`, then smooths down to it.
  if (want.isValid()) reader.setScaledSize(want);
  QImage image;
  // A cut JPEG still reads: libjpeg paints the missing blocks grey.
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

std::optional<QImage> decode_filled(std::span<const std::uint8_t> data) {
  auto first = read_filled(data, 0, UNDECODED_GREY);
  if (!first) return std::nullopt;
  // The reader's own finished picture (GIF keeps its frame buffer, zeroed by it).
  if (!first->ours) return first->image;

  // Decoded into our target: a second read with another fill tells decoded pixels (the
  // same in both) from untouched ones. BMP reports success for a cut file, and in an
  // indexed picture the fill index shows a palette colour, so the fill alone cannot tell.
  auto second = read_filled(data, 1, 0xff7f7f7f);
  if (!second || !second->ours) return std::nullopt;
  const QImage a = first->image.convertToFormat(QImage::Format_ARGB32);
  const QImage b = second->image.convertToFormat(QImage::Format_ARGB32);
  const QImage ia = first->image, ib = second->image;
  const bool indexed = ia.format() == QImage::Format_Indexed8;
  QImage out = a;
  bool any = false;
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    const uchar* xa = indexed ? ia.constScanLine(y) : nullptr;
    const uchar* xb = indexed ? ib.constScanLine(y) : nullptr;
    for (int x = 0; x < out.width(); ++x) {
      const bool decoded = indexed ? xa[x] == xb[x] : row[x] == rb[x];
      if (decoded) {
        any = true;
      } else {
        row[x] = UNDECODED_GREY;
      }
    }
  }
  if (!any) return std::nullopt;
  return out;
}

}  // namespace sorvel::app
