#pragma once
// White space as both the device queries and the quick scan trim it: U+0009-U+000D,
// U+001C-U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000, on UTF-8 text.

#include <string>
#include <string_view>

namespace sorvel::platform {

[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace sorvel::platform
