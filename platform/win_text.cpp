/*
 * Converts between UTF-16 and byte encodings, throwing std::system_error when the measuring call
 * fails. Each conversion calls the API twice, first for the length and then for the content, so
 * the buffer has exactly the size needed. ansi_to_utf8 chains two of them, by way of UTF-16.
 */
#ifdef _WIN32
#include "platform/win_text.hpp"

#include <windows.h>

#include <system_error>

namespace sorvel::platform {
namespace {

std::wstring to_wide(UINT code_page, const std::string& text) {
  // The API rejects a length of 0, so empty text must return before it would be taken for a
  // failure.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "text conversion");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::wstring utf8_to_wide(const std::string& text) { return to_wide(CP_UTF8, text); }

std::string wide_to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "text conversion");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string ansi_to_utf8(const std::string& text) { return wide_to_utf8(to_wide(CP_ACP, text)); }

}  // namespace sorvel::platform
#endif
