#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode_lower.hpp"

namespace sorvel::platform {
namespace {

// u_strToLower as exported, unversioned, by the icu.dll that Windows 10 (1903) and later
// ship: (dest, destCapacity, src, srcLength, locale, pErrorCode) -> length.
using StrToLower = std::int32_t(__cdecl*)(wchar_t*, std::int32_t, const wchar_t*, std::int32_t, const char*, int*);

constexpr int kBufferOverflow = 15;  // U_BUFFER_OVERFLOW_ERROR

StrToLower icu_to_lower() {
  // Looked up once; the library stays loaded for the life of the process.
  static const StrToLower fn = [] {
    HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (icu == nullptr) return StrToLower{nullptr};
    return reinterpret_cast<StrToLower>(reinterpret_cast<void*>(GetProcAddress(icu, "u_strToLower")));
  }();
  return fn;
}

std::wstring to_wide(std::string_view utf8) {
  // Without MB_ERR_INVALID_CHARS, ill-formed bytes become U+FFFD.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> lower_with_icu(const std::wstring& src) {
  const StrToLower fn = icu_to_lower();
  if (fn == nullptr) return std::nullopt;
  std::wstring dst(src.size() + 8, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    int err = 0;
    const std::int32_t len = fn(dst.data(), static_cast<std::int32_t>(dst.size()), src.data(),
                                static_cast<std::int32_t>(src.size()), "", &err);
    if (err == kBufferOverflow) {
      dst.resize(static_cast<std::size_t>(len));
      continue;
    }
    if (err > 0) return std::nullopt;  // ICU failures are positive codes, warnings negative
    dst.resize(static_cast<std::size_t>(len));
    return dst;
  }
  return std::nullopt;
}

bool is_letter(wchar_t c) { return IsCharAlphaW(c) != 0; }

// Older Windows: the invariant locale's simple mapping, one code unit for one, plus the
// two rules of the default full mapping that it lacks: U+0130 becomes "i" + U+0307 (the
// one unconditional expansion), and a capital sigma that ends a word becomes U+03C2.
std::wstring lower_with_nls(const std::wstring& src) {
  std::wstring simple(src.size(), L'\0');
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, src.data(), static_cast<int>(src.size()),
                              simple.data(), static_cast<int>(simple.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(src.size())) return src;
  std::wstring dst;
  dst.reserve(src.size() + 4);
  for (std::size_t k = 0; k < src.size(); ++k) {
    if (src[k] == L'\u0130') {
      dst += L"i\u0307";
      continue;
    }
    if (src[k] == L'\u03A3') {
      const bool after_letter = k > 0 && is_letter(src[k - 1]);
      const bool before_letter = k + 1 < src.size() && is_letter(src[k + 1]);
      dst += (after_letter && !before_letter) ? L'\u03C2' : L'\u03C3';
      continue;
    }
    dst += simple[k];
  }
  return dst;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::wstring src = to_wide(utf8);
  if (auto icu = lower_with_icu(src)) return to_utf8(*icu);
  return to_utf8(lower_with_nls(src));
}

}  // namespace sorvel::platform
