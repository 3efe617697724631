#include "engine/carve/header_pass.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/carve/block_reader.hpp"
#include "engine/carve/footer_tracker.hpp"

namespace sorvel {
namespace {

// A sizer hit whose 64-byte head runs past the block it was found in.
struct PendingHead {
  std::uint64_t offset;
  std::uint32_t row;
  std::array<std::uint8_t, kSizerHead> head;
  std::size_t have;
};

// Copies into `dst` the bytes of [from, from + dst.size()) that `block` (at `block_off`) holds.
// Returns how many were copied from the front of dst's range, given `have` already there.
std::size_t fill_from(std::span<std::uint8_t> dst, std::size_t have, std::uint64_t from, std::uint64_t block_off,
                      std::span<const std::uint8_t> block) {
  const std::uint64_t want_at = from + have;
  if (want_at < block_off || want_at >= block_off + block.size()) return have;
  const std::size_t src = static_cast<std::size_t>(want_at - block_off);
  const std::size_t n = std::min(dst.size() - have, block.size() - src);
  std::memcpy(dst.subspan(have).data(), block.subspan(src).data(), n);
  return have + n;
}

}  // namespace

std::uint64_t _streamed_end(std::uint64_t start, std::uint64_t end, std::uint32_t sector_size) {
  const std::uint64_t ss = sector_size ? sector_size : 1;
  const std::uint64_t first = start - start % ss;
  if (end <= first) return first;
  return end % ss == 0 ? end : end + (ss - end % ss);
}

std::vector<ScanHit> _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                                  const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind,
                                  std::uint64_t* streamed_to) {
  const auto& table = SIGNATURES();
  const std::size_t overlap = max_header_len();
  std::optional<std::uint64_t> medium_size;
  try {
    medium_size = dev.size();
  } catch (const std::system_error&) {
    // Unknown: only the cap bounds a JPEG's segment walk.
  }
  FooterTracker tracker(table, medium_size);
  // One pass finds the headers (ids below table.size()) and the footers (the rest).
  std::vector<Bytes> patterns;
  for (const auto& s : table) patterns.push_back(s.header);
  patterns.insert(patterns.end(), tracker.footers().begin(), tracker.footers().end());
  auto matcher = make_literal_matcher(patterns, kind);  // for the junctions between pieces
  std::vector<FooterAt> footers_found;

  std::vector<ScanHit> hits;
  std::vector<PendingHead> pending;
  std::vector<HeaderMatch> found;

  // The search buffer of block k is conceptually carry (the last `overlap` bytes of
  // buffer k-1) followed by block k. Rather than copy 8 MiB to prepend 16 bytes, the
  // block is searched alone and a small junction (carry + the block's first bytes) is
  // searched for headers that begin in the carry and end in the block; headers wholly
  // inside the carry were found with the previous block.
  Bytes carry;
  Bytes junction;
  std::array<std::uint8_t, kSizerHead> prev_tail{};  // last bytes before the current block
  std::size_t prev_tail_len = 0;

  auto add = [&](std::uint64_t header_pos, std::size_t row, std::uint64_t block_off,
                 std::span<const std::uint8_t> block) {
    const Signature& sig = table[row];
    if (header_pos < sig.header_offset) return;
    const std::uint64_t file_start = header_pos - sig.header_offset;
    if (file_start < start) return;
    if (!sig.sizer) {
      hits.push_back({file_start, static_cast<std::uint32_t>(row), 0});
      if (tracker.tracks(row)) tracker.open(hits.size() - 1, hits.back(), block_off);
      return;
    }
    PendingHead p{file_start, static_cast<std::uint32_t>(row), {}, 0};
    // The head may begin in the previous block's tail (a header found in the carry).
    if (file_start < block_off) {
      const std::uint64_t tail_off = block_off - prev_tail_len;
      if (file_start >= tail_off) {
        const std::size_t src = static_cast<std::size_t>(file_start - tail_off);
        const std::size_t n = std::min(kSizerHead, prev_tail_len - src);
        std::memcpy(p.head.data(), prev_tail.data() + src, n);
        p.have = n;
      }
    }
    p.have = fill_from(p.head, p.have, file_start, block_off, block);
    pending.push_back(p);
  };

  // Decides the sizer hits whose heads are complete.
  auto settle = [&](bool final_pass) {
    std::size_t keep = 0;
    for (auto& p : pending) {
      if (p.have < kSizerHead) {
        if (!final_pass) {
          pending[keep++] = p;
          continue;
        }
        // Past the last block: the rest of the head comes from the medium as any read would.
        const Bytes rest = dev.read(p.offset + p.have, static_cast<std::int64_t>(kSizerHead - p.have));
        std::memcpy(p.head.data() + p.have, rest.data(), rest.size());
        p.have = kSizerHead;
      }
      const Signature& sig = table[p.row];
      const auto size = sig.sizer(ByteView(std::span<const std::uint8_t>(p.head)), 0);
      // A head that fails its own size test is no header (it would only cut the file
      // before it short through the next-header rule).
      if (!size) continue;
      const std::uint64_t capped = std::min<std::uint64_t>(*size, sig.max_size);
      hits.push_back({p.offset, p.row, static_cast<std::uint32_t>(std::min<std::uint64_t>(capped, kKnownAbsent - 1))});
    }
    pending.resize(keep);
  };

  std::uint64_t stream_end = _streamed_end(start, end, dev.sector_size());
  std::uint64_t data_end = start - start % (dev.sector_size() ? dev.sector_size() : 1);
  {
    BlockReader reader(dev, block_size, start, end, patterns, kind, BlockReader::kPieceSize, 0, !medium_size);
    while (const BlockReader::Block* b = reader.next()) {
      if (b->first && cancel && cancel()) throw Cancelled{};
      const std::span<const std::uint8_t> block = b->data.span();
      const std::uint64_t off = b->offset;
      if (b->got > 0) data_end = off + b->got;

      // Heads left open by the previous block continue at this block's first byte.
      for (auto& p : pending) p.have = fill_from(p.head, p.have, p.offset, off, block);

      if (!carry.empty()) {
        const std::size_t lead = std::min(overlap - 1, block.size());
        junction.assign(carry.begin(), carry.end());
        junction.insert(junction.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(lead));
        found.clear();
        matcher->find(ByteView(junction), found);
        const std::uint64_t junction_off = off - carry.size();
        for (const auto& m : found)
          if (m.pos < carry.size() && m.pos + patterns[m.row].size() > carry.size()) {
            if (m.row < table.size()) {
              add(junction_off + m.pos, m.row, off, block);
            } else {
              footers_found.push_back({junction_off + m.pos, m.row - table.size()});
            }
          }
      }
      // The reader searched the piece itself. Vectorscan reports by end position; table
      // order within one offset is restored by the sort.
      for (const auto& m : b->matches) {
        if (m.row < table.size()) {
          add(off + m.pos, m.row, off, block);
        } else {
          footers_found.push_back({off + m.pos, m.row - table.size()});
        }
      }

      settle(false);
      tracker.advance(carry, block, off, footers_found, hits);
      footers_found.clear();

      // The carry is the buffer's last `overlap` bytes (buffer = carry + block).
      if (block.size() >= overlap) {
        carry.assign(block.end() - static_cast<std::ptrdiff_t>(overlap), block.end());
      } else {
        carry.insert(carry.end(), block.begin(), block.end());
        carry.erase(carry.begin(), carry.end() - static_cast<std::ptrdiff_t>(std::min(overlap, carry.size())));
      }
      const std::size_t t = std::min(kSizerHead, block.size());
      std::memcpy(prev_tail.data(), block.subspan(block.size() - t).data(), t);
      prev_tail_len = t;

      if (b->last && progress) progress(b->block_offset + b->block_length - start, end - start, 0);
    }
  }
  if (!medium_size) stream_end = std::min(stream_end, data_end);
  if (streamed_to) *streamed_to = stream_end;
  settle(true);
  tracker.finish(stream_end, hits);

  // Offset ascending; at one offset the longest header plus offset first, then the
  // earlier row (equal lengths at one offset only come from rows sharing a header).
  auto key_len = [&](std::uint32_t row) { return table[row].header.size() + table[row].header_offset; };
  std::sort(hits.begin(), hits.end(), [&](const ScanHit& a, const ScanHit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    const auto la = key_len(a.row), lb = key_len(b.row);
    if (la != lb) return la > lb;
    return a.row < b.row;
  });
  hits.erase(
      std::unique(hits.begin(), hits.end(), [](const ScanHit& a, const ScanHit& b) { return a.offset == b.offset; }),
      hits.end());
  hits.shrink_to_fit();
  return hits;
}

}  // namespace sorvel
