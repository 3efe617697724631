#pragma once
// The application's version: the window title and the sidebar both show this one text.

#include <string_view>

namespace sorvel::app {

inline constexpr std::string_view VERSION = "1.0.0";

}  // namespace sorvel::app
