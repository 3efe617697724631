#pragma once
// Photo dates from EXIF: DateTimeOriginal, then DateTimeDigitized, then DateTime.

#include <optional>
#include <string>

namespace Exiv2 {
class ExifData;
}

namespace sorvel::app {

[[nodiscard]] std::optional<std::string> _read_photo_date(const Exiv2::ExifData& exif);

}  // namespace sorvel::app
