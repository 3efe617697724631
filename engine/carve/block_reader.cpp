#include "engine/carve/block_reader_internal.hpp"

#include <algorithm>
#include <system_error>

#include "engine/fsscan/dir_sectors_internal.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader_internal.hpp"

namespace sorvel {
namespace {

// Larger blocks change nothing but the pace of progress reports.
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 40;
// Buffers per worker: the one being read and the ones waiting for the consumer.
constexpr std::size_t kBuffersPerWorker = 3;

std::size_t default_threads() {
  // Reading and searching a piece takes a core several times as long as the OS takes to
  // copy it out of the page cache: three workers keep up with a fast disk, five with
  // the cache itself where cores allow (carve_bench), and the consumer stays free.
  const unsigned hw = std::thread::hardware_concurrency();
  return hw >= 8 ? 5 : hw >= 4 ? 3 : 1;
}

}  // namespace

BlockReader::BlockReader(RawDevice& dev, const std::vector<Bytes>& patterns, const BlockReaderOptions& opts)
    : dev_(dev),
      ss_(dev.sector_size() ? dev.sector_size() : 1),
      // Clamped so that rounding up to a sector can never wrap to 0 and stall the loop.
      bs_(round_up(std::clamp<std::uint64_t>(opts.block_size, 1, kMaxBlock), ss_)),
      piece_(std::min(bs_, round_up(std::clamp<std::uint64_t>(opts.piece_size, 1, kPieceSize), ss_))),
      first_(round_down(opts.start, ss_)),
      end_(opts.end),
      per_block_(div_ceil(bs_, piece_)),
      stop_at_empty_(opts.stop_at_empty),
      find_dirs_(opts.find_dirs),
      passed_by_(opts.passed_by),
      patterns_(patterns),
      kind_(opts.kind),
      next_(0) {
  std::size_t threads = opts.threads;
  if (threads == 0) threads = default_threads();
  for (std::size_t t = 1; t < threads; ++t) {
    auto other = reopen(dev);
    if (!other) break;
    extra_.push_back(std::move(other));
  }
  workers_ = extra_.size() + 1;
  free_.resize(workers_);
  for (auto& pool : free_) pool.resize(kBuffersPerWorker);
  threads_.reserve(workers_);
  threads_.emplace_back([this, &dev](std::stop_token st) { run(0, dev, st); });
  for (std::size_t t = 0; t < extra_.size(); ++t)
    threads_.emplace_back([this, t](std::stop_token st) { run(t + 1, *extra_[t], st); });
}

BlockReader::~BlockReader() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  for (const auto& other : extra_) dev_.absorb_read_stats(*other);
}

std::unique_ptr<RawDevice> BlockReader::reopen(RawDevice& dev) {
  try {
    auto other = std::make_unique<RawDevice>(dev.path(), dev.sector_size());
    const auto size = dev.size_or_unknown();
    if (!size || other->size_or_unknown() != size) return nullptr;
    const std::int64_t probe = static_cast<std::int64_t>(std::min<std::uint64_t>(*size, 4096));
    if (other->read(0, probe) != dev.read(0, probe)) return nullptr;
    return other;
  } catch (const std::system_error&) {
    return nullptr;  // cannot open twice: one reader does it all
  }
}

std::optional<BlockReader::Piece> BlockReader::piece_at(std::uint64_t k) const {
  if (first_ >= end_) return std::nullopt;
  const std::uint64_t b = k / per_block_, j = k % per_block_;
  if (b >= div_ceil(end_ - first_, bs_)) return std::nullopt;
  const std::uint64_t block_off = first_ + b * bs_;
  const std::uint64_t block_len = round_up(std::min(bs_, end_ - block_off), ss_);
  const std::uint64_t at = block_off + j * piece_;
  if (at >= block_off + block_len) return std::nullopt;
  const std::uint64_t len = std::min(piece_, block_off + block_len - at);
  return Piece{at, len, block_off, block_len, j == 0, at + len == block_off + block_len};
}

void BlockReader::run(std::size_t worker, RawDevice& dev, const std::stop_token& stop) {
  const std::size_t workers = workers_;
  std::unique_ptr<HeaderMatcher> matcher;
  std::vector<HeaderMatch> found;  // the matcher's answer, reused from piece to piece
  // The worker that reads the caller's own handle shares it with the caller's reads.
  std::unique_lock<std::mutex> shared(dev_mu_, std::defer_lock);
  for (std::uint64_t k = worker;; k += workers) {
    Slot slot;
    slot.worker = worker;
    try {
      if (!matcher && !patterns_.empty()) matcher = make_literal_matcher(patterns_, kind_);
      const auto p = piece_at(k);
      if (!p) {
        slot.end = true;
      } else {
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return stopping_ || !free_[worker].empty(); });
          if (stopping_ || stop.stop_requested()) return;
          slot.block.data = std::move(free_[worker].back());
          free_[worker].pop_back();
        }
        Block& b = slot.block;
        b.offset = p->offset;
        b.block_offset = p->block_offset;
        b.block_length = p->block_length;
        b.first = p->first;
        b.last = p->last;
        b.data.resize(static_cast<std::size_t>(p->length));
        if (&dev == &dev_) shared.lock();
        const std::uint64_t bad_before = dev.bad_sectors();
        b.got = _read_aligned_into(dev, p->offset, b.data.span());
        if (dev.bad_sectors() != bad_before)
          for (std::uint64_t at = p->offset; at < p->offset + p->length; at += ss_)
            if (dev.unreadable_at(at)) b.unreadable.push_back(at / ss_);
        if (shared.owns_lock()) shared.unlock();
        // Right after the read, while the bytes the read wrote are still in this
        // thread's cache: one line of every sector.
        if (find_dirs_) fsscan_detail::find_dir_sectors(b.data.span(), b.offset, b.dir_sectors);
        if (matcher) {
          found.clear();
          matcher->find(ByteView(b.data.span()), found);
          b.matches.reserve(found.size());
          for (const HeaderMatch& m : found)
            if (!passed_by_ || !passed_by_(b.data.span(), m.pos, m.row))
              b.matches.push_back({static_cast<std::uint32_t>(m.pos), static_cast<std::uint32_t>(m.row)});
        }
      }
    } catch (...) {
      if (shared.owns_lock()) shared.unlock();
      slot.error = std::current_exception();
    }
    const bool stop_here = slot.end || slot.error;
    {
      std::lock_guard lock(mu_);
      ready_.emplace(k, std::move(slot));
    }
    cv_.notify_all();
    if (stop_here) return;
  }
}

const BlockReader::Block* BlockReader::next() {
  std::unique_lock lock(mu_);
  if (holding_) {
    current_.block.matches.clear();
    current_.block.unreadable.clear();
    current_.block.dir_sectors.clear();
    free_[current_.worker].push_back(std::move(current_.block.data));
    holding_ = false;
    cv_.notify_all();
  }
  cv_.wait(lock, [this] { return ready_.count(next_) != 0; });
  auto it = ready_.find(next_);
  Slot slot = std::move(it->second);
  ready_.erase(it);
  if (slot.error) std::rethrow_exception(slot.error);
  if (!slot.end && stop_at_empty_ && slot.block.got == 0) {
    free_[slot.worker].push_back(std::move(slot.block.data));
    cv_.notify_all();
    slot.end = true;
  }
  if (slot.end) {
    // Stays at this number: every later call answers the same.
    ready_.emplace(next_, Slot{{}, nullptr, true, slot.worker});
    return nullptr;
  }
  ++next_;
  current_ = std::move(slot);
  holding_ = true;
  return &current_.block;
}

}  // namespace sorvel
