#pragma once
// The names recovered files and their folders get: plain names that every platform can
// hold and that stay directly inside the folder they are written to, whatever a damaged
// or hostile directory entry says.

#include <string>
#include <string_view>

#include "engine/types.hpp"

namespace sorvel::core {

// Longest plain name in bytes of UTF-8: under the 255 of Linux and Windows, with room for
// the "_n" a name that is taken gets.
inline constexpr std::size_t MAX_PLAIN_NAME = 240;

// `name` as a plain name: trailing dots and spaces dropped (Windows drops them), a device
// name of Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9,
// COM¹-³ and LPT¹-³, with any extension) prefixed with
// "_", a stem too long shortened before its extension. A name that is empty, made of dots
// only, not UTF-8, or holding a control character or one of  / \ : * ? " < > |  gives
// `fallback` instead.
[[nodiscard]] std::string plain_name(std::string_view name, std::string_view fallback);

// The plain file name of a record: the last component of its path (after the last slash
// or backslash and after a drive designator such as "E:"), made plain; where that cannot
// be, "file_<offset>.<ext>".
[[nodiscard]] std::string plain_file_name(const Recovered& rec);

}  // namespace sorvel::core
