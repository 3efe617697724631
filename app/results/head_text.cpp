#include "app/results/head_text.hpp"

#include <cstdio>

namespace sorvel::app {
namespace {

// The length of the UTF-8 sequence that starts with `lead`; 0 for a byte no sequence
// starts with.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many leading bytes are text; npos when something in them is not.
std::size_t text_length(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return std::string::npos;
    if (b == 0x7F) return std::string::npos;
    const std::size_t n = sequence_length(b);
    if (n == 0) return std::string::npos;
    if (i + n > bytes.size()) return i;  // cut at the end of what was read
    for (std::size_t k = 1; k < n; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return std::string::npos;
    // Overlong and surrogate forms are no text.
    if (n == 3 && ((b == 0xE0 && bytes[i + 1] < 0xA0) || (b == 0xED && bytes[i + 1] >= 0xA0))) return std::string::npos;
    if (n == 4 && ((b == 0xF0 && bytes[i + 1] < 0x90) || (b == 0xF4 && bytes[i + 1] >= 0x90))) return std::string::npos;
    i += n;
  }
  return i;
}

}  // namespace

std::string head_text(std::span<const std::uint8_t> head, std::size_t max_lines) {
  if (head.empty()) return {};
  if (const std::size_t n = text_length(head); n != std::string::npos && n > 0)
    return std::string(reinterpret_cast<const char*>(head.data()), n);
  std::string out;
  char cell[24];
  for (std::size_t line = 0; line < max_lines && line * 16 < head.size(); ++line) {
    const std::size_t at = line * 16;
    std::snprintf(cell, sizeof cell, "%08zx", at);
    out += cell;
    out += "  ";
    std::string ascii;
    for (std::size_t k = 0; k < 16; ++k) {
      if (at + k < head.size()) {
        std::snprintf(cell, sizeof cell, "%02x ", head[at + k]);
        out += cell;
        const std::uint8_t b = head[at + k];
        ascii += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      } else {
        out += "   ";
      }
    }
    out += ' ';
    out += ascii;
    out += '\n';
  }
  return out;
}

}  // namespace sorvel::app
