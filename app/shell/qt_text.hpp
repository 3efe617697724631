#pragma once
// Text into Qt: the source files are UTF-8, and so are the engine's names.

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel::app {

[[nodiscard]] inline QString u(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
[[nodiscard]] inline QString u(const char* s) { return QString::fromUtf8(s); }
[[nodiscard]] inline QString u(const std::string& s) { return u(std::string_view(s)); }

// "1 file", "3 files": a count and its noun in the number it takes.
[[nodiscard]] inline QString counted(std::size_t n, const char* one, const char* many) {
  return QString::number(n) + u(" ") + u(n == 1 ? one : many);
}

}  // namespace sorvel::app
