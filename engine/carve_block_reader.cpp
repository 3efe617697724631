/*
 * Page buffers circulate between a reading thread and one consumer. run() takes a buffer from
 * free_, fills it from the device and queues it in filled_; next() moves the front piece into
 * current_ and gives its buffer back on the following call. The fixed number of buffers thus
 * bounds how far reading gets ahead, and mu_ guards both queues and the end flags.
 */
#include "engine/carve_block_reader.hpp"

#include <algorithm>

namespace sorvel {
namespace {

std::uint64_t round_down(std::uint64_t v, std::uint64_t unit) { return v - v % unit; }
std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) {
  const std::uint64_t r = v % unit;
  return r == 0 ? v : v + (unit - r);
}

// Larger blocks change nothing but the pace of progress reports.
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 40;

}  // namespace

BlockReader::BlockReader(RawDevice& dev, std::uint64_t block_size, std::uint64_t start, std::uint64_t end,
                         std::uint64_t piece_size, std::size_t ahead)
    : dev_(dev), block_size_(block_size), start_(start), end_(end), piece_size_(piece_size) {
  // `ahead` buffers queued plus the one the consumer holds.
  free_.resize(std::max<std::size_t>(ahead, 1) + 1);
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

BlockReader::~BlockReader() {
  // A stop is noticed only between pieces, so the join can last as long as one device read.
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BlockReader::run(const std::stop_token& stop) {
  try {
    const std::uint64_t ss = dev_.sector_size();
    // Clamped so that rounding up to a sector can never wrap to 0 and stall the loop.
    const std::uint64_t bs = round_up(std::clamp<std::uint64_t>(block_size_, 1, kMaxBlock), ss);
    std::uint64_t pos = round_down(start_, ss);
    const std::uint64_t piece = round_up(std::clamp<std::uint64_t>(piece_size_, 1, kMaxBlock), ss);
    while (pos < end_) {
      // With 512-byte sectors, start 1000 and end 1600, pos is 512 and a large enough block covers
      // 1536 bytes, up to 2048.
      const std::uint64_t block_len = round_up(std::min(bs, end_ - pos), ss);
      for (std::uint64_t at = pos; at < pos + block_len;) {
        PageBuffer buf;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, stop, [this] { return !free_.empty(); });
          if (stop.stop_requested()) return;
          buf = std::move(free_.back());
          free_.pop_back();
        }
        buf.resize(std::min(piece, pos + block_len - at));
        dev_._read_aligned_into(at, buf.span());
        // Taken before buf is moved into the queue, since the loop still needs it afterwards.
        const std::uint64_t len = buf.size();
        {
          std::lock_guard lock(mu_);
          filled_.push_back(Block{at, std::move(buf), pos, block_len, at == pos, at + len == pos + block_len});
        }
        cv_.notify_all();
        at += len;
      }
      pos += block_len;
    }
  } catch (...) {
    std::lock_guard lock(mu_);
    // Kept for next() to rethrow on the consumer's thread; an exception leaving this one would
    // terminate the program.
    error_ = std::current_exception();
  }
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

const BlockReader::Block* BlockReader::next() {
  std::unique_lock lock(mu_);
  if (holding_) {
    free_.push_back(std::move(current_.data));
    holding_ = false;
    cv_.notify_all();
  }
  cv_.wait(lock, [this] { return !filled_.empty() || done_; });
  if (!filled_.empty()) {
    current_ = std::move(filled_.front());
    filled_.pop_front();
    holding_ = true;
    return &current_;
  }
  // Reached only once filled_ is empty, so pieces read before a failure are still delivered first.
  if (error_) std::rethrow_exception(error_);
  return nullptr;
}

}  // namespace sorvel
