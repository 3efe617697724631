#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/unicode_lower.hpp"

namespace sorvel::platform {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// ICU takes int32_t lengths; a longer text is not a file name, so it is refused.
int32_t checked_length(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
    throw std::length_error("text too long to lower-case");
  return static_cast<int32_t>(n);
}

std::vector<UChar> to_utf16(std::string_view utf8) {
  std::vector<UChar> out(utf8.size() + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8WithSub(out.data(), checked_length(out.size()), &len, utf8.data(), checked_length(utf8.size()),
                       kReplacement, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string to_utf8(const std::vector<UChar>& utf16) {
  std::string out(utf16.size() * 3 + 1, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8WithSub(out.data(), checked_length(out.size()), &len, utf16.data(), checked_length(utf16.size()),
                     kReplacement, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::vector<UChar> src = to_utf16(utf8);
  // Full case mapping can grow a text (U+0130 becomes two code units); ICU reports the
  // length it needs, so one retry always suffices.
  std::vector<UChar> dst(src.size() + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len =
        u_strToLower(dst.data(), checked_length(dst.size()), src.data(), checked_length(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      dst.resize(static_cast<std::size_t>(len));
      continue;
    }
    if (U_FAILURE(err)) return std::string(utf8);
    dst.resize(static_cast<std::size_t>(len));
    return to_utf8(dst);
  }
  return std::string(utf8);
}

}  // namespace sorvel::platform
