#include "engine/carve/footer_tracker_internal.hpp"

#include <algorithm>
#include <utility>

namespace sorvel {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The heap order of the searches: the earliest start on top.
template <typename S>
bool later(const S& a, const S& b) {
  return a.from > b.from;
}

}  // namespace

FooterTracker::FooterTracker(const std::vector<Signature>& table, std::optional<std::uint64_t> medium_size,
                             TrackerLimits limits)
    : table_(table), medium_size_(medium_size), limits_(limits), footer_of_row_(table.size(), npos) {
  for (std::size_t row = 0; row < table.size(); ++row) {
    const Signature& s = table[row];
    // Every row with a footer but no size field: the footer is its rule, or its fallback
    // and where its walk starts (GIF, PDF, ZIP).
    if (s.sizer || !s.footer || s.footer->empty()) continue;
    auto it = std::find(footers_.begin(), footers_.end(), *s.footer);
    if (it == footers_.end()) it = footers_.insert(footers_.end(), *s.footer);
    footer_of_row_[row] = static_cast<std::size_t>(it - footers_.begin());
  }
  searches_.resize(footers_.size());
}

bool FooterTracker::tracks(std::size_t row) const { return footer_of_row_[row] != npos; }

std::size_t FooterTracker::searches() const {
  std::size_t n = 0;
  for (const auto& heap : searches_) n += heap.size();
  return n;
}

void FooterTracker::settle(std::vector<ScanHit>& hits, std::size_t i, Known known, std::uint64_t length) {
  ScanHit& h = hits[i];
  if (h.known == Known::refused) return;
  h.known = known;
  if (known == Known::length) h.length = static_cast<std::uint32_t>(length);
}

void FooterTracker::search_from(std::vector<ScanHit>& hits, std::size_t hit, std::uint64_t offset, std::size_t row,
                                std::uint64_t from, std::uint64_t streamed) {
  if (from < streamed) {
    settle(hits, hit, Known::nothing);
    return;
  }
  const Signature& s = table_[row];
  auto& heap = searches_[footer_of_row_[row]];
  heap.push_back({hit, row, offset, from, add_capped(offset, s.max_size), s.footer->size() + s.footer_trailer});
  std::push_heap(heap.begin(), heap.end(), later<Search>);
  settle(hits, hit, Known::tracking);
  if (heap.size() > limits_.searches_per_footer) {
    std::pop_heap(heap.begin(), heap.end(), later<Search>);
    settle(hits, heap.back().hit, Known::nothing);
    heap.pop_back();
  }
}

void FooterTracker::open(std::vector<ScanHit>& hits, std::size_t index, std::uint64_t piece_off) {
  const ScanHit& hit = hits[index];
  const Signature& s = table_[hit.row];
  if (s.end == EndRule::jpeg_walk) {
    std::uint64_t limit = add_capped(hit.offset, s.max_size);
    if (medium_size_) limit = std::min(limit, *medium_size_);
    // The header holds FF D8.
    walks_.push_back({index, hit.row, hit.offset, JpegSegmentWalk(hit.offset + 2, limit), next_serial_++, {}, false});
    settle(hits, index, Known::tracking);
    if (walks_.size() > limits_.walks) {
      give_up(walks_.front(), hits);
      walks_.pop_front();
    }
    return;
  }
  search_from(hits, index, hit.offset, hit.row, hit.offset + s.header.size(), piece_off);
}

FooterTracker::Follower FooterTracker::as_follower(const Walk& w) {
  return {w.hit, w.row, w.offset, w.segments.start(), w.segments.limit()};
}

void FooterTracker::give_up(Walk& w, std::vector<ScanHit>& hits) {
  settle(hits, w.hit, Known::nothing);
  for (const Follower& f : w.followers) settle(hits, f.hit, Known::nothing);
  followers_ -= w.followers.size();
  w.followers.clear();
}

bool FooterTracker::join(std::size_t i, std::uint64_t at, std::vector<ScanHit>& hits) {
  const auto met = chain_at_.find(at);
  if (met == chain_at_.end()) return false;
  std::uint64_t serial = met->second;
  for (auto moved = moved_to_.find(serial); moved != moved_to_.end(); moved = moved_to_.find(serial))
    serial = moved->second;
  // The next walk to meet the chain here finds where it went at once.
  for (std::uint64_t s = met->second; s != serial;) {
    auto& to = moved_to_[s];
    s = std::exchange(to, serial);
  }
  met->second = serial;
  const auto found = index_of_serial_.find(serial);
  if (found == index_of_serial_.end() || found->second == i) return false;
  Walk& w = walks_[i];
  Walk& other = walks_[found->second];
  // The one it met went on from there within its bounds: it is still going and not sound.
  if (other.merged || other.segments.state() != JpegSegmentWalk::State::more || other.segments.sound()) return false;
  if (followers_ + 1 + w.followers.size() + other.followers.size() > limits_.followers) return false;
  const JpegSegmentWalk& a = w.segments;
  const JpegSegmentWalk& b = other.segments;
  Walk* lead = nullptr;
  Walk* follow = nullptr;
  if (a.start() >= b.start() && a.limit() >= b.limit()) {
    // This walk would have read what the other read since, and passed every bound it did.
    w.segments = b.with_bounds(a.start(), a.limit());
    lead = &w, follow = &other;
  } else if (a.start() <= b.start() && a.limit() <= b.limit()) {
    lead = &other, follow = &w;
  } else {
    return false;
  }
  // The longer list is kept and the shorter added to it: the order of followers is no matter.
  if (lead->followers.size() < follow->followers.size()) lead->followers.swap(follow->followers);
  lead->followers.push_back(as_follower(*follow));
  lead->followers.insert(lead->followers.end(), follow->followers.begin(), follow->followers.end());
  followers_ += 1;
  follow->followers.clear();
  follow->merged = true;
  moved_to_[follow->serial] = lead->serial;
  (void)hits;
  return true;
}

void FooterTracker::settle_followers(Walk& w, std::vector<ScanHit>& hits) {
  if (w.followers.empty()) return;
  const JpegSegmentWalk& s = w.segments;
  if (s.sound()) {
    // Its first table, frame or scan came before or after a follower's bounds: the
    // medium is read for them as for any walk given up.
    for (const Follower& f : w.followers) settle(hits, f.hit, Known::nothing);
    followers_ -= w.followers.size();
    w.followers.clear();
    return;
  }
  if (s.state() != JpegSegmentWalk::State::more) {
    // Chance bytes before any table: each follower read the same ones, or failed before.
    for (const Follower& f : w.followers) settle(hits, f.hit, Known::refused);
    followers_ -= w.followers.size();
    w.followers.clear();
    return;
  }
  // A follower fails, not sound, at the first segment that ends past its bounds, or at a
  // byte past its limit: those the walk went through.
  std::size_t keep = 0;
  for (const Follower& f : w.followers) {
    if (s.next() >= f.limit || s.chain_end() > f.limit ||
        s.chain_end() - f.start > JpegSegmentWalk::kMaxBytesBeforeSound) {
      settle(hits, f.hit, Known::refused);
      continue;
    }
    w.followers[keep++] = f;
  }
  followers_ -= w.followers.size() - keep;
  w.followers.resize(keep);
}

void FooterTracker::advance(std::span<const std::uint8_t> carry, std::span<const std::uint8_t> piece,
                            std::uint64_t piece_off, std::vector<FooterAt>& found, std::vector<ScanHit>& hits) {
  const std::uint64_t win_off = piece_off - carry.size();
  const std::uint64_t win_end = piece_off + piece.size();

  // The JPEG segment walks go on where they stopped; a walk never looks back, so the
  // carry serves only one that stopped inside it. A walk not yet sound goes segment by
  // segment: where it stands at a marker at which a walk before it in this piece stood,
  // neither sound, the two read the same segments from there on, and only the one that
  // starts later (and so may read further) goes on; the other follows it. Starts whose
  // segments run on through the starts after them would otherwise each read the chain.
  chain_at_.clear();
  moved_to_.clear();
  index_of_serial_.clear();
  for (std::size_t i = 0; i < walks_.size(); ++i) index_of_serial_[walks_[i].serial] = i;
  using State = JpegSegmentWalk::State;
  for (std::size_t i = 0; i < walks_.size(); ++i) {
    for (;;) {
      Walk& w = walks_[i];
      if (w.merged || w.segments.state() != State::more) break;
      const std::uint64_t at = w.segments.next();
      if (at >= win_end || at < win_off) break;  // before the carry cannot happen: it was fed everything before
      const std::span<const std::uint8_t> bytes = at >= piece_off
                                                      ? piece.subspan(static_cast<std::size_t>(at - piece_off))
                                                      : carry.subspan(static_cast<std::size_t>(at - win_off));
      if (!w.segments.sound() && w.segments.at_marker()) {
        if (join(i, at, hits)) continue;  // went on as the walk it met, or follows it
        chain_at_[at] = w.serial;
      }
      w.segments.feed(bytes, !w.segments.sound());
      walked_ += std::min(w.segments.next(), win_end) - at;
    }
  }
  std::size_t keep = 0;
  for (std::size_t i = 0; i < walks_.size(); ++i) {
    Walk& w = walks_[i];
    if (w.merged) continue;
    settle_followers(w, hits);
    switch (w.segments.state()) {
      case State::more:
        if (keep != i) walks_[keep] = std::move(w);
        ++keep;
        break;
      case State::ends:
        if (!w.segments.sound()) {
          settle(hits, w.hit, Known::refused);
        } else {
          settle(hits, w.hit, Known::length, w.segments.end() - w.offset);
        }
        break;
      case State::scan:
        search_from(hits, w.hit, w.offset, w.row, w.segments.end(), piece_off);
        break;
      case State::fails:
        // Chance bytes after FF D8 FF: no file.
        if (!w.segments.sound()) {
          settle(hits, w.hit, Known::refused);
          break;
        }
        // A damaged JPEG: the fallback searches from the header, which may lie in pieces
        // already gone.
        hits[w.hit].guess = true;
        search_from(hits, w.hit, w.offset, w.row, w.offset + table_[w.row].header.size(), piece_off);
        break;
    }
  }
  walks_.erase(walks_.begin() + static_cast<std::ptrdiff_t>(keep), walks_.end());

  // A footer settles every search that began at or before it: the first footer after its
  // start, which is an end unless it passes the search's cap.
  std::sort(found.begin(), found.end(), [](const FooterAt& a, const FooterAt& b) { return a.pos < b.pos; });
  for (const FooterAt& f : found) {
    auto& heap = searches_[f.id];
    const std::uint64_t f_end = f.pos + footers_[f.id].size();
    while (!heap.empty() && heap.front().from <= f.pos) {
      const Search& s = heap.front();
      if (f_end <= s.limit) {
        settle(hits, s.hit, Known::length, f.pos + s.tail - s.offset);
      } else {
        settle(hits, s.hit, Known::absent);
      }
      std::pop_heap(heap.begin(), heap.end(), later<Search>);
      heap.pop_back();
    }
  }
}

void FooterTracker::settle_unmet(const Search& s, std::uint64_t streamed_end, std::uint64_t footer_len,
                                 std::vector<ScanHit>& hits) {
  // Every footer that ends in the stream has been looked at; one that straddles the
  // stream's end begins in its last len - 1 bytes.
  if (s.limit <= streamed_end) {
    settle(hits, s.hit, Known::absent);
    return;
  }
  const std::uint64_t resume_at = streamed_end - std::min<std::uint64_t>(streamed_end, footer_len - 1);
  // A search that would begin in the last bytes streamed begins at its own start.
  settle(hits, s.hit, s.from <= resume_at ? Known::search_on : Known::nothing);
}

void FooterTracker::finish(std::uint64_t streamed_end, std::vector<ScanHit>& hits) {
  for (std::size_t id = 0; id < searches_.size(); ++id) {
    for (const Search& s : searches_[id]) settle_unmet(s, streamed_end, footers_[id].size(), hits);
    searches_[id].clear();
  }
  for (Walk& w : walks_) give_up(w, hits);  // their ends are read from the medium
  walks_.clear();
}

void FooterTracker::hand_out(std::vector<ScanHit>& hits, std::size_t handed, std::uint64_t streamed_end) {
  auto locate = [&](std::uint64_t offset, std::size_t row) {
    auto it = std::lower_bound(hits.begin(), hits.end(), offset,
                               [](const ScanHit& h, std::uint64_t o) { return h.offset < o; });
    for (; it != hits.end() && it->offset == offset; ++it)
      if (it->row == row) return static_cast<std::size_t>(it - hits.begin());
    return npos;
  };
  std::deque<Walk> walks;
  for (Walk& w : walks_) {
    // The followers, older than the walk they follow, are mostly handed out before it.
    std::size_t keep = 0;
    for (Follower& f : w.followers) {
      const std::size_t at = locate(f.offset, f.row);
      if (at == npos) continue;
      if (at < handed) {
        settle(hits, at, Known::nothing);
        continue;
      }
      f.hit = at;
      w.followers[keep++] = f;
    }
    followers_ -= w.followers.size() - keep;
    w.followers.resize(keep);
    const std::size_t at = locate(w.offset, w.row);
    if (at == npos || at < handed) {
      if (at != npos) settle(hits, at, Known::nothing);  // a walk handed out is read from the medium
      for (const Follower& f : w.followers) settle(hits, f.hit, Known::nothing);
      followers_ -= w.followers.size();
      continue;
    }
    w.hit = at - handed;
    for (Follower& f : w.followers) f.hit -= handed;
    walks.push_back(std::move(w));
  }
  walks_ = std::move(walks);
  for (std::size_t id = 0; id < searches_.size(); ++id) {
    std::vector<Search> kept;
    for (Search s : searches_[id]) {
      const std::size_t at = locate(s.offset, s.row);
      if (at == npos) continue;
      s.hit = at;
      if (at < handed) {
        settle_unmet(s, streamed_end, footers_[id].size(), hits);
        continue;
      }
      s.hit = at - handed;
      kept.push_back(s);
    }
    std::make_heap(kept.begin(), kept.end(), later<Search>);
    searches_[id] = std::move(kept);
  }
}

}  // namespace sorvel
