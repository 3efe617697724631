#include "engine/io/sector_ranges.hpp"

#include <algorithm>
#include <iterator>

namespace sorvel {

bool SectorRanges::contains(std::uint64_t sector) const {
  auto it = runs_.upper_bound(sector);
  if (it == runs_.begin()) return false;
  --it;
  return sector < it->second;
}

bool SectorRanges::any_in(std::uint64_t first, std::uint64_t end) const {
  if (first >= end) return false;
  if (contains(first)) return true;
  const auto it = runs_.upper_bound(first);  // the first run that starts after `first`
  return it != runs_.end() && it->first < end;
}

void SectorRanges::add(std::uint64_t sector) {
  if (sector == UINT64_MAX) return;  // no run can end past it; no medium reaches it
  add_run(sector, sector + 1);
}

void SectorRanges::add(std::uint64_t first, std::uint64_t count) {
  if (count == 0 || first > UINT64_MAX - count) return;
  add_run(first, first + count);
}

void SectorRanges::add(const SectorRanges& other) {
  for (const auto& [first, end] : other.runs_) add_run(first, end);
}

void SectorRanges::add_run(std::uint64_t first, std::uint64_t end) {
  // Swallow every run that touches [first, end), then store the union once.
  auto it = runs_.upper_bound(first);
  if (it != runs_.begin() && std::prev(it)->second >= first) --it;
  while (it != runs_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    count_ -= it->second - it->first;
    it = runs_.erase(it);
  }
  runs_.emplace(first, end);
  count_ += end - first;
}

}  // namespace sorvel
