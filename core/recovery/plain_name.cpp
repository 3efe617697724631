#include "core/recovery/plain_name.hpp"

#include <array>
#include <cstdint>

namespace sorvel::core {
namespace {

bool forbidden(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  constexpr std::string_view kWindowsOnly = "/\\:*?\"<>|";
  return kWindowsOnly.find(static_cast<char>(c)) != std::string_view::npos;
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values
// past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Windows opens a device for these, whatever extension follows: the console's own
// names, and COM and LPT with any digit, the superscript ones included.
bool reserved_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view n : kNames)
    if (upper == n) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};  // ¹ ² ³
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  for (std::string_view sup : kSuperscripts)
    if (digit == sup) return true;
  return false;
}

// The first `limit` bytes of `s`, cut where a character begins.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string shortened(std::string_view name) {
  if (name.size() <= MAX_PLAIN_NAME) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // An extension of a sensible length stays whole; a longer "extension" is just more name.
  const std::string_view ext =
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= 17 ? name.substr(dot) : std::string_view();
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::string(utf8_prefix(stem, MAX_PLAIN_NAME - ext.size())) + std::string(ext);
}

}  // namespace

std::string plain_name(std::string_view name, std::string_view fallback) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.empty() || !valid_utf8(name)) return std::string(fallback);
  for (char c : name)
    if (forbidden(static_cast<unsigned char>(c))) return std::string(fallback);
  std::string out = shortened(name);
  if (reserved_device_name(out)) out = shortened("_" + out);
  return out;
}

std::string plain_file_name(const Recovered& rec) {
  std::string_view last = rec.path;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  if (last.size() >= 2 && last[1] == ':' && ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z')))
    last.remove_prefix(2);
  // The replacement keeps the record's extension when that is plain itself.
  std::string fallback = "file_" + std::to_string(rec.offset);
  const std::string ext = plain_name(rec.ext, "");
  if (!ext.empty() && ext.find('.') == std::string::npos && ext.size() <= 16) fallback += "." + ext;
  return plain_name(last, fallback);
}

}  // namespace sorvel::core
