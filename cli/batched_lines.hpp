#pragma once
// Lines for stdout gathered and written in batches: a listing of a hundred thousand files
// spent most of its time in a write call per line. A batch goes out at the latest
// `every` after its first line, at once for the very first line (a watcher sees the
// listing begin), when it grows large, and when the object ends (a normal exit, an
// interrupt, an error thrown through it), so that a kill loses at most the last moment.

#include <chrono>
#include <string>
#include <string_view>

namespace sorvel::cli {

class BatchedLines {
 public:
  explicit BatchedLines(std::chrono::milliseconds every = std::chrono::milliseconds(50));
  ~BatchedLines();
  BatchedLines(const BatchedLines&) = delete;
  BatchedLines& operator=(const BatchedLines&) = delete;

  // Adds `line` and a newline; writes the batch when it is due.
  void add(std::string_view line);
  // Writes the batch when it has waited `every`; for the moments between lines (the
  // scan's progress and cancel checks).
  void flush_if_due();
  // Writes what is gathered and flushes stdout.
  void flush();

 private:
  std::chrono::milliseconds every_;
  std::string pending_;
  std::chrono::steady_clock::time_point first_pending_{};
  bool written_ = false;
};

}  // namespace sorvel::cli
