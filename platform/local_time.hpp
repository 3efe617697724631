#pragma once
// A moment shown as the people at the machine read it: the civil date and time in the
// system's time zone, with the daylight-saving rules that zone had on that date.

#include <cstdint>
#include <optional>

namespace sorvel::platform {

struct CivilTime {
  int year = 0;
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// The local civil time of `unix_seconds` (seconds since 1970-01-01 00:00 UTC); absent
// when the system cannot convert it (a year it does not handle). The time zone is read
// again on every call, so a change of it (TZ on Linux) shows at once.
[[nodiscard]] std::optional<CivilTime> local_time(std::int64_t unix_seconds) noexcept;

}  // namespace sorvel::platform
