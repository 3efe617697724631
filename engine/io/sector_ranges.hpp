#pragma once
// A set of sector numbers kept as runs, so that a damaged area costs one entry however
// many of its sectors are in it, and a sector met twice counts once.

#include <cstdint>
#include <map>

namespace sorvel {

class SectorRanges {
 public:
  void add(std::uint64_t sector);
  // Sectors first to first + count - 1.
  void add(std::uint64_t first, std::uint64_t count);
  void add(const SectorRanges& other);
  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] bool contains(std::uint64_t sector) const;
  // Whether any sector in [first, end) is in the set.
  [[nodiscard]] bool any_in(std::uint64_t first, std::uint64_t end) const;

 private:
  void add_run(std::uint64_t first, std::uint64_t end);
  std::map<std::uint64_t, std::uint64_t> runs_;  // first sector -> one past the last
  std::uint64_t count_ = 0;
};

}  // namespace sorvel
