#pragma once
// Reads the blocks of a byte range ahead of the consumer, on threads of their own, and
// searches each piece for the given literals right after reading it, while its bytes
// are still in that thread's cache. Each block is handed over in pieces of at most
// `piece_size` bytes, strictly in order, whatever thread read them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "engine/carve/matcher_internal.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/page_buffer_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {

// A match inside one piece, kept in 8 bytes: a piece holding a flood of headers holds
// one for every other byte.
struct PieceMatch {
  std::uint32_t pos;
  std::uint32_t row;
};

// The pieces a block is handed over in: at most this many bytes each.
inline constexpr std::uint64_t kLargestPiece = 1048576;

// What a BlockReader reads and how.
struct BlockReaderOptions {
  // The same blocks as dev.iter_blocks(block_size, start, end): sector-aligned, the last
  // one rounded up to a whole sector.
  std::uint64_t block_size = 8388608;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  MatcherKind kind = MatcherKind::best;  // the search of each piece for the patterns
  std::uint64_t piece_size = kLargestPiece;
  std::size_t threads = 0;  // 0: as many as suit the machine
  // The pieces end before the first one of which nothing could be read (a medium of
  // unknown size).
  bool stop_at_empty = false;
  // Each piece is also looked through for sectors of directory data (Block::dir_sectors).
  bool find_dirs = false;
  // A match that the consumer would pass by at once, told by the piece, where in it the
  // pattern begins and which pattern it is: left out of Block::matches, so that a flood of
  // headers every few bytes is checked on the reading threads. Called on any of them.
  std::function<bool(std::span<const std::uint8_t>, std::size_t, std::size_t)> passed_by;
};

class BlockReader {
 public:
  struct Block {
    std::uint64_t offset = 0;        // of this piece
    PageBuffer data;                 // the piece
    std::uint64_t block_offset = 0;  // of the whole block the piece belongs to
    std::uint64_t block_length = 0;
    bool first = false;               // the block's first piece
    bool last = false;                // the block's last piece
    std::vector<PieceMatch> matches;  // of `patterns` wholly inside the piece
    std::size_t got = 0;              // bytes of the piece that came from the medium
    // The sectors of the piece that could not be read (zeros in `data`); the handle that
    // read them counts them too.
    std::vector<std::uint64_t> unreadable;
    // With find_dirs: where in the piece the 512-byte sectors of directory data begin.
    std::vector<std::uint32_t> dir_sectors;
  };

  static constexpr std::uint64_t kPieceSize = kLargestPiece;

  // Reads `dev` as `opts` say, searching each piece for `patterns`. One of the threads
  // reads `dev` itself: anyone else reads it only while holding lend_device(). What the
  // reads of the other handles met is added to dev's counts when this reader is
  // destroyed. Further read-only handles on dev.path() let more threads read at once; a
  // medium that cannot be opened again is read by one thread.
  BlockReader(RawDevice& dev, const std::vector<Bytes>& patterns, const BlockReaderOptions& opts);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next piece in order, valid until the following call; nullptr after the last.
  // number() is then the number of the piece after it.
  // Rethrows a failure of a reading thread.
  const Block* next();
  [[nodiscard]] std::uint64_t number() const { return next_; }

  // `dev` for the caller's own reads while the threads go on: the thread that reads it
  // waits for the lock to be given back. Not to be held across next().
  [[nodiscard]] std::unique_lock<std::mutex> lend_device() { return std::unique_lock(dev_mu_); }

 private:
  struct Piece {
    std::uint64_t offset, length, block_offset, block_length;
    bool first, last;
  };
  struct Slot {
    Block block;
    std::exception_ptr error;
    bool end = false;
    std::size_t worker = 0;
  };

  // Another read-only handle on the medium `dev` reads, or none when the path does not
  // open to the same bytes (a device built over memory in a test names no file).
  static std::unique_ptr<RawDevice> reopen(RawDevice& dev);
  // Piece number k of the range, absent past its end.
  [[nodiscard]] std::optional<Piece> piece_at(std::uint64_t k) const;
  void run(std::size_t worker, RawDevice& dev, const std::stop_token& stop);

  RawDevice& dev_;
  std::uint64_t ss_, bs_, piece_, first_, end_, per_block_;
  bool stop_at_empty_;
  bool find_dirs_;
  const std::function<bool(std::span<const std::uint8_t>, std::size_t, std::size_t)> passed_by_;
  const std::vector<Bytes>& patterns_;
  MatcherKind kind_;
  std::vector<std::unique_ptr<RawDevice>> extra_;  // handles of workers 1..n-1
  std::mutex dev_mu_;                              // held around every read of dev_
  std::size_t workers_ = 1;

  std::mutex mu_;
  std::condition_variable_any cv_;
  // Set under mu_ by the destructor. A wait on the threads' stop tokens alone could miss
  // the stop under Windows' threads (a worker blocked for good, its join hanging).
  bool stopping_ = false;
  std::map<std::uint64_t, Slot> ready_;
  std::vector<std::vector<PageBuffer>> free_;  // per worker: bounds how far each reads ahead
  std::uint64_t next_;
  Slot current_;
  bool holding_ = false;
  std::vector<std::jthread> threads_;  // last: started after every field above exists, joined first
};

}  // namespace sorvel
