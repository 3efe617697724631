#pragma once
// The read rate of a scan and the time left at that rate, for the scan bar: smoothed
// over the last seconds (a burst from the page cache or a slow patch of the card does
// not swing it) and given only once it means something.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::app {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the average looks back, roughly.
  static constexpr std::chrono::seconds SMOOTHING{5};
  // Nothing is said before this long, nor before MIN_BYTES were read.
  static constexpr std::chrono::seconds WARM_UP{3};
  static constexpr std::uint64_t MIN_BYTES = 16 * 1024 * 1024;

  // A new phase: what was measured before counts no more.
  void restart();
  // `done` bytes read by `at`.
  void add(std::uint64_t done, Clock::time_point at);
  // "312.0 MB/s · about 3 min left" at `done` of `total`; absent while it would be a guess.
  [[nodiscard]] std::optional<std::string> text(std::uint64_t done, std::uint64_t total) const;
  // Bytes a second, once known.
  [[nodiscard]] std::optional<double> rate() const;

 private:
  std::optional<Clock::time_point> first_at_, last_at_;
  std::uint64_t first_done_ = 0, last_done_ = 0;
  double rate_ = 0;  // smoothed, bytes a second
  bool have_rate_ = false;
};

// "less than a minute left", "about 3 min left", "about 2 h 5 min left".
[[nodiscard]] std::string time_left_text(double seconds);

}  // namespace sorvel::app
