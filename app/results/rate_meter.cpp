/*
 * Turns running byte counts into a smoothed rate and a line of text. Each report far enough from
 * the last one measured gives a rate for that interval, which is blended into the average; the
 * first report is kept as well, to tell when enough time and bytes lie behind the figure.
 */
#include "app/results/rate_meter.hpp"

#include <cmath>

#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

// Reports closer together than this only add to the next interval.
constexpr std::chrono::milliseconds kMinInterval{250};

}  // namespace

void RateMeter::restart() { *this = RateMeter{}; }

void RateMeter::add(std::uint64_t done, Clock::time_point at) {
  if (!first_at_) {
    first_at_ = last_at_ = at;
    first_done_ = last_done_ = done;
    return;
  }
  if (done < last_done_) {  // a new count (another engine): start over from here
    // Clears `first_at_`, so the call below takes the first branch and goes no deeper.
    restart();
    add(done, at);
    return;
  }
  const auto dt = at - *last_at_;
  if (dt < kMinInterval) return;
  const double seconds = std::chrono::duration<double>(dt).count();
  const double now = static_cast<double>(done - last_done_) / seconds;
  // Weighted by the time each report covers, fading over SMOOTHING.
  const double keep = std::exp(-seconds / std::chrono::duration<double>(SMOOTHING).count());
  // The first interval sets the rate outright. After that, one second keeps exp(-1/5), about 0.82,
  // of the old value: 100 followed by 200 gives about 118.
  rate_ = have_rate_ ? keep * rate_ + (1 - keep) * now : now;
  have_rate_ = true;
  last_at_ = at;
  last_done_ = done;
}

std::optional<double> RateMeter::rate() const {
  if (!have_rate_ || !first_at_ || *last_at_ - *first_at_ < WARM_UP || last_done_ - first_done_ < MIN_BYTES)
    return std::nullopt;
  return rate_;
}

std::optional<std::string> RateMeter::text(std::uint64_t done, std::uint64_t total) const {
  const std::optional<double> r = rate();
  // Guards the sums below: a zero rate would be divided by, and `total - done` is unsigned and
  // would wrap.
  if (!r || *r <= 0 || total == 0 || done > total) return std::nullopt;
  std::string out = platform::human_size(static_cast<std::int64_t>(*r)) + "/s";
  out += " · " + time_left_text(static_cast<double>(total - done) / *r);
  return out;
}

std::string time_left_text(double seconds) {
  if (seconds < 60) return "less than a minute left";
  const auto minutes = static_cast<long long>(std::lround(seconds / 60));
  // Tested after rounding: 89.6 minutes become 90 and read "about 1 h 30 min left".
  if (minutes < 90) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

}  // namespace sorvel::app
