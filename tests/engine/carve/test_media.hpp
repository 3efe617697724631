#pragma once
// Synthetic media for the deep-scan tests: byte buffers with headers planted at chosen
// offsets, readable as an in-memory RawDevice or written to an image file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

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

inline void put_u16le(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The first bytes of files of each kind, as few as their rows' checks of a head allow:
// a header alone is chance, a header with these behind it begins a file.

// A JPEG through its start of scan: JFIF, a quantisation table, a baseline frame, the
// scan header. Its end is the first FF D9 after it.
inline Bytes jpeg_head() {
  Bytes dqt = hexb({0xFF, 0xDB, 0x00, 0x43, 0x00});
  dqt.resize(dqt.size() + 64, 0x01);
  return join({hexb({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}), dqt,
               hexb({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
                     0x03, 0x11, 0x01}),
               hexb({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00})});
}
// A damaged JPEG: a sound quantisation table, then bytes that are no marker. Its end is
// a guess: the first FF D9 after its header.
inline Bytes jpeg_damaged() {
  Bytes b = hexb({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
  b.resize(b.size() + 64, 0x01);
  b.push_back(0x00);
  return b;
}
// The PNG signature and an IHDR chunk (16 x 16, RGB).
inline Bytes png_head() {
  return join({hexb({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}), textb("IHDR"),
               hexb({0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0, 0x90, 0x91, 0x68, 0x36})});
}
// A TIFF whose first IFD holds one entry: its own end is that IFD's (26 bytes).
inline Bytes tiff_head(bool big = false) {
  Bytes b = big ? hexb({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 16, 0, 0})
                : hexb({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 16, 0, 0, 0});
  b.resize(26, 0);
  return b;
}
// A damaged TIFF: a sound first IFD whose strip lies past any medium, so that its end
// falls back to the cap or the next header.
inline Bytes tiff_damaged() {
  Bytes b = hexb({'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0});
  for (const auto& [tag, value] : {std::pair{273, 0xF0000000u}, std::pair{279, 100u}}) {
    Bytes e(12, 0);
    put_u16le(e, 0, static_cast<std::uint16_t>(tag));
    put_u16le(e, 2, 4);  // LONG
    put_u32le(e, 4, 1);
    put_u32le(e, 8, value);
    b = join({b, e});
  }
  return join({b, Bytes(4, 0)});
}
// A Canon CR2's header ("CR", version 2) and a damaged first IFD behind it, at 16.
inline Bytes cr2_head() {
  const Bytes tiff = tiff_damaged();
  const Bytes ifd(tiff.begin() + 8, tiff.end());
  return join({hexb({'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0}), ifd});
}
// A file type box of `size` bytes with `brand` as major and compatible brand.
inline Bytes ftyp_box(std::string_view brand, std::uint32_t size = 24) {
  Bytes b(size, 0);
  put_u32be(b, 0, size);
  std::copy_n("ftyp", 4, b.begin() + 4);
  for (std::size_t at : {std::size_t{8}, std::size_t{16}})
    if (at + 4 <= size)
      std::copy_n(brand.begin(), std::min<std::size_t>(4, brand.size()), b.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t k = brand.size(); k < 4; ++k) b[8 + k] = b[16 + k] = ' ';
  return b;
}
// A ZIP local file header, stored, for a one-letter name.
inline Bytes zip_head() {
  Bytes b = hexb({0x50, 0x4B, 0x03, 0x04, 20, 0});
  b.resize(30, 0);
  put_u16le(b, 26, 1);
  b.push_back('a');
  return b;
}
// The SQLite header's fixed fields, 4 KiB pages.
inline Bytes sqlite_head() {
  Bytes b = join({textb("SQLite format 3"), Bytes(1, 0)});
  b.resize(100, 0);
  b[16] = 0x10;  // 4096, big-endian
  b[18] = b[19] = 1;
  b[21] = 64;
  b[22] = b[23] = 32;
  return b;
}

}  // namespace sorvel::test
