#pragma once
// A saved file's times, set to those its directory entry recorded on the medium. Best
// effort: a file whose times cannot be set keeps the time of its saving.

#include <cstdint>
#include <string>

namespace sorvel::platform {

// A moment given in the local time of this machine, as FAT records it: the fields of a
// calendar date and clock time.
struct LocalTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Sets the last-write time of the file at `path` (UTF-8) and, on Windows, its creation
// time too (the entry's is the best the medium tells). False when the moment cannot be
// told or the system refuses.
bool set_file_time(const std::string& path, const LocalTime& when) noexcept;

}  // namespace sorvel::platform
