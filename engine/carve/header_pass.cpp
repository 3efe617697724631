#include "engine/carve/header_pass_internal.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/carve/block_reader_internal.hpp"
#include "engine/carve/footer_tracker_internal.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {
namespace {

// A sizer hit whose 64-byte head runs past the piece it was found in.
struct PendingHead {
  std::uint64_t offset;
  std::uint16_t row;
  std::array<std::uint8_t, kSizerHead> head;
  std::size_t have;
};

// Copies into `dst` the bytes of [from, from + dst.size()) that `piece` (at `piece_off`) holds.
// Returns how many were copied from the front of dst's range, given `have` already there.
std::size_t fill_from(std::span<std::uint8_t> dst, std::size_t have, std::uint64_t from, std::uint64_t piece_off,
                      std::span<const std::uint8_t> piece) {
  const std::uint64_t want_at = from + have;
  if (want_at < piece_off || want_at >= piece_off + piece.size()) return have;
  const std::size_t src = static_cast<std::size_t>(want_at - piece_off);
  const std::size_t n = std::min(dst.size() - have, piece.size() - src);
  std::memcpy(dst.subspan(have).data(), piece.subspan(src).data(), n);
  return have + n;
}

}  // namespace

// One run of the header pass. The medium streams past in pieces (BlockReader); each
// piece is searched for every header and footer at once, and what a piece settles is
// settled while its bytes are in memory: sizer heads, and through the footer tracker the
// ends of footer rows.
//
// The search buffer of piece k is conceptually the carry (the last `overlap` bytes
// before it) followed by the piece. Rather than copy a piece to prepend 16 bytes, the
// piece is searched alone and a small junction (carry + the piece's first bytes) is
// searched for headers that begin in the carry and end in the piece; headers wholly
// inside the carry were found with the piece before.
class HeaderPass::Impl {
 public:
  Impl(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size, const ProgressFn& progress,
       const CancelFn& cancel, MatcherKind kind, HeaderPassLimits limits)
      : dev_(dev),
        start_(start),
        end_(end),
        block_size_(block_size),
        progress_(progress),
        cancel_(cancel),
        kind_(kind),
        limits_(limits),
        table_(SIGNATURES()),
        overlap_(max_header_len()),
        medium_size_(dev.size_or_unknown()),
        tracker_(table_, medium_size_, limits.tracker) {
    // One search finds the headers (ids below table_.size()) and the footers (the rest).
    for (const auto& s : table_) patterns_.push_back(s.header);
    patterns_.insert(patterns_.end(), tracker_.footers().begin(), tracker_.footers().end());
    junction_matcher_ = make_literal_matcher(patterns_, kind_);
    const std::uint64_t ss = dev_.sector_size() ? dev_.sector_size() : 1;
    data_end_ = round_down(start_, ss);
    // Room for the most a flood can hold, so that the list never moves to grow: the bound
    // and what one more piece can add (a header every other byte).
    if (limits_.held_hits <= kHeldHits) hits_.reserve(limits_.held_hits + BlockReader::kPieceSize / 2);
  }

  std::optional<HitBatch> next() {
    if (done_) return std::nullopt;
    {
      BlockReader reader(dev_, block_size_, start_, end_, patterns_, kind_, BlockReader::kPieceSize, 0, !medium_size_,
                         next_piece_);
      while (const BlockReader::Block* b = reader.next()) {
        next_piece_ = reader.number();
        if (b->first && cancel_ && cancel_()) {
          cancelled_ = done_ = true;
          return std::nullopt;
        }
        if (b->got > 0) data_end_ = b->offset + b->got;
        take_piece(*b);
        if (b->last && progress_) progress_(b->block_offset + b->block_length - start_, end_ - start_, 0);
        // Held back at the end of a piece: what the reader has read ahead is read again.
        if (hits_.size() >= limits_.held_hits) return pause(b->offset + b->data.size());
      }
    }
    done_ = true;
    HitBatch batch;
    batch.streamed_end = _streamed_end(start_, end_, dev_.sector_size());
    if (!medium_size_) batch.streamed_end = std::min(batch.streamed_end, data_end_);
    settle_heads(true);
    tracker_.finish(batch.streamed_end, hits_);
    sort_hits();
    hits_.shrink_to_fit();
    batch.hits = std::move(hits_);
    batch.last = true;
    return batch;
  }

  [[nodiscard]] bool cancelled() const { return cancelled_; }

 private:
  void take_piece(const BlockReader::Block& b) {
    const std::span<const std::uint8_t> piece = b.data.span();
    // Heads left open by the piece before continue at this piece's first byte.
    for (auto& p : pending_) p.have = fill_from(p.head, p.have, p.offset, b.offset, piece);
    search_junction(b.offset, piece);
    // The reader searched the piece itself. Vectorscan reports by end position; table
    // order within one offset is restored by the sort.
    for (const auto& m : b.matches) found(b.offset + m.pos, m.row, b.offset, piece);
    settle_heads(false);
    tracker_.advance(carry_, piece, b.offset, footers_found_, hits_);
    footers_found_.clear();
    keep_carry(piece);
  }

  // Headers and footers that begin in the carry and end in the piece.
  void search_junction(std::uint64_t piece_off, std::span<const std::uint8_t> piece) {
    if (carry_.empty()) return;
    const std::size_t lead = std::min(overlap_ - 1, piece.size());
    junction_.assign(carry_.begin(), carry_.end());
    junction_.insert(junction_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(lead));
    matches_.clear();
    junction_matcher_->find(ByteView(junction_), matches_);
    const std::uint64_t junction_off = piece_off - carry_.size();
    for (const auto& m : matches_)
      if (m.pos < carry_.size() && m.pos + patterns_[m.row].size() > carry_.size())
        found(junction_off + m.pos, m.row, piece_off, piece);
  }

  // A pattern at absolute position `at`: a header (a hit, or a pending sizer head) or a
  // footer for the tracker.
  void found(std::uint64_t at, std::size_t id, std::uint64_t piece_off, std::span<const std::uint8_t> piece) {
    if (id >= table_.size()) {
      footers_found_.push_back({at, id - table_.size()});
      return;
    }
    const Signature& sig = table_[id];
    if (at < sig.header_offset) return;
    const std::uint64_t file_start = at - sig.header_offset;
    if (file_start < start_) return;
    if (!sig.sizer) {
      hits_.push_back({file_start, 0, static_cast<std::uint16_t>(id)});
      if (tracker_.tracks(id)) tracker_.open(hits_.size() - 1, hits_.back(), piece_off);
      return;
    }
    PendingHead p{file_start, static_cast<std::uint16_t>(id), {}, 0};
    // The head may begin in the tail of the piece before (a header found in the carry).
    if (file_start < piece_off) {
      const std::uint64_t tail_off = piece_off - prev_tail_len_;
      if (file_start >= tail_off) {
        const std::size_t src = static_cast<std::size_t>(file_start - tail_off);
        const std::size_t n = std::min(kSizerHead, prev_tail_len_ - src);
        std::memcpy(p.head.data(), prev_tail_.data() + src, n);
        p.have = n;
      }
    }
    p.have = fill_from(p.head, p.have, file_start, piece_off, piece);
    if (p.have == kSizerHead) {
      settle(p);
    } else {
      pending_.push_back(p);  // the rest of the head comes with the next piece
    }
  }

  // Decides the sizer hits whose heads are complete; at the end of the stream, all.
  void settle_heads(bool stream_ended) {
    std::size_t keep = 0;
    for (auto& p : pending_) {
      if (p.have < kSizerHead) {
        if (!stream_ended) {
          pending_[keep++] = p;
          continue;
        }
        // Past the last piece: the rest of the head comes from the medium as any read would.
        const Bytes rest = dev_.read(p.offset + p.have, static_cast<std::int64_t>(kSizerHead - p.have));
        std::memcpy(p.head.data() + p.have, rest.data(), rest.size());
        p.have = kSizerHead;
      }
      settle(p);
    }
    pending_.resize(keep);
  }

  // A sizer hit with its whole head.
  void settle(const PendingHead& p) {
    const Signature& sig = table_[p.row];
    const auto size = sig.sizer(ByteView(std::span<const std::uint8_t>(p.head)), 0);
    // A head that fails its own size test is no header (it would only cut the file
    // before it short through the next-header rule).
    if (!size) return;
    const std::uint64_t capped = std::min<std::uint64_t>(*size, sig.max_size);
    hits_.push_back({p.offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(capped, kKnownAbsent - 1)), p.row});
  }

  // The carry is the search buffer's last `overlap` bytes (buffer = carry + piece).
  void keep_carry(std::span<const std::uint8_t> piece) {
    if (piece.size() >= overlap_) {
      carry_.assign(piece.end() - static_cast<std::ptrdiff_t>(overlap_), piece.end());
    } else {
      carry_.insert(carry_.end(), piece.begin(), piece.end());
      carry_.erase(carry_.begin(), carry_.end() - static_cast<std::ptrdiff_t>(std::min(overlap_, carry_.size())));
    }
    const std::size_t t = std::min(kSizerHead, piece.size());
    std::memcpy(prev_tail_.data(), piece.subspan(piece.size() - t).data(), t);
    prev_tail_len_ = t;
  }

  // Offset ascending; at one offset the longest header plus offset first, then the
  // earlier row (equal lengths at one offset only come from rows sharing a header), and
  // of those only the first.
  void sort_hits() {
    auto key_len = [&](std::size_t row) { return table_[row].header.size() + table_[row].header_offset; };
    std::sort(hits_.begin(), hits_.end(), [&](const ScanHit& a, const ScanHit& b) {
      if (a.offset != b.offset) return a.offset < b.offset;
      const auto la = key_len(a.row), lb = key_len(b.row);
      if (la != lb) return la > lb;
      return a.row < b.row;
    });
    hits_.erase(std::unique(hits_.begin(), hits_.end(),
                            [](const ScanHit& a, const ScanHit& b) { return a.offset == b.offset; }),
                hits_.end());
  }

  // Hands out the hits that lie before any the stream can still find (a header found in
  // the next piece begins at most `overlap` bytes before it, a sizer head still filling
  // at most kSizerHead bytes before it), but for the last of them, whose next hit is not
  // known yet.
  HitBatch pause(std::uint64_t streamed) {
    const std::uint64_t settled_below = streamed - std::min<std::uint64_t>(streamed, std::max(kSizerHead, overlap_));
    sort_hits();
    std::size_t settled = 0;
    while (settled < hits_.size() && hits_[settled].offset < settled_below) ++settled;
    const std::size_t handed = settled > 0 ? settled - 1 : 0;
    tracker_.hand_out(hits_, handed, streamed);

    HitBatch batch;
    batch.hits.assign(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(handed));
    if (handed < hits_.size()) batch.next_offset = hits_[handed].offset;
    batch.streamed_end = streamed;
    hits_.erase(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(handed));
    return batch;
  }

  static_assert(sizeof(ScanHit) == 16, "a hit stays 16 bytes");

  RawDevice& dev_;
  const std::uint64_t start_, end_, block_size_;
  const ProgressFn& progress_;
  const CancelFn& cancel_;
  const MatcherKind kind_;
  const HeaderPassLimits limits_;
  const std::vector<Signature>& table_;
  const std::size_t overlap_;
  const std::optional<std::uint64_t> medium_size_;  // absent: only the cap bounds a JPEG's segment walk
  FooterTracker tracker_;
  std::vector<Bytes> patterns_;
  std::unique_ptr<HeaderMatcher> junction_matcher_;

  std::vector<ScanHit> hits_;
  std::vector<PendingHead> pending_;
  std::vector<FooterAt> footers_found_;
  std::vector<HeaderMatch> matches_;
  Bytes carry_, junction_;
  std::array<std::uint8_t, kSizerHead> prev_tail_{};  // the last bytes before the current piece
  std::size_t prev_tail_len_ = 0;
  std::uint64_t next_piece_ = 0;  // where the stream goes on after a pause
  std::uint64_t data_end_ = 0;    // the end of the last bytes read
  bool done_ = false, cancelled_ = false;
};

std::uint64_t _streamed_end(std::uint64_t start, std::uint64_t end, std::uint32_t sector_size) {
  const std::uint64_t ss = sector_size ? sector_size : 1;
  const std::uint64_t first = round_down(start, ss);
  return end <= first ? first : round_up(end, ss);
}

HeaderPass::HeaderPass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                       const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind, HeaderPassLimits limits)
    : impl_(std::make_unique<Impl>(dev, start, end, block_size, progress, cancel, kind, limits)) {}
HeaderPass::~HeaderPass() = default;
std::optional<HitBatch> HeaderPass::next() { return impl_->next(); }
bool HeaderPass::cancelled() const { return impl_->cancelled(); }

HeaderPassResult _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                              const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind) {
  HeaderPassLimits all;
  all.held_hits = static_cast<std::size_t>(-1);
  HeaderPass pass(dev, start, end, block_size, progress, cancel, kind, all);
  HeaderPassResult result;
  auto batch = pass.next();
  if (!batch) {
    result.cancelled = pass.cancelled();
    return result;
  }
  result.hits = std::move(batch->hits);
  result.streamed_end = batch->streamed_end;
  return result;
}

}  // namespace sorvel
