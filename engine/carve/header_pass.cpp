#include "engine/carve/header_pass_internal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/carve/block_reader_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"
#include "engine/carve/footer_tracker_internal.hpp"
#include "engine/io/align.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {
namespace {

// A hit whose 64-byte head runs past the piece it was found in. A sizer row's hit is
// made once the head is whole; any other row's is in the list already, at `index`.
struct PendingHead {
  std::uint64_t offset;
  std::uint16_t row;
  std::array<std::uint8_t, kSizerHead> head;
  std::size_t have;
  std::size_t index = 0;
  bool confirm = false;  // found through a shorter literal: the row's whole header is still to be seen
};

// The literals the matcher searches for, fewer than the rows' headers: a header that
// begins with another row's is found through that one ("ftypheic" through "ftyp", the
// Canon header through TIFF's), and headers that share three bytes or more are found
// through what they share ("GIF87a" and "GIF89a" through "GIF8"); where such a literal
// is found, each row's whole header is compared. Past 32 literals Vectorscan takes a
// slower engine for them, half as fast on a camera card's bytes.
struct SearchLiterals {
  std::vector<Bytes> literals;
  std::vector<std::vector<std::size_t>> rows;  // per literal, the rows found through it
};

SearchLiterals search_literals(const std::vector<Signature>& table) {
  auto starts_with = [](const Bytes& a, const Bytes& prefix) {
    return prefix.size() <= a.size() && std::equal(prefix.begin(), prefix.end(), a.begin());
  };
  std::vector<Bytes> lit(table.size());
  for (std::size_t r = 0; r < table.size(); ++r) {
    lit[r] = table[r].header;
    for (const Signature& s : table)
      if (s.header.size() < lit[r].size() && starts_with(table[r].header, s.header)) lit[r] = s.header;
  }
  for (std::size_t a = 0; a < table.size(); ++a)
    for (std::size_t b = 0; b < table.size(); ++b) {
      if (lit[a] == lit[b] || starts_with(lit[a], lit[b]) || starts_with(lit[b], lit[a])) continue;
      const auto diff = std::mismatch(lit[a].begin(), lit[a].end(), lit[b].begin(), lit[b].end());
      const std::size_t shared = static_cast<std::size_t>(diff.first - lit[a].begin());
      if (shared < 3) continue;
      const Bytes prefix(lit[a].begin(), lit[a].begin() + static_cast<std::ptrdiff_t>(shared));
      for (Bytes& l : lit)
        if (starts_with(l, prefix)) l = prefix;
    }
  SearchLiterals out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    auto it = std::find(out.literals.begin(), out.literals.end(), lit[r]);
    if (it == out.literals.end()) {
      out.literals.push_back(lit[r]);
      out.rows.emplace_back();
      it = out.literals.end() - 1;
    }
    out.rows[static_cast<std::size_t>(it - out.literals.begin())].push_back(r);
  }
  return out;
}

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

// A row's check of a head. The checks keep to the head's 64 bytes; one that did not would
// throw, and a head it cannot read is no file's.
bool head_passes(const Signature& sig, ByteView head) {
  if (!sig.head_check) return true;
  try {
    return sig.head_check(head);
  } catch (const std::out_of_range&) {
    return false;
  }
}

}  // namespace

// One run of the header pass. The medium streams past in pieces (BlockReader); each
// piece is searched for every header and footer at once, and what a piece settles is
// settled while its bytes are in memory: the heads of the hits (checked, and read by the
// size fields), and through the footer tracker the ends of footer rows. After each piece
// the hits whose place in the order is settled, and whose ends the stream is not still
// working out, are handed out.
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
        progress_(progress),
        cancel_(cancel),
        limits_(limits),
        table_(SIGNATURES()),
        overlap_(max_header_len()),
        medium_size_(dev.size_or_unknown()),
        tracker_(table_, medium_size_, limits.tracker),
        literals_(search_literals(table_)) {
    // One search finds the headers (ids below literals_.literals.size()) and the footers
    // (the rest).
    patterns_ = literals_.literals;
    patterns_.insert(patterns_.end(), tracker_.footers().begin(), tracker_.footers().end());
    junction_matcher_ = make_literal_matcher(patterns_, kind);
    const std::uint64_t ss = dev_.sector_size() ? dev_.sector_size() : 1;
    data_end_ = streamed_ = round_down(start_, ss);
    read_.block_size = block_size;
    read_.start = start;
    read_.end = end;
    read_.kind = kind;
    read_.stop_at_empty = !medium_size_;
    read_.passed_by = [this](std::span<const std::uint8_t> piece, std::size_t pos, std::size_t id) {
      return refused_in_piece(piece, pos, id);
    };
    // Room for the most a flood can hold, so that the list never moves to grow: the bound
    // and what one more piece can add (a header every other byte).
    if (limits_.held_hits <= kHeldHits) hits_.reserve(limits_.held_hits + BlockReader::kPieceSize / 2);
  }

  std::optional<HitBatch> next() {
    if (done_) return std::nullopt;
    if (!reader_) {
      read_.find_dirs = dir_sectors_ != nullptr;
      reader_.emplace(dev_, patterns_, read_);
    }
    while (!stop_) {
      const BlockReader::Block* b = reader_->next();
      if (!b) break;
      if (b->first && cancel_ && cancel_()) {
        stop_ = true;
        break;
      }
      if (b->got > 0) data_end_ = b->offset + b->got;
      for (const std::uint64_t sector : b->unreadable) unreadable_.add(sector);
      take_piece(*b);
      streamed_ = b->offset + b->data.size();
      if (b->last && progress_) progress_(b->block_offset + b->block_length - start_, end_ - start_, 0);
      if (auto batch = ready()) return batch;
    }
    return finish();
  }

  void stop() { stop_ = true; }
  void keep_dir_sectors(fsscan_detail::DirSectors& sectors) { dir_sectors_ = &sectors; }
  [[nodiscard]] bool cancelled() const { return cancelled_; }
  std::unique_lock<std::mutex> lend_device() {
    if (!reader_) return {};
    return reader_->lend_device();
  }
  [[nodiscard]] const SectorRanges& unreadable() const { return unreadable_; }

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
    if (dir_sectors_)
      for (const std::uint32_t at : b.dir_sectors) dir_sectors_->add(b.offset + at, piece.subspan(at));
  }

  // Whether the header literal `id` at `pos` in `piece` gives no hit for any of its rows,
  // told by the head alone, wholly in the piece: a row with a head check and no size
  // field whose head fails, as found_row would find. Footers and every other case go on
  // to found(). Called on the reading threads: it reads only what never changes.
  [[nodiscard]] bool refused_in_piece(std::span<const std::uint8_t> piece, std::size_t pos, std::size_t id) const {
    if (id >= literals_.literals.size()) return false;
    for (const std::size_t row : literals_.rows[id]) {
      const Signature& sig = table_[row];
      const bool confirm = sig.header.size() > literals_.literals[id].size();
      if (sig.sizer || (!sig.head_check && !confirm)) return false;
      if (pos < sig.header_offset || piece.size() - (pos - sig.header_offset) < kSizerHead) return false;
      const std::span<const std::uint8_t> head = piece.subspan(pos - sig.header_offset, kSizerHead);
      if (confirm && !std::equal(sig.header.begin(), sig.header.end(),
                                 head.begin() + static_cast<std::ptrdiff_t>(sig.header_offset)))
        continue;
      if (!head_passes(sig, ByteView(head))) continue;
      return false;
    }
    return true;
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

  // A pattern at absolute position `at`: a header literal (the rows found through it) or
  // a footer for the tracker.
  void found(std::uint64_t at, std::size_t id, std::uint64_t piece_off, std::span<const std::uint8_t> piece) {
    const std::size_t literals = literals_.literals.size();
    if (id >= literals) {
      footers_found_.push_back({at, id - literals});
      return;
    }
    for (const std::size_t row : literals_.rows[id])
      found_row(at, row, table_[row].header.size() > literals_.literals[id].size(), piece_off, piece);
  }

  // The header of `row` at `at` (a hit, or a head still to come); with `confirm`, only
  // the literal it begins with was found there.
  void found_row(std::uint64_t at, std::size_t row, bool confirm, std::uint64_t piece_off,
                 std::span<const std::uint8_t> piece) {
    const Signature& sig = table_[row];
    if (at < sig.header_offset) return;
    const std::uint64_t file_start = at - sig.header_offset;
    if (file_start < start_) return;
    if (!sig.sizer && !sig.head_check && !confirm) {
      add_hit(file_start, row, piece_off, footer_may_count(sig, file_start, piece_off, piece));
      return;
    }
    // Mostly the head lies in the piece: checked where it is, without a copy. A flood of
    // headers every few bytes pays this for each one.
    if (file_start >= piece_off && file_start - piece_off <= piece.size() &&
        piece.size() - (file_start - piece_off) >= kSizerHead) {
      const std::span<const std::uint8_t> head =
          piece.subspan(static_cast<std::size_t>(file_start - piece_off), kSizerHead);
      if (confirm && !std::equal(sig.header.begin(), sig.header.end(),
                                 head.begin() + static_cast<std::ptrdiff_t>(sig.header_offset)))
        return;
      if (sig.sizer) {
        settle(file_start, row, head);
      } else if (head_passes(sig, ByteView(head))) {
        add_hit(file_start, row, piece_off, footer_may_count(sig, file_start, piece_off, piece));
      }
      return;
    }
    PendingHead p{file_start, static_cast<std::uint16_t>(row), {}, 0};
    p.confirm = confirm;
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
    // Mostly the whole header is there already: a literal that is no such header goes.
    if (confirm && p.have >= sig.header_offset + sig.header.size() && !header_in(p)) return;
    if (p.have == kSizerHead) {
      if (sig.sizer) {
        settle(p);
      } else if (head_passes(sig, ByteView(std::span<const std::uint8_t>(p.head)))) {
        add_hit(file_start, row, piece_off);
      }
      return;
    }
    // The rest of the head comes with the next piece. A footer row's hit is made now, so
    // that the footers of this piece count for it; its head may still refuse it.
    if (!sig.sizer) p.index = add_hit(file_start, row, piece_off);
    pending_.push_back(p);
  }

  // Whether the head holds its row's whole header.
  bool header_in(const PendingHead& p) const {
    const Signature& sig = table_[p.row];
    return std::equal(sig.header.begin(), sig.header.end(),
                      p.head.begin() + static_cast<std::ptrdiff_t>(sig.header_offset));
  }

  // With `track` false, a footer row's hit is left to the extraction pass (Known::nothing).
  std::size_t add_hit(std::uint64_t file_start, std::size_t row, std::uint64_t piece_off, bool track = true) {
    hits_.push_back({file_start, 0, static_cast<std::uint16_t>(row), Known::nothing});
    dirty_ = true;
    if (track && tracker_.tracks(row)) tracker_.open(hits_, hits_.size() - 1, piece_off);
    return hits_.size() - 1;
  }

  // Whether the first footer after a hit may be asked for its end. A GIF whose first block,
  // in the head, is none of a GIF's is no file without any footer (the resolver's walk
  // refuses it before it looks for one): a flood of "GIF89a" would otherwise keep a search
  // per header in the tracker, each pushed and given up. A head not wholly in the piece is
  // searched for as before.
  [[nodiscard]] static bool footer_may_count(const Signature& sig, std::uint64_t file_start, std::uint64_t piece_off,
                                             std::span<const std::uint8_t> piece) {
    if (sig.end != EndRule::gif_walk) return true;
    if (file_start < piece_off || file_start - piece_off > piece.size() ||
        piece.size() - (file_start - piece_off) < kSizerHead)
      return true;
    return _gif_head_may_be_sound(
        ByteView(piece.subspan(static_cast<std::size_t>(file_start - piece_off), kSizerHead)));
  }

  // Decides the hits whose heads are complete; at the end of the stream, all.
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
      const Signature& sig = table_[p.row];
      if (sig.sizer) {
        if (!p.confirm || header_in(p)) settle(p);
      } else if ((p.confirm && !header_in(p)) || !head_passes(sig, ByteView(std::span<const std::uint8_t>(p.head)))) {
        hits_[p.index].known = Known::refused;
        dirty_ = true;
      }
    }
    pending_.resize(keep);
  }

  // A sizer hit with its whole head.
  void settle(const PendingHead& p) { settle(p.offset, p.row, std::span<const std::uint8_t>(p.head)); }
  void settle(std::uint64_t offset, std::size_t row, std::span<const std::uint8_t> bytes) {
    const Signature& sig = table_[row];
    const ByteView head(bytes);
    const auto size = sig.sizer(head, 0);
    // A head that fails its own size test is no header (it would only cut the file
    // before it short through the next-header rule).
    if (!size || !head_passes(sig, head)) return;
    const std::uint64_t capped = std::min<std::uint64_t>(*size, sig.max_size);
    hits_.push_back({offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(capped, UINT32_MAX)),
                     static_cast<std::uint16_t>(row), Known::length});
    dirty_ = true;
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
  // of those only the first; refused hits gone. Below `settled_below` only: a hit above it
  // may still be refused by its head, when the one behind it at its offset must stay. The
  // hits up to sorted_ are in order already, those after it were added since.
  void sort_hits(std::uint64_t settled_below) {
    auto key_len = [&](std::size_t row) { return table_[row].header.size() + table_[row].header_offset; };
    auto before = [&](const ScanHit& a, const ScanHit& b) {
      if (a.offset != b.offset) return a.offset < b.offset;
      const auto la = key_len(a.row), lb = key_len(b.row);
      if (la != lb) return la > lb;
      return a.row < b.row;
    };
    const auto mid = hits_.begin() + static_cast<std::ptrdiff_t>(std::min(sorted_, hits_.size()));
    // A piece's hits mostly come in order already, and after those before them: a flood of
    // headers every few bytes would otherwise sort and merge a million held hits per piece.
    // Sorted by offset, only the hits sharing an offset (the rows of one header) may be out
    // of order: each such run is put in order alone.
    const auto by_offset = [](const ScanHit& a, const ScanHit& b) { return a.offset < b.offset; };
    if (std::is_sorted(mid, hits_.end(), by_offset)) {
      for (auto run = mid; run != hits_.end();) {
        auto run_end = run + 1;
        while (run_end != hits_.end() && run_end->offset == run->offset) ++run_end;
        if (run_end - run > 1) std::sort(run, run_end, before);
        run = run_end;
      }
    } else {
      std::sort(mid, hits_.end(), before);
    }
    if (mid != hits_.begin() && mid != hits_.end() && before(*mid, *(mid - 1)))
      std::inplace_merge(hits_.begin(), mid, hits_.end(), before);
    std::size_t out = 0;
    dups_ = false;
    for (std::size_t i = 0; i < hits_.size(); ++i) {
      if (hits_[i].known == Known::refused) continue;
      if (out > 0 && hits_[out - 1].offset == hits_[i].offset) {
        if (hits_[i].offset < settled_below) continue;
        dups_ = true;
      }
      hits_[out++] = hits_[i];
    }
    hits_.resize(out);
    sorted_ = out;
  }

  // The index of the hit at (offset, row), npos when it is gone.
  std::size_t locate(std::uint64_t offset, std::size_t row) const {
    auto it = std::lower_bound(hits_.begin(), hits_.end(), offset,
                               [](const ScanHit& h, std::uint64_t o) { return h.offset < o; });
    for (; it != hits_.end() && it->offset == offset; ++it)
      if (it->row == row) return static_cast<std::size_t>(it - hits_.begin());
    return static_cast<std::size_t>(-1);
  }

  // Hands out the hits that lie before any the stream can still find (a header found in
  // the next piece begins at most `overlap` bytes before it, a head still filling at most
  // kSizerHead bytes before it) up to the first whose end the stream is still working
  // out, unless that one lags the stream by limits_.lag or more hits are held than
  // limits_.held_hits: then the extraction pass reads on for it.
  std::optional<HitBatch> ready() {
    if (!dirty_ && !dups_ && (hits_.empty() || hits_.front().known == Known::tracking)) {
      if (hits_.empty() || streamed_ - hits_.front().offset < limits_.lag) return std::nullopt;
    }
    const std::uint64_t margin = std::max<std::uint64_t>(kSizerHead, overlap_);
    const std::uint64_t settled_below = streamed_ > margin ? streamed_ - margin : 0;
    const bool resorted = dirty_ || dups_;
    if (resorted) sort_hits(settled_below);
    const bool flood = hits_.size() >= limits_.held_hits;
    std::size_t handed = 0;
    while (handed < hits_.size() && hits_[handed].offset < settled_below) {
      const ScanHit& h = hits_[handed];
      if (h.known == Known::tracking && !flood && streamed_ - h.offset < limits_.lag) break;
      ++handed;
    }
    if (handed == 0 && !resorted) return std::nullopt;
    tracker_.hand_out(hits_, handed, streamed_);
    dirty_ = false;
    HitBatch batch;
    batch.hits.assign(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(handed));
    hits_.erase(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(handed));
    sorted_ = hits_.size();
    relocate_pending();
    if (handed == 0) return std::nullopt;
    if (!hits_.empty()) {
      batch.next_offset = hits_.front().offset;
    } else {
      batch.none_before = settled_below;
    }
    batch.streamed_end = streamed_;
    return batch;
  }

  // The heads still filling find their hits again after the list was sorted and cut.
  void relocate_pending() {
    std::size_t keep = 0;
    for (auto& p : pending_) {
      if (!table_[p.row].sizer) {
        p.index = locate(p.offset, p.row);
        if (p.index == static_cast<std::size_t>(-1)) continue;  // another hit at its offset won
      }
      pending_[keep++] = p;
    }
    pending_.resize(keep);
  }

  // The last batch: every hit still held, the heads completed from the medium.
  std::optional<HitBatch> finish() {
    done_ = true;
    reader_.reset();  // the reading threads end; their counts join the medium's
    HitBatch batch;
    if (stop_) {
      cancelled_ = batch.cancelled = true;
      batch.streamed_end = streamed_;
    } else {
      batch.streamed_end = _streamed_end(start_, end_, dev_.sector_size());
      if (!medium_size_) batch.streamed_end = std::min(batch.streamed_end, data_end_);
    }
    settle_heads(true);
    tracker_.finish(batch.streamed_end, hits_);
    sort_hits(UINT64_MAX);
    hits_.shrink_to_fit();
    batch.hits = std::move(hits_);
    batch.last = true;
    return batch;
  }

  static_assert(sizeof(ScanHit) == 16, "a hit stays 16 bytes");

  RawDevice& dev_;
  const std::uint64_t start_, end_;
  // Kept by value: the pass lives on across calls of next(), when a callback the caller
  // made for the constructor's call may be gone.
  const ProgressFn progress_;
  const CancelFn cancel_;
  const HeaderPassLimits limits_;
  const std::vector<Signature>& table_;
  const std::size_t overlap_;
  const std::optional<std::uint64_t> medium_size_;  // absent: only the cap bounds a JPEG's segment walk
  FooterTracker tracker_;
  const SearchLiterals literals_;
  std::vector<Bytes> patterns_;
  std::unique_ptr<HeaderMatcher> junction_matcher_;
  BlockReaderOptions read_;
  std::optional<BlockReader> reader_;  // from the first call of next() to the end of the stream
  fsscan_detail::DirSectors* dir_sectors_ = nullptr;

  std::vector<ScanHit> hits_;  // held: not handed out yet
  std::size_t sorted_ = 0;     // hits_ up to here are sorted and one per offset
  bool dirty_ = false;         // hits were added or refused since the last sort
  bool dups_ = false;          // hits share an offset above where the sort left them so
  std::vector<PendingHead> pending_;
  std::vector<FooterAt> footers_found_;
  std::vector<HeaderMatch> matches_;
  Bytes carry_, junction_;
  std::array<std::uint8_t, kSizerHead> prev_tail_{};  // the last bytes before the current piece
  std::size_t prev_tail_len_ = 0;
  SectorRanges unreadable_;
  std::uint64_t streamed_ = 0;  // the end of the last piece taken
  std::uint64_t data_end_ = 0;  // the end of the last bytes read
  bool stop_ = false, done_ = false, cancelled_ = false;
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
void HeaderPass::stop() { impl_->stop(); }
void HeaderPass::keep_dir_sectors(fsscan_detail::DirSectors& sectors) { impl_->keep_dir_sectors(sectors); }
bool HeaderPass::cancelled() const { return impl_->cancelled(); }
std::unique_lock<std::mutex> HeaderPass::lend_device() { return impl_->lend_device(); }
const SectorRanges& HeaderPass::unreadable() const { return impl_->unreadable(); }

HeaderPassResult _header_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                              const ProgressFn& progress, const CancelFn& cancel, MatcherKind kind) {
  HeaderPassLimits all;
  all.held_hits = static_cast<std::size_t>(-1);
  all.lag = UINT64_MAX;
  HeaderPass pass(dev, start, end, block_size, progress, cancel, kind, all);
  HeaderPassResult result;
  while (auto batch = pass.next()) {
    result.hits.insert(result.hits.end(), batch->hits.begin(), batch->hits.end());
    result.streamed_end = batch->streamed_end;
    if (batch->last) break;
  }
  if (pass.cancelled()) result = HeaderPassResult{{}, result.streamed_end, true};
  return result;
}

}  // namespace sorvel
