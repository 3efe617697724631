/*
 * Handles ending signals and draws a one-line progress bar on stderr. The first Ctrl-C only sets a
 * flag, which commands poll through interrupted(); a second one, or another ending signal, removes
 * unfinished outputs and ends the process. ProgressBar remembers the width it last drew, which
 * tells clear() how much to blank, draw() how much to pad and the destructor whether a line is
 * still open.
 */
#include "cli/progress.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "engine/io/reader.hpp"
#include "platform/output_file.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sorvel::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// Ends the process as the signal would, but never with an unfinished output left behind.
extern "C" void on_ending_signal(int sig) {
  sorvel::platform::remove_unfinished_outputs();
  // The default has to be back before the raise, or the signal would lead here again instead of
  // ending the process with its usual status.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void on_interrupt(int) {
  g_interrupted.store(true);
  // A second Ctrl-C ends the process: the user may not want to wait for the next check.
  std::signal(SIGINT, on_ending_signal);
}

// A signal the parent chose to ignore (nohup's SIGHUP) stays ignored.
void on_ending(int sig) {
  // std::signal returns the handler it replaced, so the only way to learn of SIG_IGN is to install
  // ours first and then put the old one back.
  if (std::signal(sig, on_ending_signal) == SIG_IGN) std::signal(sig, SIG_IGN);
}

// Divides by 1024 until the number is below it or TiB is reached: 500 gives "500 B", 1536 gives
// "1.5 KiB", and anything larger than 1024 TiB stays in TiB.
std::string bytes_text(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) n /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return buf;
}

std::string clock_text(double seconds) {
  // Adding 0.5 rounds to the nearest second: 3725.4 becomes 3725 and prints as 1:02:05.
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buf;
}
}  // namespace

void install_interrupt_flag() {
  std::signal(SIGINT, on_interrupt);
  on_ending(SIGTERM);
#ifdef SIGHUP
  on_ending(SIGHUP);
  on_ending(SIGPIPE);
#endif
}

bool interrupted() { return g_interrupted.load(); }

bool is_terminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

ProgressBar::ProgressBar() : ProgressBar(is_terminal(stderr)) {}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled), started_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  // A bar that clear() has wiped has width 0 and leaves no trace; one still showing is redrawn
  // with the last figures and its row ended.
  if (enabled_ && drawn_width_ > 0) {
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total, std::uint64_t found) {
  done_ = done, total_ = total, found_ = found;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // At most one draw per 100 ms, except for the first, the one after a clear(), and those where
  // `done` has reached `total`, so the final state is shown.
  if (drawn_width_ > 0 && now - last_draw_ < std::chrono::milliseconds(100) && done < total) return;
  last_draw_ = now;
  draw();
}

void ProgressBar::clear() {
  if (!enabled_ || drawn_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
  std::fflush(stderr);
  drawn_width_ = 0;
}

void ProgressBar::draw() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The mean since the bar was made, not the speed of the moment; the time left is worked out from
  // it.
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  // Built by appending only: GCC 12 at -O3 warns falsely (-Wrestrict) on chains of +.
  std::string line;
  line.reserve(128);
  const bool known = total_ > 0 && total_ < kUnknownSize;
  if (known) {
    // The cap keeps `filled` at 24 or less, without which 24 - filled would wrap around when more
    // is read than `total`. 50 of 200 gives 0.25, so 6 marks, 18 dots and 25.0%.
    const double frac = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
    const auto filled = static_cast<std::size_t>(frac * 24);
    line.push_back('[');
    line.append(filled, '#');
    line.append(24 - filled, '.');
    char pct[16];
    std::snprintf(pct, sizeof pct, "] %5.1f%%", frac * 100);
    line.append(pct);
  } else {
    // The medium's size is unknown: no fraction to show, only that there is none.
    line.append("[   size unknown   ]     ?%");
  }
  line.append("  ");
  line.append(bytes_text(static_cast<double>(done_)));
  line.append(" read  ");
  line.append(std::to_string(found_));
  line.append(" found");
  char speed[32];
  std::snprintf(speed, sizeof speed, "  %.1f MB/s", rate / 1e6);
  line.append(speed);
  // The test of done_ against total_ also keeps the unsigned subtraction below from wrapping.
  if (known && rate > 0 && done_ < total_) {
    line.append("  ");
    line.append(clock_text(static_cast<double>(total_ - done_) / rate));
    line.append(" left");
  }
  const std::size_t width = line.size();
  // A shorter line is padded to cover the old one's tail: 66 characters after 70 get 4 spaces. The
  // width stored below leaves the padding out, as those cells are blank by then.
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_width_ = width;
}

}  // namespace sorvel::cli
