#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

// Bytes of a colour table whose presence and size are in `packed`, as the screen and
// image descriptors store them.
std::uint64_t colour_table(std::uint8_t packed) { return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0; }

// Skips a chain of sub-blocks (a length byte, that many bytes, … a zero length);
// absent when it runs past the limit.
std::optional<std::uint64_t> skip_sub_blocks(EndSource& src, std::uint64_t pos) {
  for (;;) {
    const auto len = src.get(pos, 1);
    if (!len) return std::nullopt;
    const std::uint8_t n = len->u8(0);
    pos += 1 + n;
    if (n == 0) return pos;
  }
}

}  // namespace

bool _gif_sound(EndSource& src) {
  const auto head = src.get(0, 13);
  if (!head) return false;
  const std::uint64_t first = 13 + colour_table(head->u8(10));
  const auto block = src.get(first, 2);
  if (!block) return false;
  const std::uint8_t intro = block->u8(0), label = block->u8(1);
  // An extension of a known label, or an image descriptor.
  if (intro == 0x21) return label == 0xF9 || label == 0xFE || label == 0x01 || label == 0xFF;
  return intro == 0x2C;
}

bool _gif_head_may_be_sound(ByteView head) {
  if (head.size() < 13) return true;
  const std::uint64_t first = 13 + colour_table(head.u8(10));
  if (first + 2 > head.size()) return true;
  const std::uint8_t intro = head.u8(static_cast<std::size_t>(first));
  const std::uint8_t label = head.u8(static_cast<std::size_t>(first + 1));
  if (intro == 0x21) return label == 0xF9 || label == 0xFE || label == 0x01 || label == 0xFF;
  return intro == 0x2C;
}

std::optional<std::uint64_t> _gif_end(EndSource& src) {
  const auto head = src.get(0, 13);
  if (!head || !(head->matches(0, "GIF87a") || head->matches(0, "GIF89a"))) return std::nullopt;
  std::uint64_t pos = 13 + colour_table(head->u8(10));
  bool image_seen = false;
  for (;;) {
    const auto intro = src.get(pos, 1);
    if (!intro) return std::nullopt;
    switch (intro->u8(0)) {
      case 0x3B:  // the trailer; a file without any image is no picture
        if (!image_seen) return std::nullopt;
        return pos + 1;
      case 0x21: {  // an extension: its label, then sub-blocks
        if (!src.get(pos + 1, 1)) return std::nullopt;
        const auto next = skip_sub_blocks(src, pos + 2);
        if (!next) return std::nullopt;
        pos = *next;
        break;
      }
      case 0x2C: {  // an image: descriptor, local colour table, LZW code size, data sub-blocks
        const auto desc = src.get(pos, 10);
        if (!desc) return std::nullopt;
        const std::uint64_t data = pos + 10 + colour_table(desc->u8(9));
        const auto code_size = src.get(data, 1);
        // LZW starts with at least 2 bits and at most 8 (+1 for the clear code).
        if (!code_size || code_size->u8(0) < 2 || code_size->u8(0) > 11) return std::nullopt;
        const auto next = skip_sub_blocks(src, data + 1);
        if (!next) return std::nullopt;
        pos = *next;
        image_seen = true;
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

}  // namespace sorvel
