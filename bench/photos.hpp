#pragma once
// Camera-like JPEGs made in memory for the benchmarks: grainy gradients that compress as
// photos do, with the EXIF block a camera writes.

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/machine.hpp"

namespace sorvel::bench {

using Bytes = std::vector<std::uint8_t>;

inline Bytes encode_jpeg(const QImage& image, int quality) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  image.save(&buf, "JPEG", quality);
  return Bytes(out.begin(), out.end());
}

// A grainy gradient; at 4000 x 3000 it compresses like a 12-megapixel photo (3 to 5 MB).
inline QImage camera_picture(std::uint64_t seed, int width = 4000, int height = 3000) {
  QImage img(width, height, QImage::Format_RGB32);
  std::minstd_rand rng(static_cast<std::uint_fast32_t>(seed));
  const int tint = static_cast<int>(seed * 37 % 120);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int grain = static_cast<int>(rng() % 48) - 24;
      const int r = std::clamp(40 + tint / 2 + x * 180 / width + grain, 0, 255);
      const int g = std::clamp(60 + y * 150 / height + grain, 0, 255);
      const int b = std::clamp(200 - tint - (x + y) * 120 / (width + height) + grain, 0, 255);
      line[x] = qRgb(r, g, b);
    }
  }
  return img;
}

// The EXIF block a camera writes: the date, and (where asked) a 160x120 JPEG thumbnail.
inline Bytes with_exif(const Bytes& jpeg, const QImage& picture, bool thumbnail) {
  auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"] = "2023:07:14 10:22:31";
  exif["Exif.Image.Make"] = "Benchmark";
  if (thumbnail) {
    const Bytes thumb = encode_jpeg(picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
  }
  image->setExifData(exif);
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  return Bytes(buf.pData_, buf.pData_ + buf.size_);
}

}  // namespace sorvel::bench
