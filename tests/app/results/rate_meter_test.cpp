// The scan bar's read rate and time left: smoothed, and silent while it would be a guess.
#include "app/results/rate_meter.hpp"

#include <gtest/gtest.h>

namespace sorvel::app {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t MB = 1000 * 1000;

TEST(RateMeter, SaysNothingUntilMeaningfulThenARateThatABurstDoesNotSwing) {
  RateMeter m;
  const auto t0 = RateMeter::Clock::time_point{} + 1h;
  const std::uint64_t total = 100'000 * MB;
  // 100 MB/s, reported every 100 ms as the window drains.
  std::uint64_t done = 0;
  auto at = t0;
  const auto run = [&](double mb_per_s, std::chrono::milliseconds for_) {
    for (auto spent = 0ms; spent < for_; spent += 100ms) {
      done += static_cast<std::uint64_t>(mb_per_s * MB / 10);
      at += 100ms;
      m.add(done, at);
    }
  };
  m.add(0, t0);
  run(100, 2s);
  EXPECT_EQ(m.text(done, total), std::nullopt) << "too early";
  run(100, 6s);
  ASSERT_TRUE(m.rate());
  EXPECT_NEAR(*m.rate(), 100.0 * MB, 1.0 * MB);
  // One second of page cache at ten times the rate moves the figure, but not to it.
  run(1000, 1s);
  EXPECT_LT(*m.rate(), 400.0 * MB);
  run(100, 20s);
  EXPECT_NEAR(*m.rate(), 100.0 * MB, 5.0 * MB);
  const auto text = m.text(done, total);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("/s · about "), std::string::npos) << *text;
  // A new phase starts silent again.
  m.restart();
  EXPECT_EQ(m.text(done, total), std::nullopt);
  // Nothing moved: no rate to speak of, never a division by it.
  RateMeter still;
  still.add(5, t0);
  still.add(5, t0 + 10s);
  EXPECT_EQ(still.text(5, total), std::nullopt);
}

TEST(RateMeter, TimeLeftInWords) {
  const std::pair<double, const char*> cases[] = {
      {0, "less than a minute left"},
      {59, "less than a minute left"},
      {60, "about 1 min left"},
      {185, "about 3 min left"},
      {89 * 60 + 10, "about 89 min left"},
      {125 * 60, "about 2 h 5 min left"},
      {26 * 3600, "about 26 h 0 min left"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(time_left_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace sorvel::app
