#pragma once
// Sector arithmetic: every read of a medium starts and ends on a sector boundary.

#include <cstdint>

namespace sorvel {

[[nodiscard]] constexpr std::uint64_t round_down(std::uint64_t v, std::uint64_t unit) { return v - v % unit; }

[[nodiscard]] constexpr std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) {
  const std::uint64_t r = v % unit;
  return r == 0 ? v : v + (unit - r);
}

}  // namespace sorvel
