#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/file_time.hpp"

namespace sorvel::platform {

bool set_file_time(const std::string& path, const LocalTime& when) noexcept {
  std::tm tm{};
  tm.tm_year = when.year - 1900;
  tm.tm_mon = when.month - 1;
  tm.tm_mday = when.day;
  tm.tm_hour = when.hour;
  tm.tm_min = when.minute;
  tm.tm_sec = when.second;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  const timespec times[2] = {{t, 0}, {t, 0}};
  // The link itself, never what it points to: the file was just made by us.
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace sorvel::platform
