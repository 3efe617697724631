#include "cli/batched_lines.hpp"

#include <iostream>

namespace sorvel::cli {
namespace {

// Past this much a batch goes out whatever the time: memory stays small and a pipe's
// reader is kept busy.
constexpr std::size_t kMaxBatch = 64 * 1024;

}  // namespace

BatchedLines::BatchedLines(std::chrono::milliseconds every) : every_(every) {}

BatchedLines::~BatchedLines() {
  try {
    flush();
  } catch (...) {
  }
}

void BatchedLines::add(std::string_view line) {
  if (pending_.empty()) first_pending_ = std::chrono::steady_clock::now();
  pending_.append(line).push_back('\n');
  if (!written_ || pending_.size() >= kMaxBatch) {
    flush();
    return;
  }
  flush_if_due();
}

void BatchedLines::flush_if_due() {
  if (!pending_.empty() && std::chrono::steady_clock::now() - first_pending_ >= every_) flush();
}

void BatchedLines::flush() {
  if (!pending_.empty()) {
    std::cout.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  std::cout.flush();
  written_ = true;
}

}  // namespace sorvel::cli
