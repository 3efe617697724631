/*
 * Checks a set of sector numbers that is filled one sector or one whole set at a time and then
 * asked for its size, for single sectors and for half-open ranges.
 */
#include "engine/io/sector_ranges.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvel {
namespace {

TEST(SectorRanges, CountsEachSectorOnceHoweverItArrives) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> added;
    std::uint64_t count;
  };
  // The largest number tried is 2^64 - 2, so that the end one past it, 2^64 - 1, still fits in 64
  // bits.
  const Case cases[] = {
      {"none", {}, 0},
      {"one_twice", {7, 7}, 1},
      {"a_run_in_order", {3, 4, 5, 6}, 4},
      {"a_run_backwards", {6, 5, 4, 3}, 4},
      {"two_runs_joined_by_the_gap", {1, 2, 4, 5, 3}, 5},
      {"apart", {0, 100, 200}, 3},
      {"inside_a_run", {10, 11, 12, 11}, 3},
      {"the_last_sector_number", {~std::uint64_t{0} - 1}, 1},
  };
  for (const auto& c : cases) {
    SectorRanges r;
    for (auto s : c.added) r.add(s);
    EXPECT_EQ(r.count(), c.count) << c.name;
    for (auto s : c.added) EXPECT_TRUE(r.contains(s)) << c.name << " " << s;
  }
}

TEST(SectorRanges, AddingAnotherSetJoinsOverlappingRuns) {
  SectorRanges a, b;
  for (std::uint64_t s : {1, 2, 3, 10}) a.add(s);
  for (std::uint64_t s : {3, 4, 9, 20}) b.add(s);
  a.add(b);
  EXPECT_EQ(a.count(), 7u);  // 1-4, 9-10, 20
  EXPECT_FALSE(a.contains(5));
  EXPECT_FALSE(a.contains(8));
}

TEST(SectorRanges, TellsWhetherARangeHoldsAnyOfItsSectors) {
  SectorRanges r;
  for (std::uint64_t s : {10, 11, 12, 40}) r.add(s);
  struct Case {
    std::uint64_t first, end;
    bool any;
  };
  // The end is exclusive: {0, 10} misses sector 10 while {0, 11} holds it, and {13, 40} stops just
  // short of 40. An empty range such as {12, 12} and a reversed one such as {20, 10} hold nothing,
  // although 10, 11 and 12 are in the set.
  const Case cases[] = {
      {0, 10, false}, {0, 11, true},    {12, 13, true}, {13, 40, false}, {11, 12, true},
      {5, 100, true}, {41, 100, false}, {40, 41, true}, {12, 12, false}, {20, 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(r.any_in(c.first, c.end), c.any) << c.first << ".." << c.end;
  EXPECT_FALSE(SectorRanges().any_in(0, UINT64_MAX));
}

}  // namespace
}  // namespace sorvel
