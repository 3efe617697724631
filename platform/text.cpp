/*
 * Trims and lower-cases UTF-8 text as bytes, without decoding it or asking the locale.
 * space_at_front and space_at_back return the byte length of one space at their end of the view,
 * or 0 for none, and trim_white_space cuts that many bytes until it gets 0. The front goes first,
 * so a text of spaces alone is already empty when the back is tried.
 */
#include "platform/text.hpp"

#include <array>

namespace sorvel::platform {
namespace {

// Each entry includes its lead byte, so a match at the back cannot split a character: "à" is C3 A0
// and does not match C2 A0.
constexpr std::array<std::string_view, 18> kMultiByteSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool ascii_space(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

std::size_t space_at_front(std::string_view t) {
  if (t.empty()) return 0;
  if (ascii_space(t.front())) return 1;
  for (auto u : kMultiByteSpaces)
    if (t.starts_with(u)) return u.size();
  return t.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::size_t space_at_back(std::string_view t) {
  if (t.empty()) return 0;
  if (ascii_space(t.back())) return 1;
  for (auto u : kMultiByteSpaces)
    if (t.ends_with(u)) return u.size();
  return t.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return std::string(s);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace sorvel::platform
