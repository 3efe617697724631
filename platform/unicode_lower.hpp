#pragma once
// Lower-casing by the Unicode default case mapping (full mapping, final sigma included),
// as extensions of found file names need it: "ΚΕΙΜΕΝΟΣ" gives "κειμενος".

#include <string>
#include <string_view>

namespace sorvel::platform {

// UTF-8 in, UTF-8 out. Ill-formed input bytes become U+FFFD; never throws on content.
[[nodiscard]] std::string unicode_lower(std::string_view utf8);

}  // namespace sorvel::platform
