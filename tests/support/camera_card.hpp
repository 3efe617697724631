#pragma once
// A camera card as the deep scan meets it once its filesystem is gone: real photos of the
// carve fixtures one after another from the first byte, as a camera writes them, then
// zeros. About 14.5 KiB a photo.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/io/bytes.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

struct CameraCard {
  struct Photo {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    [[nodiscard]] std::uint64_t end() const { return offset + size; }
  };
  Bytes bytes;
  std::vector<Photo> photos;

  // The photos that end at or before byte `at`.
  [[nodiscard]] std::size_t photos_before(std::uint64_t at) const {
    return static_cast<std::size_t>(
        std::count_if(photos.begin(), photos.end(), [at](const Photo& p) { return p.end() <= at; }));
  }
  // The bytes of photo `i`.
  [[nodiscard]] Bytes photo_bytes(std::size_t i) const {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(photos[i].offset);
    return Bytes(from, from + static_cast<std::ptrdiff_t>(photos[i].size));
  }
};

// `count` photos, then `zeros` bytes of zeros.
inline CameraCard camera_card(std::size_t count, std::size_t zeros = 4096) {
  const Bytes exif = read_file(fixture("carve/exif_thumb.jpg"));
  const Bytes base = read_file(fixture("carve/baseline.jpg"));
  const Bytes prog = read_file(fixture("carve/progressive.jpg"));
  const std::vector<const Bytes*> shots = {&exif, &exif, &prog, &exif, &base, &exif};
  CameraCard card;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& shot = *shots[i % shots.size()];
    card.photos.push_back({card.bytes.size(), shot.size()});
    card.bytes.insert(card.bytes.end(), shot.begin(), shot.end());
  }
  card.bytes.resize(card.bytes.size() + zeros, 0);
  return card;
}

}  // namespace sorvel::test
