#pragma once
// The header pass of the deep scan with what it learns on the way: the hits, and the
// sizes of size-field rows read from their heads while the block is in memory.

#include <cstdint>
#include <vector>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/matcher_internal.hpp"

namespace sorvel {

// A hit as the header pass keeps it: 16 bytes, like Hit, with what the pass already
// knows of the file's length: for sizer rows the capped size, for footer rows the end
// (less the offset) or kKnownAbsent; 0 when nothing is known.
struct ScanHit {
  std::uint64_t offset;
  std::uint32_t known;
  std::uint16_t row;
  // The known end came from a fallback (a JPEG whose segments are not a chain: the first
  // footer after its header), not from the file's structure.
  bool guess = false;
};

// The first byte after what the header pass over [start, end) streams: the last block
// runs on to a sector boundary.
std::uint64_t _streamed_end(std::uint64_t start, std::uint64_t end, std::uint32_t sector_size);

// Bytes of head a sizer reads.
inline constexpr std::size_t kSizerHead = 64;

struct HeaderPassResult {
  // Sorted by offset, one per offset (longest header first, then the earlier row);
  // sizer rows whose sizer rejects their head are left out.
  std::vector<ScanHit> hits;
  // Where the stream stopped: _streamed_end(start, end, ...), or on a medium of unknown
  // size the end of the last bytes read.
  std::uint64_t streamed_end = 0;
  bool cancelled = false;  // cancel() said true; the hits are then empty
};

// Every hit over [start, end). On a medium of unknown size the stream stops before the
// first piece of which nothing could be read.
HeaderPassResult _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                              const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind = MatcherKind::best);

}  // namespace sorvel
