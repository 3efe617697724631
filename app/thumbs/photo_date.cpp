/*
 * Takes a photo's date from the first Exif tag whose value gives one; a missing, blank or
 * unreadable value falls through to the next tag.
 */
#include "app/thumbs/photo_date.hpp"

#include <exiv2/exiv2.hpp>

#include "app/thumbs/preview.hpp"
#include "platform/text.hpp"

namespace sorvel::app {

std::optional<std::string> _format_exif_date(std::optional<std::string_view> raw) {
  if (!raw || raw->empty()) return std::nullopt;
  std::string s = platform::trim_white_space(*raw);
  // A value that was only white space or NULs finds nothing here and gives no date.
  const auto first = s.find_first_not_of('\0');
  if (first == std::string::npos) return std::nullopt;
  s = s.substr(first, s.find_last_not_of('\0') - first + 1);

  if (s.size() >= 10 && s[4] == ':' && s[7] == ':') {
    std::string out = s.substr(0, 10);
    for (char& c : out) {
      if (c == ':') c = '-';
    }
    out += ' ';
    // Shorter values lack a whole hour and minute, so the trim below removes the added space:
    // "2019:08:17" gives "2019-08-17".
    if (s.size() >= 16) out += s.substr(11, 5);
    out = platform::trim_white_space(out);
    if (out.empty()) return std::nullopt;
    return out;
  }
  // Any other layout is passed on as its trimmed text, not rejected.
  return s;
}

std::optional<std::string> _read_photo_date(const Exiv2::ExifData& exif) {
  if (exif.empty()) return std::nullopt;
  static constexpr const char* kKeys[] = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized",
                                          "Exif.Image.DateTime"};
  for (const char* key : kKeys) {
    try {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it == exif.end()) continue;
      const std::string value = it->toString();
      if (auto date = _format_exif_date(value)) return date;
    } catch (...) {
      // A value that cannot be read moves on to the next tag.
    }
  }
  return std::nullopt;
}

}  // namespace sorvel::app
