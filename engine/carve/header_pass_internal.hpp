#pragma once
// The header pass of the deep scan with what it learns on the way: the hits, and the
// sizes of size-field rows read from their heads while the block is in memory.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/matcher_internal.hpp"
#include "engine/fsscan/lost_entries_internal.hpp"
#include "engine/io/sector_ranges.hpp"

namespace sorvel {

// What the header pass learnt of a hit's end.
enum class Known : std::uint8_t {
  nothing,    // the extraction pass works it out
  tracking,   // the stream is still working it out (a JPEG's segments, a footer)
  length,     // ScanHit::length is the file's: a sizer row's capped size, a footer row's end less the offset
  absent,     // no end within the row's cap
  search_on,  // no footer in the streamed bytes: the search goes on from their last len(footer) - 1
  refused,    // its first structures are not those of its kind: no file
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

// Bytes of head a sizer or a head check reads.
inline constexpr std::size_t kSizerHead = 64;

// How much the footer tracker keeps while the stream goes on. A flood of headers would keep
// a walk or a search per header; past a bound the oldest is given up, and the extraction
// pass reads the medium for that hit as it would without the tracker.
struct TrackerLimits {
  std::size_t walks = 1024;                // JPEG segment walks going on
  std::size_t searches_per_footer = 4096;  // hits waiting for one footer
  // Walks that go on through another's chain of segments (a start inside the segments of
  // one before it): 40 bytes each, none of them read.
  std::size_t followers = 262144;
};

// The hits the header pass holds at most before it hands out those whose place in the
// order is settled, ends or no ends, so that a flood of headers costs a bounded amount of
// memory.
inline constexpr std::size_t kHeldHits = 1048576;  // 16 MiB of hits

// How far behind the stream a hit whose end the stream is still looking for (a JPEG's
// segments, a footer) may stay before it is handed out without it: the extraction pass
// then reads on for it. With the pieces the reading threads hold ahead, this bounds how far
// delivery lags the read position, whatever the size of the medium.
inline constexpr std::uint64_t kDeliveryLag = 67108864;  // 64 MiB

struct HeaderPassLimits {
  std::size_t held_hits = kHeldHits;
  std::uint64_t lag = kDeliveryLag;
  TrackerLimits tracker;
};

// Hits handed out by the header pass, each batch after the one before in offset order.
struct HitBatch {
  // Sorted by offset, one per offset (longest header first, then the earlier row); hits
  // whose heads fail their row's checks are left out.
  std::vector<ScanHit> hits;
  // The offset of the hit after the last of them, when one is known already.
  std::optional<std::uint64_t> next_offset;
  // Without a next offset: no hit after them begins before this offset (the stream may
  // still find one past it). UINT64_MAX when the stream has ended.
  std::uint64_t none_before = UINT64_MAX;
  // Where the stream stood when they were handed out: the end of the last piece taken; at
  // the end _streamed_end(start, end, ...), on a medium of unknown size the end of the
  // last bytes read. A footer search the stream left open goes on from there.
  std::uint64_t streamed_end = 0;
  bool last = false;       // the stream has ended: no hit follows
  bool cancelled = false;  // it ended for a cancel, before the end of the range
};

// The header pass: streams the range once and hands out its hits in batches, in offset
// order, as soon as the stream has settled what it can of them.
class HeaderPass {
 public:
  // `progress` is called once per block with (bytes done, total, 0); both callbacks are
  // copied. `cancel` is asked once per block.
  HeaderPass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
             const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind = MatcherKind::best,
             HeaderPassLimits limits = {});
  ~HeaderPass();
  HeaderPass(const HeaderPass&) = delete;
  HeaderPass& operator=(const HeaderPass&) = delete;

  // The next batch, as soon as the stream has one; the last one when the range is
  // through or cancel() said true (every hit still held, with what the stream learnt of
  // it); absent after the last.
  std::optional<HitBatch> next();
  // Ends the stream at the next call of next(), which hands out the last batch as for
  // a cancel.
  void stop();
  [[nodiscard]] bool cancelled() const;

  // Keeps in `sectors` the directory data the stream passes (lost entries), from the
  // first call of next() on; `sectors` outlives the pass.
  void keep_dir_sectors(fsscan_detail::DirSectors& sectors);

  // The medium for the caller's own reads between two calls of next(), while the stream
  // goes on; an empty lock once the stream has ended.
  [[nodiscard]] std::unique_lock<std::mutex> lend_device();
  // The sectors the stream could not read so far (the medium's own counts get those of
  // every reading thread only when the stream ends).
  [[nodiscard]] const SectorRanges& unreadable() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct HeaderPassResult {
  std::vector<ScanHit> hits;       // as HitBatch::hits, all of them
  std::uint64_t streamed_end = 0;  // as HitBatch::streamed_end of the last batch
  bool cancelled = false;          // cancel() said true; the hits are then empty
};

// Every hit over [start, end), with all that the stream learns of them: no hit is handed
// out before the stream has settled it. On a medium of unknown size the stream stops
// before the first piece of which nothing could be read.
HeaderPassResult _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                              const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind = MatcherKind::best);

}  // namespace sorvel
