#include <algorithm>

#include "engine/carve/overlap_internal.hpp"

namespace sorvel {

void OverlapPolicy::pass_by(std::uint64_t end, bool exact) {
  if (exact) hidden_until_ = std::max(hidden_until_, end);
}

bool OverlapPolicy::admits(std::uint64_t offset, bool exact) {
  if (exact) return true;
  // A guess inside a passed-by file is one of its parts read as a file of its own.
  if (hidden(offset)) return false;
  while (!guesses_.empty() && guesses_.top() <= offset) guesses_.pop();
  return guesses_.size() < overlapping_guesses_;
}

void OverlapPolicy::delivered(std::uint64_t end, bool exact) {
  if (exact) {
    covered_until_ = end;
  } else {
    guesses_.push(end);
  }
}

}  // namespace sorvel
