#pragma once
// NTFS times (100 ns since 1601-01-01 UTC) as date text in the local time of the machine,
// as Windows shows them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::fsscan_detail {

class LocalDates {
 public:
  // "YYYY-MM-DD HH:MM" of `filetime` in local time; absent for 0 and for a moment
  // outside the years 1601 to 9999 or one the system cannot convert.
  [[nodiscard]] std::optional<std::string> text(std::uint64_t filetime);

 private:
  // The local offset is looked up once per quarter hour of UTC (time zones change their
  // offsets on such boundaries): the files of one copy share a handful of them, and the
  // system's conversion costs far more than the arithmetic.
  static constexpr std::size_t kSlots = 1024;
  struct Slot {
    std::int64_t quarter = INT64_MIN;
    std::int64_t offset = 0;  // seconds added to UTC
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace sorvel::fsscan_detail
