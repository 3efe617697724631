#pragma once
// The header pass of the deep scan with what it learns on the way: the hits, and the
// sizes of size-field rows read from their heads while the block is in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/matcher_internal.hpp"

namespace sorvel {

// What the header pass learnt of a hit's end.
enum class Known : std::uint8_t {
  nothing,    // the extraction pass works it out
  length,     // ScanHit::length is the file's: a sizer row's capped size, a footer row's end less the offset
  absent,     // no end within the row's cap
  search_on,  // no footer in the streamed bytes: the search goes on from their last len(footer) - 1
};

// A hit as the header pass keeps it: 16 bytes, like Hit, with what the pass already
// knows of the file's length.
struct ScanHit {
  std::uint64_t offset;
  std::uint32_t length = 0;  // with Known::length
  std::uint16_t row;
  Known known = Known::nothing;
  // The end comes, or will come, from a fallback (a JPEG whose segments are not a chain:
  // the first footer after its header), not from the file's structure.
  bool guess = false;
};

// The first byte after what the header pass over [start, end) streams: the last block
// runs on to a sector boundary.
std::uint64_t _streamed_end(std::uint64_t start, std::uint64_t end, std::uint32_t sector_size);

// Bytes of head a sizer reads.
inline constexpr std::size_t kSizerHead = 64;

// How much the footer tracker keeps while the stream goes on. A flood of headers would keep
// a walk or a search per header; past a bound the oldest is given up, and the extraction
// pass reads the medium for that hit as it would without the tracker.
struct TrackerLimits {
  std::size_t walks = 1024;                // JPEG segment walks going on
  std::size_t searches_per_footer = 4096;  // hits waiting for one footer
};

// The hits the header pass holds at most before it pauses to hand out those whose place
// in the order is settled, so that a flood of headers costs a bounded amount of memory.
inline constexpr std::size_t kHeldHits = 1048576;  // 16 MiB of hits

struct HeaderPassLimits {
  std::size_t held_hits = kHeldHits;
  TrackerLimits tracker;
};

// Hits handed out by the header pass, each batch after the one before in offset order.
struct HitBatch {
  // Sorted by offset, one per offset (longest header first, then the earlier row);
  // sizer rows whose sizer rejects their head are left out.
  std::vector<ScanHit> hits;
  // The offset of the hit after the last of them, when the stream goes on.
  std::optional<std::uint64_t> next_offset;
  // Where the stream stood when they were handed out: _streamed_end(start, end, ...), on a
  // medium of unknown size the end of the last bytes read; in a pause the end of the last
  // piece taken. A footer search the stream left open goes on from there.
  std::uint64_t streamed_end = 0;
  bool last = false;  // the stream has ended: no hit follows
};

class HeaderPass {
 public:
  // `progress` is called once per block with (bytes done, total, 0); both callbacks are
  // copied.
  HeaderPass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
             const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind = MatcherKind::best,
             HeaderPassLimits limits = {});
  ~HeaderPass();
  HeaderPass(const HeaderPass&) = delete;
  HeaderPass& operator=(const HeaderPass&) = delete;

  // The next batch: streams until it holds limits.held_hits hits or the range ends.
  // Absent after the last batch, or when cancel() turned true (then cancelled() says so).
  // Between two calls the medium is not read, so that the caller may read it.
  std::optional<HitBatch> next();
  [[nodiscard]] bool cancelled() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct HeaderPassResult {
  std::vector<ScanHit> hits;       // as HitBatch::hits, all of them
  std::uint64_t streamed_end = 0;  // as HitBatch::streamed_end of the last batch
  bool cancelled = false;          // cancel() said true; the hits are then empty
};

// Every hit over [start, end), in one batch. On a medium of unknown size the stream stops
// before the first piece of which nothing could be read.
HeaderPassResult _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                              const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind = MatcherKind::best);

}  // namespace sorvel
