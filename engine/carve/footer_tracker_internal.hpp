#pragma once
// Ends of footer-delimited files worked out while the header pass streams the medium,
// so the extraction pass need not read a camera card's photos a second time. Each
// footer-row hit gets the same answer the extraction pass's own search would give: the
// JPEG segment walk, then the first footer after it within the cap. A hit whose answer
// needs bytes beyond the streamed range is left open, and the extraction pass reads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/carve/header_pass_internal.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"

namespace sorvel {

// A footer found in the stream: its absolute position and its index in footers().
struct FooterAt {
  std::uint64_t pos;
  std::size_t id;
};

class FooterTracker {
 public:
  FooterTracker(const std::vector<Signature>& table, std::optional<std::uint64_t> medium_size,
                TrackerLimits limits = {});

  // The distinct footers of the table; the matcher reports them too.
  [[nodiscard]] const std::vector<Bytes>& footers() const { return footers_; }
  [[nodiscard]] bool tracks(std::size_t row) const;

  // A hit of a footer row, stored at hits[index], found in the piece at `piece_off`: its
  // Known becomes tracking while a walk or a search goes on for it, and tells what they
  // found once they are through or given up (Known::nothing: read the medium).
  void open(std::vector<ScanHit>& hits, std::size_t index, std::uint64_t piece_off);

  // One piece of the stream: `carry` (the bytes just before it) and `piece` at
  // `piece_off`, with the footers found in it (those beginning in the carry and ending
  // in the piece included). Settles every hit it can in `hits`.
  void advance(std::span<const std::uint8_t> carry, std::span<const std::uint8_t> piece, std::uint64_t piece_off,
               std::vector<FooterAt>& found, std::vector<ScanHit>& hits);

  // The stream ended at `streamed_end`: marks the searches still running.
  void finish(std::uint64_t streamed_end, std::vector<ScanHit>& hits);

  // The hits are handed out up to `handed`, the stream being at `streamed_end`; `hits`
  // were sorted by offset and made one per offset where settled (the tracker finds its
  // hits again by offset and row; one dropped takes its search or walk with it). The hits below `handed` leave: their
  // searches are marked as by finish, their walks given up. The rest are counted from `handed` on.
  void hand_out(std::vector<ScanHit>& hits, std::size_t handed, std::uint64_t streamed_end);

  // What is going on, for tests of the bounds.
  [[nodiscard]] std::size_t walks() const { return walks_.size(); }
  [[nodiscard]] std::size_t searches() const;
  // Walks that met another's chain of segments and go on through it (see advance).
  [[nodiscard]] std::size_t followers() const { return followers_; }
  // Bytes of the stream the walks went through, all of them together.
  [[nodiscard]] std::uint64_t walked() const { return walked_; }

 private:
  // A walk that met the chain of segments of another, neither sound: its outcome follows
  // from that walk's, which it no longer reads itself.
  struct Follower {
    std::size_t hit;
    std::size_t row;
    std::uint64_t offset;
    std::uint64_t start;  // as JpegSegmentWalk::start()
    std::uint64_t limit;
  };
  struct Walk {
    std::size_t hit;
    std::size_t row;
    std::uint64_t offset;
    JpegSegmentWalk segments;
    std::uint64_t serial = 0;
    std::vector<Follower> followers;
    bool merged = false;  // went on as another's follower
  };
  // The walk `w`, standing at a marker at `at` unsound, meets the chain of an earlier
  // walk of this piece there: one of the two follows the other. False when it met none
  // it may join.
  bool join(std::size_t i, std::uint64_t at, std::vector<ScanHit>& hits);
  // What the followers of `w` learn from how far it went.
  void settle_followers(Walk& w, std::vector<ScanHit>& hits);
  static Follower as_follower(const Walk& w);
  // A walk left to the extraction pass, with its followers.
  void give_up(Walk& w, std::vector<ScanHit>& hits);
  struct Search {
    std::size_t hit;
    std::size_t row;
    std::uint64_t offset;
    std::uint64_t from;
    std::uint64_t limit;
    std::uint64_t tail;
  };

  // Starts a footer search, unless `from` lies before `streamed` (the first byte whose
  // footers are still to be looked at): those footers are gone, the medium must be read.
  void search_from(std::vector<ScanHit>& hits, std::size_t hit, std::uint64_t offset, std::size_t row,
                   std::uint64_t from, std::uint64_t streamed);
  // The answer of a search no footer in the stream settled, the stream being through
  // `streamed_end`.
  static void settle_unmet(const Search& s, std::uint64_t streamed_end, std::uint64_t footer_len,
                           std::vector<ScanHit>& hits);
  // What the stream learnt of hits[i]; nothing changes for a hit its head refused.
  static void settle(std::vector<ScanHit>& hits, std::size_t i, Known known, std::uint64_t length = 0);

  const std::vector<Signature>& table_;
  std::optional<std::uint64_t> medium_size_;
  TrackerLimits limits_;
  std::vector<Bytes> footers_;
  std::vector<std::size_t> footer_of_row_;  // index in footers_, or npos
  std::deque<Walk> walks_;                  // oldest first
  // Where the walks of the current piece stood at a marker, not sound, and which walk (by
  // serial) it was; and where a walk that followed another went.
  std::unordered_map<std::uint64_t, std::uint64_t> chain_at_;
  std::unordered_map<std::uint64_t, std::size_t> index_of_serial_;
  std::unordered_map<std::uint64_t, std::uint64_t> moved_to_;
  std::uint64_t next_serial_ = 0;
  std::size_t followers_ = 0;
  std::uint64_t walked_ = 0;
  // Per footer, a heap with the earliest `from` on top: a footer settles every search that
  // began before it, the ones on top.
  std::vector<std::vector<Search>> searches_;
};

}  // namespace sorvel
