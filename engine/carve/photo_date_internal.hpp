#pragma once
// A carved photo's own date, from its EXIF: in a JPEG the APP1 "Exif" segment among the
// application segments after its start, in a TIFF or a camera's raw file (CR2, NEF, DNG,
// ARW, ...) the first directory. DateTimeOriginal, then DateTimeDigitized, then the first
// directory's DateTime: the first that holds a date.

#include <optional>
#include <string>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {

// "YYYY-MM-DD HH:MM" (the time left out where the tag gives none); absent when the file
// has no EXIF, no date tag, or none that is a real date. Reads at most 64 KiB of
// segment and a few directory entries, through `src`.
[[nodiscard]] std::optional<std::string> _photo_date(EndSource& src);

// An EXIF date text "YYYY:MM:DD HH:MM:SS" (NULs and white space around it, seconds and
// what follows ignored) as "YYYY-MM-DD HH:MM"; absent when it is no such date.
[[nodiscard]] std::optional<std::string> _exif_date_text(std::string_view raw);

}  // namespace sorvel
