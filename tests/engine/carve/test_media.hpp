#pragma once
// Synthetic media for the deep-scan tests: byte buffers with headers planted at chosen
// offsets, readable as an in-memory RawDevice or written to an image file.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/io/reader.hpp"
#include "platform/raw_file.hpp"
#include "tests/support/memory_medium.hpp"

namespace sorvel::test {

inline RawDevice memory_device(Bytes data, std::uint32_t sector = 512) {
  return RawDevice("mem", std::make_unique<MemoryMedium>(std::move(data)), sector);
}

inline Bytes hexb(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
inline Bytes textb(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes `what` into `medium` at `at`, growing nothing: the test sizes the medium.
inline void plant(Bytes& medium, std::uint64_t at, const Bytes& what) {
  std::copy(what.begin(), what.end(), medium.begin() + static_cast<std::ptrdiff_t>(at));
}

inline void put_u32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
inline void put_u32be(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * (3 - k)));
}

// A BMP file header plus DIB header size field that every check of the size reader accepts.
inline Bytes bmp_head(std::uint32_t size, std::uint32_t pixels = 54, std::uint32_t dib = 40) {
  Bytes h(18, 0);
  h[0] = 'B';
  h[1] = 'M';
  put_u32le(h, 2, size);
  put_u32le(h, 10, pixels);
  put_u32le(h, 14, dib);
  return h;
}

}  // namespace sorvel::test
