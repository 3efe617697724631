// The walks that work out where a carved file ends, each over the bytes of one file: the
// first byte picks the walk (its value modulo the number of walks), the rest is the file.
// Walks that read a medium get an in-memory one holding the file at offset 0; bytes past
// the input read as zeros.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/carve/content_names_internal.hpp"
#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"
#include "engine/carve/signatures.hpp"
#include "engine/carve/signatures_internal.hpp"
#include "tests/support/memory_medium.hpp"

namespace {

using sorvel::MemorySource;

sorvel::RawDevice medium(std::span<const std::uint8_t> file) {
  return sorvel::RawDevice("fuzz",
                           std::make_unique<sorvel::test::MemoryMedium>(sorvel::Bytes(file.begin(), file.end())));
}

// The segment walk fed in pieces whose lengths the file's own bytes choose, as the
// header pass feeds it the pieces it streams.
void segment_walk(std::span<const std::uint8_t> file) {
  if (file.empty()) return;
  sorvel::JpegSegmentWalk walk(2, file.size());
  std::size_t piece = 1 + file[0] % 64;
  while (walk.state() == sorvel::JpegSegmentWalk::State::more && walk.next() < file.size()) {
    const auto at = static_cast<std::size_t>(walk.next());
    const std::size_t n = std::min(piece, file.size() - at);
    walk.feed(file.subspan(at, n));
    piece = 1 + (piece * 7 + n) % 4096;
  }
}

void footer_of_each_row(std::span<const std::uint8_t> file) {
  auto dev = medium(file);
  for (const auto& sig : sorvel::SIGNATURES())
    if (sig.footer) (void)sorvel::_find_footer(dev, 0, sig, sig.max_size);
}

// Every row's check of a head, on the file's first 64 bytes (zeros past its end), as the
// header pass gives them.
void head_check_of_each_row(std::span<const std::uint8_t> file) {
  sorvel::Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 64)));
  head.resize(64, 0);
  for (const auto& sig : sorvel::SIGNATURES())
    if (sig.head_check) (void)sig.head_check(sorvel::ByteView(head));
}

// What the content names a file, for each kind of container.
void content_kinds(std::span<const std::uint8_t> file) {
  MemorySource a(file), b(file), c(file), d(file);
  (void)sorvel::_zip_kind(a, file.size());
  (void)sorvel::_ole_kind(b);
  (void)sorvel::_isobmff_kind(c);
  (void)sorvel::_tiff_kind(d);
}

void sizer_of_each_row(std::span<const std::uint8_t> file) {
  const sorvel::ByteView head(file);
  for (const auto& sig : sorvel::SIGNATURES())
    if (sig.sizer) (void)sig.sizer(head, 0);
  (void)sorvel::_riff_size(head, 0);
  (void)sorvel::_bmp_size(head, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  MemorySource src(file);
  switch (data[0] % 26) {
    case 0:
      (void)sorvel::_gif_end(src);
      break;
    case 1:
      (void)sorvel::_tiff_end(src);
      break;
    case 2:
      (void)sorvel::_mp3_end(src);
      break;
    case 3:
      (void)sorvel::_pdf_end(src);
      break;
    case 4:
      (void)sorvel::_zip_end(src);
      break;
    case 5:
      (void)sorvel::_zip_end_at(src, 0);
      break;
    case 6:
      (void)sorvel::_7z_end(src);
      break;
    case 7:
      (void)sorvel::_sqlite_end(src);
      break;
    case 8:
      (void)sorvel::_ole_end(src);
      break;
    case 9:
      (void)sorvel::_gzip_end(src);
      break;
    case 10:
      (void)sorvel::_riff_end(src);
      break;
    case 11: {
      auto dev = medium(file);
      (void)sorvel::_walk_isobmff(dev, 0, 33554432);
      break;
    }
    case 12: {
      auto dev = medium(file);
      (void)sorvel::_walk_jpeg(dev, 0, 33554432, file.size());
      break;
    }
    case 13: {
      auto dev = medium(file);
      (void)sorvel::_walk_jpeg(dev, 0, 33554432, std::nullopt);
      break;
    }
    case 14:
      segment_walk(file);
      break;
    case 15:
      footer_of_each_row(file);
      break;
    case 16:
      sizer_of_each_row(file);
      break;
    case 17:
      // A needle from the file's first bytes, searched for in the rest.
      if (file.size() >= 2) {
        const std::size_t n = 1 + file[0] % 8;
        if (file.size() > n) (void)sorvel::_find_in(src, 1 + n, file.subspan(1, n));
      }
      break;
    case 18:
      (void)sorvel::_rar_end(src);
      break;
    case 19:
      (void)sorvel::_raf_end(src);
      break;
    case 20: {
      auto dev = medium(file);
      sorvel::EndReads reads(dev);
      (void)sorvel::_walk_quicktime(reads, 0, 33554432);
      break;
    }
    case 21:
      head_check_of_each_row(file);
      break;
    case 22:
      content_kinds(file);
      break;
    case 23:
      (void)sorvel::_gif_sound(src);
      break;
    case 24:
      (void)sorvel::_tiff_sound(src);
      break;
    case 25:
      (void)sorvel::_gzip_sound(src);
      break;
  }
  return 0;
}
