#include <array>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

// Kilobits per second by bitrate index 1..14, per MPEG version group and layer.
constexpr std::array<std::array<std::uint16_t, 14>, 5> kBitrates = {{
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
}};
constexpr std::array<std::array<std::uint32_t, 3>, 3> kSampleRates = {{
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
}};

struct Frame {
  std::uint8_t version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, as the header codes it
  std::uint8_t layer;    // 3 layer I, 2 layer II, 1 layer III, as the header codes it
  std::uint8_t rate;     // sample-rate index
  std::uint64_t length;
};

// One MPEG audio frame header; absent for anything that is not one (free-format
// frames included: their length is not in the header).
std::optional<Frame> frame_at(ByteView h) {
  if (h.u8(0) != 0xFF || (h.u8(1) & 0xE0) != 0xE0) return std::nullopt;
  const std::uint8_t version = (h.u8(1) >> 3) & 3, layer = (h.u8(1) >> 1) & 3;
  const std::uint8_t bitrate = h.u8(2) >> 4, rate = (h.u8(2) >> 2) & 3, pad = (h.u8(2) >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3) return std::nullopt;
  const bool mpeg1 = version == 3;
  const std::size_t table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const std::uint64_t bps = std::uint64_t{kBitrates[table][bitrate - 1]} * 1000;
  const std::uint64_t hz = kSampleRates[mpeg1 ? 0 : (version == 2 ? 1 : 2)][rate];
  std::uint64_t length = 0;
  if (layer == 3) {
    length = (12 * bps / hz + pad) * 4;
  } else if (layer == 1 && !mpeg1) {
    length = 72 * bps / hz + pad;  // layer III of MPEG-2 and 2.5 has half as many samples per frame
  } else {
    length = 144 * bps / hz + pad;
  }
  return Frame{version, layer, rate, length};
}

}  // namespace

std::optional<std::uint64_t> _id3_tag_length(EndSource& src) {
  const auto tag = src.get(0, 10);
  if (!tag || !tag->matches(0, "ID3")) return std::nullopt;
  const std::uint8_t major = tag->u8(3), flags = tag->u8(5);
  if (major < 2 || major > 4 || tag->u8(4) == 0xFF) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t k = 6; k < 10; ++k) {
    if (tag->u8(k) & 0x80) return std::nullopt;  // sizes are syncsafe: seven bits a byte
    size = (size << 7) | tag->u8(k);
  }
  return 10 + size + ((major == 4 && (flags & 0x10)) ? 10 : 0);
}

namespace {

// Where a tagger's off-by-some size leaves the frames: a little past the tag's end. The
// first place within kSyncReach of it that holds two frames one after the other.
constexpr std::uint64_t kSyncReach = 4096;

std::optional<std::uint64_t> first_frames(EndSource& src, std::uint64_t from) {
  const std::uint64_t n = std::min<std::uint64_t>(kSyncReach, src.limit() > from ? src.limit() - from : 0);
  const auto window = src.get(from, static_cast<std::size_t>(n));
  if (!window) return std::nullopt;
  for (std::size_t i = 0; i + 4 <= window->size(); ++i) {
    if (window->u8(i) != 0xFF) continue;
    const auto f = frame_at(window->sub(i, 4));
    if (!f) continue;
    const auto next = src.get(from + i + f->length, 4);
    if (!next) continue;
    const auto g = frame_at(*next);
    if (g && g->version == f->version && g->layer == f->layer && g->rate == f->rate) return from + i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> _mp3_end(EndSource& src) {
  const auto tag = _id3_tag_length(src);
  if (!tag) return std::nullopt;
  std::uint64_t pos = *tag;
  if (const auto h = src.get(pos, 4); !h || !frame_at(*h)) {
    const auto found = first_frames(src, pos);
    if (!found) return std::nullopt;
    pos = *found;
  }

  // Frames while each header leads to the next one of the same stream.
  std::optional<Frame> first;
  std::uint64_t frames = 0;
  for (;;) {
    const auto h = src.get(pos, 4);
    if (!h) break;
    const auto f = frame_at(*h);
    if (!f) break;
    if (first && (f->version != first->version || f->layer != first->layer || f->rate != first->rate)) break;
    if (pos > src.limit() || f->length > src.limit() - pos) break;  // a frame cut by the limit is not the file's
    if (!first) first = f;
    pos += f->length;
    ++frames;
  }
  if (frames == 0) return std::nullopt;  // a tag alone is no MP3 this walk can end
  if (const auto v1 = src.get(pos, 128); v1 && v1->matches(0, "TAG")) pos += 128;
  return pos;
}

}  // namespace sorvel
