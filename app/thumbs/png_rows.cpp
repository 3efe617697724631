// PNG through libspng's row decoder: it stops at the first row the data cannot give, so
// a cut file shows exactly its decoded rows, and the rows are reduced to the thumbnail
// as they come, so a large PNG never needs its full-size picture in memory.
#include <spng.h>

#include <QImage>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/thumbs/picture.hpp"
#include "app/thumbs/preview.hpp"

namespace sorvel::app {
namespace {

constexpr std::uint32_t kMaxSide = 32768;
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
constexpr std::size_t kMaxChunk = 8 * 1024 * 1024;
constexpr std::size_t kMaxChunkCache = 32 * 1024 * 1024;

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The bytes as a stream: in buffer mode libspng refuses a chunk that runs past the end
// before decoding any of it, while a stream that runs dry stops it at the first row
// the bytes do not hold.
struct Source {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

int read_source(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* src = static_cast<Source*>(user);
  if (src->data.size() - src->pos < length) return SPNG_IO_EOF;
  std::memcpy(dest, src->data.data() + src->pos, length);
  src->pos += length;
  return 0;
}

// Over white, as the tile's background.
std::uint32_t over_white(std::uint32_t c, std::uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }

// Interlaced rows come pass by pass, so they are gathered full size (within kMaxPixels).
std::optional<QImage> decode_interlaced(spng_ctx* ctx, const spng_ihdr& ihdr, std::size_t row_len) {
  QImage full(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), QImage::Format_RGBA8888);
  if (full.isNull()) return std::nullopt;
  full.fill(QColor::fromRgba(UNDECODED_GREY));
  bool any = false;
  for (;;) {
    spng_row_info info{};
    if (spng_get_row_info(ctx, &info) != 0 || info.row_num >= ihdr.height) break;
    const int rc = spng_decode_row(ctx, full.scanLine(static_cast<int>(info.row_num)), row_len);
    if (rc != 0 && rc != SPNG_EOI) break;
    any = true;
    if (rc == SPNG_EOI) break;
  }
  if (!any) return std::nullopt;
  return full;
}

}  // namespace

std::optional<QImage> decode_png(std::span<const std::uint8_t> data, int box) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunk, kMaxChunkCache);
  // A damaged ancillary chunk (text, colour profile) must not cost the picture.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  Source source{data};
  if (spng_set_png_stream(ctx.get(), read_source, &source) != 0) return std::nullopt;

  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width == 0 || ihdr.height == 0) return std::nullopt;
  if (static_cast<std::uint64_t>(ihdr.width) * ihdr.height > kMaxPixels) return std::nullopt;
  std::size_t image_len = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &image_len) != 0) return std::nullopt;
  const std::size_t row_len = image_len / ihdr.height;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
    return std::nullopt;
  }
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) return decode_interlaced(ctx.get(), ihdr, row_len);

  const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
  const QSize target = fit_box(QSize(w, h), std::max(1, box));
  const int tw = target.width(), th = target.height();
  std::vector<int> column_of(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x)
    column_of[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * tw / w);

  // Box filter: each thumbnail pixel is the mean of the decoded pixels it covers.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(tw) * th * 3, 0);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(tw) * th, 0);
  std::vector<std::uint8_t> row(row_len);
  int decoded = 0;
  for (int y = 0; y < h; ++y) {
    const int rc = spng_decode_row(ctx.get(), row.data(), row.size());
    if (rc != 0 && rc != SPNG_EOI) break;
    const int ty = static_cast<int>(static_cast<std::int64_t>(y) * th / h);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* px = &row[static_cast<std::size_t>(x) * 4];
      const std::size_t t =
          static_cast<std::size_t>(ty) * tw + static_cast<std::size_t>(column_of[static_cast<std::size_t>(x)]);
      sums[t * 3 + 0] += over_white(px[0], px[3]);
      sums[t * 3 + 1] += over_white(px[1], px[3]);
      sums[t * 3 + 2] += over_white(px[2], px[3]);
      ++counts[t];
    }
    ++decoded;
    if (rc == SPNG_EOI) break;
  }
  if (decoded == 0) return std::nullopt;

  QImage out(tw, th, QImage::Format_RGB888);
  if (out.isNull()) return std::nullopt;
  for (int ty = 0; ty < th; ++ty) {
    uchar* line = out.scanLine(ty);
    for (int tx = 0; tx < tw; ++tx) {
      const std::size_t t = static_cast<std::size_t>(ty) * tw + static_cast<std::size_t>(tx);
      for (int c = 0; c < 3; ++c) {
        line[tx * 3 + c] =
            counts[t] == 0
                ? static_cast<uchar>(qRed(UNDECODED_GREY))
                : static_cast<uchar>((sums[t * 3 + static_cast<std::size_t>(c)] + counts[t] / 2) / counts[t]);
      }
    }
  }
  return out;
}

}  // namespace sorvel::app
