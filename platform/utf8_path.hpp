#pragma once
// Paths to and from the UTF-8 text the rest of the code speaks: on Windows a
// std::filesystem::path made from a plain string would read it in the ANSI code page.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel::platform {

inline std::filesystem::path utf8_path(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string path_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace sorvel::platform
