/*
 * Turns an NTFS time into local date text by integer arithmetic: UTC seconds from 1970, plus a
 * local offset, split into calendar fields. The offset comes from a small table indexed by quarter
 * hour, and the system is asked only when the slot holds another quarter.
 */
#include "engine/fsscan/ntfs_time_internal.hpp"

#include "engine/fsscan/walk_internal.hpp"
#include "platform/local_time.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSeconds1601To1970 = 11644473600;
// 0001-01-01 (proleptic Gregorian) is day -719162 before 1970-01-01; years 1601 to 9999 are
// the ones shown.
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59

// Days since 1970-01-01 of a civil date, and back (the proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so a leap day falls at the end: 1970-01-01 counts as year 1969, day
  // 306.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

platform::CivilTime civil_from_seconds(std::int64_t s) {
  // Rounds down, not towards zero: second -1 is day -1 at 23:59:59.
  const std::int64_t days = (s >= 0 ? s : s - 86399) / 86400;
  const std::int64_t secs = s - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing; otherwise day 1460, the 29 February ending year 3,
  // would give year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return {static_cast<int>(y),
          m,
          d,
          static_cast<unsigned>(secs / 3600),
          static_cast<unsigned>(secs % 3600 / 60),
          static_cast<unsigned>(secs % 60)};
}

std::int64_t seconds_of(const platform::CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

std::optional<std::string> LocalDates::text(std::uint64_t filetime) {
  if (filetime == 0) return std::nullopt;
  // Dividing while unsigned makes any 64-bit input fit the signed type.
  const std::int64_t utc = static_cast<std::int64_t>(filetime / kTicksPerSecond) - kSeconds1601To1970;
  if (utc > kLastSecond) return std::nullopt;
  const std::int64_t quarter = (utc >= 0 ? utc : utc - 899) / 900;
  // Negative quarters wrap cleanly because 1024 divides 2^64: -1 takes slot 1023.
  Slot& slot = slots_[static_cast<std::uint64_t>(quarter) % kSlots];
  if (slot.quarter != quarter) {
    const auto local = platform::local_time(utc);
    // A failed conversion leaves the slot's earlier entry valid.
    if (!local) return std::nullopt;
    slot.quarter = quarter;
    // Local fields read as if UTC: two hours ahead gives 7200.
    slot.offset = seconds_of(*local) - utc;
  }
  const platform::CivilTime t = civil_from_seconds(utc + slot.offset);
  // Checked after the offset, which can move early 1601 into 1600.
  if (t.year < 1601 || t.year > 9999) return std::nullopt;
  return date_text(static_cast<unsigned>(t.year), t.month, t.day, t.hour, t.minute);
}

}  // namespace sorvel::fsscan_detail
