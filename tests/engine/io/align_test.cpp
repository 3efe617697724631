#include "engine/io/align.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace sorvel {
namespace {

// Whole units at the edges: none, an exact multiple, one past it, and values so large
// that adding the unit first would wrap.
TEST(Align, DivCeilCountsTheUnitsThatHoldAValue) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::uint64_t v, unit, units;
  };
  for (const Case& c :
       {Case{0, 512, 0}, Case{512, 512, 1}, Case{513, 512, 2}, Case{7, 1, 7}, Case{kMax, 2, (kMax >> 1) + 1},
        Case{kMax - 511, 512, kMax >> 9}, Case{kMax, 512, (kMax >> 9) + 1}}) {
    EXPECT_EQ(div_ceil(c.v, c.unit), c.units) << c.v << " in units of " << c.unit;
  }
}

}  // namespace
}  // namespace sorvel
