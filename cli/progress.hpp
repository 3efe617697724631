#pragma once
// Live progress on stderr and Ctrl-C as a cancel request, for the long-running commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sorvel::cli {

// Makes the first Ctrl-C (SIGINT) set a flag instead of ending the process; a second one
// ends it as usual, as do SIGTERM, SIGHUP and SIGPIPE, but only after removing every
// unfinished output file. Call once, before the work starts.
void install_interrupt_flag();
// True once Ctrl-C has been pressed; fits a CancelFn as [] { return interrupted(); }.
bool interrupted();
// Whether `f` is a terminal, where a live line may be drawn.
bool is_terminal(std::FILE* f);
// The exit status of a command stopped by Ctrl-C.
inline constexpr int kInterruptedExit = 130;

// A one-line bar on stderr: percent, bytes done, files found, MB/s, time left. It draws
// only when stderr is a terminal, at most ten times a second. Feed it a ProgressFn's
// arguments; totals of kUnknownSize and above stand for an unknown size and show no percent.
class ProgressBar {
 public:
  ProgressBar();  // enabled when stderr is a terminal
  explicit ProgressBar(bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  [[nodiscard]] bool enabled() const { return enabled_; }
  void update(std::uint64_t done, std::uint64_t total, std::uint64_t found);
  // Wipes the bar so other output can be written on a clean line; the next update redraws it.
  void clear();

 private:
  void draw();

  bool enabled_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::uint64_t done_ = 0, total_ = 0, found_ = 0;
  std::size_t drawn_width_ = 0;
};

}  // namespace sorvel::cli
