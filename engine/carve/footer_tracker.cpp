#include "engine/carve/footer_tracker.hpp"

#include <algorithm>

namespace sorvel {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool standalone(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

FooterTracker::FooterTracker(const std::vector<Signature>& table, std::optional<std::uint64_t> medium_size)
    : table_(table), medium_size_(medium_size), footer_of_row_(table.size(), npos) {
  for (std::size_t row = 0; row < table.size(); ++row) {
    const Signature& s = table[row];
    // The same precedence as end resolution: box walk and sizer rows never search.
    if (s.container || s.sizer || !s.footer || s.footer->empty()) continue;
    auto it = std::find(footers_.begin(), footers_.end(), *s.footer);
    if (it == footers_.end()) it = footers_.insert(footers_.end(), *s.footer);
    footer_of_row_[row] = static_cast<std::size_t>(it - footers_.begin());
  }
  searches_.resize(footers_.size());
}

bool FooterTracker::tracks(std::size_t row) const { return footer_of_row_[row] != npos; }

void FooterTracker::search_from(std::size_t hit, std::uint64_t offset, std::size_t row, std::uint64_t from,
                                std::uint64_t streamed) {
  if (from < streamed) return;
  const Signature& s = table_[row];
  searches_[footer_of_row_[row]].push_back(
      {hit, offset, from, add_capped(offset, s.max_size), s.footer->size() + s.footer_trailer});
}

void FooterTracker::open(std::size_t index, const ScanHit& hit, std::uint64_t piece_off) {
  const Signature& s = table_[hit.row];
  if (s.ext == "jpg") {
    std::uint64_t limit = add_capped(hit.offset, s.max_size);
    if (medium_size_) limit = std::min(limit, *medium_size_);
    walks_.push_back({index, hit.row, hit.offset, hit.offset + 2, limit});  // the header holds FF D8
    return;
  }
  search_from(index, hit.offset, hit.row, hit.offset + s.header.size(), piece_off);
}

void FooterTracker::advance(std::span<const std::uint8_t> carry, std::span<const std::uint8_t> piece,
                            std::uint64_t piece_off, std::vector<FooterAt>& found, std::vector<ScanHit>& hits) {
  const std::uint64_t win_off = piece_off - carry.size();
  const std::uint64_t win_end = piece_off + piece.size();
  // A byte of the window; -1 when it is not streamed yet, -2 when it lies at or past the limit.
  auto byte_at = [&](std::uint64_t p, std::uint64_t limit) -> int {
    if (p >= limit) return -2;
    if (p >= win_end) return -1;
    if (p >= piece_off) return piece[static_cast<std::size_t>(p - piece_off)];
    if (p >= win_off) return carry[static_cast<std::size_t>(p - win_off)];
    return -2;  // cannot happen: a walk never waits on bytes the window has left behind
  };

  // The JPEG segment walks, as _walk_jpeg does it on the medium.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < walks_.size(); ++i) {
    Walk w = walks_[i];
    enum { wait, fail, ends, scan } outcome = wait;
    std::uint64_t at = 0;
    for (;;) {
      const int b = byte_at(w.pos, w.limit);
      if (b == -1) break;
      if (b != 0xFF) {
        outcome = fail;
        break;
      }
      std::uint64_t m_pos = w.pos + 1;
      int m = byte_at(m_pos, w.limit);
      while (m == 0xFF) m = byte_at(++m_pos, w.limit);
      if (m == -1) {
        w.pos = m_pos - 1;  // a run of fill bytes is the same walk from its last FF
        break;
      }
      if (m < 0 || m == 0x00) {
        outcome = fail;
        break;
      }
      if (standalone(static_cast<std::uint8_t>(m))) {
        w.pos = m_pos + 1;
        continue;
      }
      if (m == 0xD9) {
        outcome = ends;
        at = m_pos + 1;
        break;
      }
      const int hi = byte_at(m_pos + 1, w.limit), lo = byte_at(m_pos + 2, w.limit);
      if (hi == -1 || lo == -1) {
        w.pos = m_pos - 1;
        break;
      }
      if (hi < 0 || lo < 0) {
        outcome = fail;
        break;
      }
      const std::uint64_t len = (static_cast<std::uint64_t>(hi) << 8) | static_cast<std::uint64_t>(lo);
      const std::uint64_t next = m_pos + 1 + len;
      if (len < 2 || next > w.limit) {
        outcome = fail;
        break;
      }
      if (m == 0xDA) {
        outcome = scan;
        at = next;
        break;
      }
      w.pos = next;
    }
    switch (outcome) {
      case wait:
        walks_[keep++] = w;
        break;
      case ends:
        hits[w.hit].known = static_cast<std::uint32_t>(at - w.offset);
        break;
      case scan:
        search_from(w.hit, w.offset, w.row, at, piece_off);
        break;
      case fail:
        // The fallback searches from the header, which may lie in pieces already gone.
        search_from(w.hit, w.offset, w.row, w.offset + table_[w.row].header.size(), piece_off);
        break;
    }
  }
  walks_.resize(keep);

  // The first footer at or after each search's start, ending within its cap.
  std::sort(found.begin(), found.end(), [](const FooterAt& a, const FooterAt& b) { return a.pos < b.pos; });
  for (const FooterAt& f : found) {
    auto& list = searches_[f.id];
    if (list.empty()) continue;
    const std::uint64_t f_end = f.pos + footers_[f.id].size();
    std::size_t k = 0;
    for (const Search& s : list) {
      if (s.from <= f.pos && f_end <= s.limit) {
        hits[s.hit].known = static_cast<std::uint32_t>(f.pos + s.tail - s.offset);
      } else {
        list[k++] = s;
      }
    }
    list.resize(k);
  }
  // A search whose cap lies inside what has been streamed can find nothing more.
  for (auto& list : searches_) {
    std::size_t k = 0;
    for (const Search& s : list) {
      if (s.limit <= win_end) {
        hits[s.hit].known = kKnownAbsent;
      } else {
        list[k++] = s;
      }
    }
    list.resize(k);
  }
}

void FooterTracker::finish(std::uint64_t streamed_end, std::vector<ScanHit>& hits) {
  for (std::size_t id = 0; id < searches_.size(); ++id) {
    const std::uint64_t resume_at = streamed_end - std::min<std::uint64_t>(streamed_end, footers_[id].size() - 1);
    // Every footer from `from` that ends in the stream has been looked at; one that
    // straddles the stream's end begins in its last len - 1 bytes.
    for (const Search& s : searches_[id])
      if (s.from <= resume_at) hits[s.hit].known = kKnownSearchOn;
    searches_[id].clear();
  }
  walks_.clear();  // their ends are read from the medium
}

}  // namespace sorvel
