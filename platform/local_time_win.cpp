#include "platform/local_time.hpp"

#include <windows.h>

namespace sorvel::platform {

std::optional<CivilTime> local_time(std::int64_t unix_seconds) noexcept {
  // FILETIME counts 100 ns since 1601-01-01 UTC; the system converts it with the rules its
  // time zone had on that date, as Explorer shows file times.
  constexpr std::int64_t kSeconds1601To1970 = 11644473600;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  if (unix_seconds < -kSeconds1601To1970 || unix_seconds > (INT64_MAX / kTicksPerSecond) - kSeconds1601To1970)
    return std::nullopt;
  const auto ticks = static_cast<std::uint64_t>((unix_seconds + kSeconds1601To1970) * kTicksPerSecond);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return std::nullopt;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  return CivilTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace sorvel::platform
