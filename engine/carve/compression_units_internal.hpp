#pragma once
// How each compression unit of a compressed stream lies in its runs: the one reading of
// the layout that a copy and a read of a stretch share. A unit is stored whole (all its
// runs hold bytes), left out (all holes: zeros), or compressed (bytes, then holes to the
// unit's end); one laid out any other way is taken as stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/file_data.hpp"

namespace sorvel {

// A part of one run that lies in the unit: `len` bytes from `into` bytes into `run`.
struct UnitPiece {
  const DataRun* run = nullptr;
  std::uint64_t into = 0;
  std::uint64_t len = 0;
};

struct UnitLayout {
  std::vector<UnitPiece> pieces;  // in stream order, holes included
  bool compressed = false;        // its stored pieces are LZNT1 chunks; otherwise copied as they are
};

// Walks the units of `runs` in stream order.
class UnitWalk {
 public:
  explicit UnitWalk(const std::vector<DataRun>& runs) : runs_(runs) {}
  // The unit of stream bytes [start, end), `end` no further than the runs reach; units
  // are asked for in increasing order.
  [[nodiscard]] UnitLayout unit(std::uint64_t start, std::uint64_t end);

 private:
  const std::vector<DataRun>& runs_;
  std::size_t r_ = 0;            // the run holding the next byte asked for
  std::uint64_t run_start_ = 0;  // its first stream byte
};

inline UnitLayout UnitWalk::unit(std::uint64_t start, std::uint64_t end) {
  UnitLayout u;
  std::uint64_t real = 0;
  bool hole_seen = false, real_after_hole = false;
  for (std::uint64_t at = start; at < end;) {
    while (run_start_ + runs_[r_].length <= at) run_start_ += runs_[r_++].length;
    const DataRun& run = runs_[r_];
    const std::uint64_t into = at - run_start_;
    const std::uint64_t len = std::min(run.length - into, end - at);
    u.pieces.push_back({&run, into, len});
    if (run.sparse) {
      hole_seen = true;
    } else {
      real += len;
      real_after_hole = real_after_hole || hole_seen;
    }
    at += len;
  }
  u.compressed = hole_seen && !real_after_hole && real != 0;
  return u;
}

}  // namespace sorvel
