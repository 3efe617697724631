#pragma once
// Reads the blocks of a byte range on a thread of its own, a few pieces ahead of the
// consumer, so the medium is read while the previous piece is being searched. Each block
// is handed over in pieces of at most `piece_size` bytes: small enough that the consumer
// finds the bytes still in the CPU's cache, whatever the block size.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/bytes.hpp"
#include "engine/carve_page_buffer.hpp"
#include "engine/reader.hpp"

namespace sorvel {

class BlockReader {
 public:
  struct Block {
    std::uint64_t offset = 0;        // of this piece
    PageBuffer data;                 // the piece
    std::uint64_t block_offset = 0;  // of the whole block the piece belongs to
    std::uint64_t block_length = 0;
    bool first = false;  // the block's first piece
    bool last = false;   // the block's last piece
  };

  // The same blocks as dev.iter_blocks(block_size, start, end): sector-aligned, the last
  // one rounded up to a whole sector. `dev` must not be used by anyone else until this
  // reader is destroyed.
  BlockReader(RawDevice& dev, std::uint64_t block_size, std::uint64_t start, std::uint64_t end,
              std::uint64_t piece_size = kPieceSize, std::size_t ahead = 6);

  static constexpr std::uint64_t kPieceSize = 1048576;
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block in order, valid until the following call; nullptr after the last.
  // Rethrows a failure of the reading thread.
  const Block* next();

 private:
  void run(const std::stop_token& stop);

  RawDevice& dev_;
  std::uint64_t block_size_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t piece_size_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Block> filled_;
  std::vector<PageBuffer> free_;
  bool done_ = false;
  std::exception_ptr error_;
  Block current_;
  bool holding_ = false;
  std::jthread thread_;  // last: started after every field above exists, joined first
};

}  // namespace sorvel
