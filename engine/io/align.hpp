#pragma once
// Whole-unit arithmetic: every read of a medium starts and ends on a sector boundary, a
// file takes whole clusters, a grid whole rows.

#include <cstdint>

namespace sorvel {

[[nodiscard]] constexpr std::uint64_t round_down(std::uint64_t v, std::uint64_t unit) { return v - v % unit; }

[[nodiscard]] constexpr std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) {
  const std::uint64_t r = v % unit;
  return r == 0 ? v : v + (unit - r);
}

// How many units hold `v`: v / unit rounded up, without the overflow of (v + unit - 1).
[[nodiscard]] constexpr std::uint64_t div_ceil(std::uint64_t v, std::uint64_t unit) {
  return v / unit + (v % unit != 0 ? 1 : 0);
}

}  // namespace sorvel
