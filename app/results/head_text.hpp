#pragma once
// A file's first bytes as the preview pane shows them when there is no picture: as text
// when they read as text, else as a hex dump.

#include <cstdint>
#include <span>
#include <string>

namespace sorvel::app {

// Text: valid UTF-8 without NULs or other control characters but tab and line breaks,
// given as it is (a character cut at the end left out). Anything else: lines of 16 bytes,
// "00000000  4a 46 49 46 …  JFIF…", at most `max_lines` of them.
[[nodiscard]] std::string head_text(std::span<const std::uint8_t> head, std::size_t max_lines = 16);

}  // namespace sorvel::app
