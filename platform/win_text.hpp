#pragma once
// Text conversions at the Windows API boundary: the rest of the code speaks UTF-8.
#ifdef _WIN32

#include <string>

namespace sorvel::platform {

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);
// Bytes in the system's ANSI code page (what a console child writes to a pipe) to UTF-8.
std::string ansi_to_utf8(const std::string& text);

}  // namespace sorvel::platform

#endif
