// A found file's bytes read through its runs, as its pictures are made.
#include "app/results/runs_read.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace sorvel::app {
namespace {

TEST(RunsRead, EachByteComesFromTheRunThatHoldsItAndNothingPastTheFile) {
  std::vector<std::uint8_t> medium(1000);
  std::iota(medium.begin(), medium.end(), 0);
  std::size_t reads = 0;
  const MediumRead read = [&](std::uint64_t off, std::uint64_t len) {
    ++reads;
    const auto end = std::min<std::uint64_t>(medium.size(), off + len);
    return std::vector<std::uint8_t>(medium.begin() + static_cast<long>(off), medium.begin() + static_cast<long>(end));
  };
  // A file of 25 bytes in three pieces, another file's bytes between them.
  const std::vector<Extent> runs = {{100, 10}, {300, 10}, {50, 5}};
  const auto bytes = [&](std::initializer_list<std::pair<int, int>> spans) {
    std::vector<std::uint8_t> out;
    for (auto [from, n] : spans)
      for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(from + i));
    return out;
  };
  EXPECT_EQ(read_runs(read, runs, 25, 0, 25), bytes({{100, 10}, {300, 10}, {50, 5}}));
  EXPECT_EQ(read_runs(read, runs, 25, 8, 5), bytes({{108, 2}, {300, 3}}));
  EXPECT_EQ(read_runs(read, runs, 25, 20, 100), bytes({{50, 5}})) << "cut at the file's end";
  EXPECT_TRUE(read_runs(read, runs, 25, 25, 10).empty());
  // A size shorter than the runs: the file ends first.
  EXPECT_EQ(read_runs(read, runs, 12, 0, 100), bytes({{100, 10}, {300, 2}}));
  // A run the medium ends inside: what came, and no read after it.
  reads = 0;
  EXPECT_EQ(read_runs(read, {{995, 10}, {0, 10}}, 20, 0, 20), bytes({{995, 5}}));
  EXPECT_EQ(reads, 1u);
  // A record without extents is its one run.
  EXPECT_EQ(runs_of(Recovered{"a.jpg", "jpg", "jpg", 40, 7, {}}), (std::vector<Extent>{{40, 7}}));
}

}  // namespace
}  // namespace sorvel::app
