#pragma once
// Text as the device queries and the scans tidy it, on UTF-8.

#include <string>
#include <string_view>

namespace sorvel::platform {

// Strips white space at both ends: U+0009-U+000D, U+001C-U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] std::string trim_white_space(std::string_view text);

// A-Z to a-z and every other byte as it is, whatever the C locale says: for names and
// keywords of ASCII (short FAT names, drive types, RIFF forms), and UTF-8 passes intact.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace sorvel::platform
