#pragma once
// Runs a program directly (no shell in between) and captures its output.

#include <chrono>
#include <string>
#include <vector>

namespace sorvel::platform {

struct ProcessResult {
  int exit_code = 0;
  std::string out;  // standard output, as the child wrote it
  std::string err;  // standard error, as the child wrote it
};

// Starts argv[0] (looked up on PATH) with the other elements as its arguments, each
// passed whole, and waits for it. Throws std::system_error when the program cannot be
// started, and std::system_error(errc::timed_out) after ending a child that outran
// `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace sorvel::platform
