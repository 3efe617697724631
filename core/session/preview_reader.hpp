#pragma once
// The session's second reader, only for thumbnails: one handle on the source, opened at
// the first read, shared by the preview workers, every read under its lock (`dev_lock`).
// The engines keep their own reader, so a picture never moves the scan's stream. Since
// pictures are made on demand, the handle is let go when none has been asked for a while
// (so a card can be taken out safely once its scan is over) and opened again when one is.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/reader.hpp"

namespace sorvel::core {

class PreviewReader {
 public:
  explicit PreviewReader(std::string path) : path_(std::move(path)) {}

  // `length` bytes at `offset`, fewer at the end of the medium; none when the source
  // cannot be opened (tried once) or the read fails. Safe from several threads.
  [[nodiscard]] std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t length);
  // Bytes handed out so far.
  [[nodiscard]] std::uint64_t bytes_served() const { return served_.load(); }
  // Whether the handle is open now.
  [[nodiscard]] bool is_open();
  // Closes the handle when no read has come for `quiet`; the next read opens it again.
  void release_if_idle(std::chrono::milliseconds quiet);

 private:
  const std::string path_;
  std::mutex dev_lock_;
  std::optional<RawDevice> dev_;
  bool tried_ = false;  // an open that failed is not tried again
  std::chrono::steady_clock::time_point last_read_;
  std::atomic<std::uint64_t> served_{0};
};

}  // namespace sorvel::core
