#include "platform/local_time.hpp"

#include <time.h>

namespace sorvel::platform {

std::optional<CivilTime> local_time(std::int64_t unix_seconds) noexcept {
  // localtime_r does not look at TZ again by itself once it has read it.
  ::tzset();
  const auto t = static_cast<time_t>(unix_seconds);
  if (static_cast<std::int64_t>(t) != unix_seconds) return std::nullopt;
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return CivilTime{tm.tm_year + 1900,
                   static_cast<unsigned>(tm.tm_mon + 1),
                   static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>(tm.tm_hour),
                   static_cast<unsigned>(tm.tm_min),
                   static_cast<unsigned>(tm.tm_sec)};
}

}  // namespace sorvel::platform
