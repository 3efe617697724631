/*
 * Merges the files of both scans into one numbered list and reports what each new file changed.
 * Records are only appended, overwritten in place or marked gone, so an index handed out stays
 * valid. Three maps keyed by medium offset decide each case: the first bytes of files named by an
 * entry, the merged runs of those files, and the first bytes of carved files still standing on
 * their own.
 */
#include "core/session/one_list.hpp"

#include <iterator>
#include <numeric>
#include <utility>

namespace sorvel::core {
namespace {

bool named_by_entry(const FoundRecord& r) { return r.rec.sig_name == "fs" || r.lost; }

// Where a record's bytes lie: its runs, or the one run its size gives.
std::vector<Extent> runs_of(const Recovered& r) {
  if (!r.extents.empty()) return r.extents;
  return {Extent{r.offset, r.size}};
}

// An entry that says no size, or whose runs stop before its size, is better told by
// where the carver found the file's end.
bool takes_carved_end(const Recovered& entry) {
  // An entry of 10,000 bytes whose runs hold 8,192 falls short, so the carved end is taken.
  const std::uint64_t held = std::accumulate(entry.extents.begin(), entry.extents.end(), std::uint64_t{0},
                                             [](std::uint64_t n, const Extent& e) { return n + e.length; });
  return entry.size == 0 || held < entry.size;
}

void take_carved_end(Recovered& entry, const Recovered& carved) {
  entry.size = carved.size;
  // The carved file becomes one unbroken run in place of the entry's own runs; path, extension and
  // date are left alone.
  entry.extents = {Extent{carved.offset, carved.size}};
}

}  // namespace

FoundRecord lost_record(const FoundFile& f) {
  FoundRecord r{Recovered{f.name, "fs", f.ext, f.offset, f.size, f.extents}, TileStatus::deleted, f.date, f.folder};
  r.lost = true;
  return r;
}

std::size_t OneList::listed(FoundRecord r) {
  records_.push_back(std::move(r));
  gone_.push_back(false);
  add_entry(records_.size() - 1);
  return records_.size() - 1;
}

std::vector<ListChange> OneList::found(FoundRecord r) {
  std::vector<ListChange> out;
  const std::uint64_t at = r.rec.offset;
  if (named_by_entry(r)) {
    // Two entries of one first byte are one file; the quick scan's came first.
    if (entry_at_.contains(at)) return out;
    std::size_t index = 0;
    if (const auto carved = carved_at_.find(at); carved != carved_at_.end()) {
      index = carved->second;
      carved_at_.erase(carved);
      // Must come before the next line, which overwrites the carved record whose size and offset
      // are read here.
      if (takes_carved_end(r.rec)) take_carved_end(r.rec, records_[index].rec);
      // The named file takes over the carved one's number, so the caller sees a change and not a
      // new file.
      records_[index] = std::move(r);
      out.push_back({ListChange::Kind::changed, index});
    } else {
      records_.push_back(std::move(r));
      gone_.push_back(false);
      index = records_.size() - 1;
      out.push_back({ListChange::Kind::added, index});
    }
    add_entry(index);
    withdraw_inside(runs_of(records_[index].rec), at, out);
    return out;
  }

  if (const auto entry = entry_at_.find(at); entry != entry_at_.end()) {
    Recovered& named = records_[entry->second].rec;
    if (!takes_carved_end(named)) return out;
    take_carved_end(named, r.rec);
    // The entry is already known by its first byte, so this call only adds the new run to the
    // covered ranges.
    add_entry(entry->second);
    out.push_back({ListChange::Kind::changed, entry->second});
    return out;
  }
  // Dropped without a change: the start lies inside a named file, or another carved file already
  // starts there.
  if (covered(at) || carved_at_.contains(at)) return out;
  if (r.folder.empty()) r.folder = std::string(DEEP_FOLDER);
  records_.push_back(std::move(r));
  gone_.push_back(false);
  carved_at_.emplace(at, records_.size() - 1);
  out.push_back({ListChange::Kind::added, records_.size() - 1});
  return out;
}

void OneList::drop(std::size_t index) {
  if (index >= records_.size() || gone_[index]) return;
  gone_[index] = true;
  ++withdrawn_;
  const std::uint64_t at = records_[index].rec.offset;
  // The index is compared because the map may hold another record with the same first byte.
  if (auto it = carved_at_.find(at); it != carved_at_.end() && it->second == index) carved_at_.erase(it);
  if (auto it = entry_at_.find(at); it != entry_at_.end() && it->second == index) entry_at_.erase(it);
}

std::vector<Recovered> OneList::results() const {
  std::vector<Recovered> out;
  out.reserve(count());
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (!gone_[i]) out.push_back(records_[i].rec);
  return out;
}

void OneList::add_entry(std::size_t index) {
  const Recovered& r = records_[index].rec;
  // emplace leaves an existing key alone, so the first entry listed at an offset keeps it.
  entry_at_.emplace(r.offset, index);
  for (const Extent& e : runs_of(r)) {
    // An empty run covers no byte and would only put an empty range in the map.
    if (e.length == 0) continue;
    std::uint64_t from = e.offset, to = e.offset + e.length;
    // Merged with every run it touches, so that the runs stay apart and ordered.
    auto it = covered_.upper_bound(from);
    // Steps back to a range that reaches or touches the new one. With 100–200 and 300–400 held,
    // adding 200–300 starts at the first, swallows both and leaves 100–400.
    if (it != covered_.begin() && std::prev(it)->second >= from) --it;
    while (it != covered_.end() && it->first <= to) {
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = covered_.erase(it);
    }
    covered_.emplace(from, to);
  }
}

bool OneList::covered(std::uint64_t offset) const {
  auto it = covered_.upper_bound(offset);
  if (it == covered_.begin()) return false;
  // The end is exclusive: a file starting right where a range ends is not covered. One look back
  // is enough because the ranges never overlap.
  return offset < std::prev(it)->second;
}

void OneList::withdraw_inside(const std::vector<Extent>& runs, std::uint64_t start, std::vector<ListChange>& out) {
  for (const Extent& e : runs) {
    for (auto it = carved_at_.lower_bound(e.offset); it != carved_at_.end() && it->first < e.offset + e.length;) {
      if (it->first == start) {
        ++it;
        continue;
      }
      // The record stays in records_ and is only marked, which keeps the other numbers in place.
      gone_[it->second] = true;
      ++withdrawn_;
      out.push_back({ListChange::Kind::withdrawn, it->second});
      it = carved_at_.erase(it);
    }
  }
}

}  // namespace sorvel::core
