#pragma once
// Which carved files may overlap. A file whose end is exact holds every header inside it:
// those are its own parts (a photo's thumbnail, an archive's members) and become no file.
// A file whose end is a guess (a damaged structure's first footer, the cap or the next
// header) hides nothing, so that a real file inside a false one is not lost; but no more
// than a bound of such guesses may overlap any byte. A file passed by for its type hides
// the headers inside it unless their own ends are exact.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace sorvel {

class OverlapPolicy {
 public:
  // `overlapping_guesses`: the most files with guessed ends over any byte.
  explicit OverlapPolicy(std::size_t overlapping_guesses) : overlapping_guesses_(overlapping_guesses) {}

  // Before its end is known: whether a hit at `offset` lies inside a delivered file
  // whose end is exact.
  [[nodiscard]] bool covered(std::uint64_t offset) const { return offset < covered_until_; }
  // Before its end is known: whether a hit at `offset` lies inside a file passed by for
  // its type; one of a type not asked for is then left alone at once.
  [[nodiscard]] bool hidden(std::uint64_t offset) const { return offset < hidden_until_; }

  // A file ending at `end`, of a type not asked for, passed by.
  void pass_by(std::uint64_t end, bool exact);
  // Whether a file at `offset` of a type asked for may be delivered.
  [[nodiscard]] bool admits(std::uint64_t offset, bool exact);
  // A file ending at `end` delivered.
  void delivered(std::uint64_t end, bool exact);

 private:
  std::size_t overlapping_guesses_;
  // The end of the last delivered file whose end is exact.
  std::uint64_t covered_until_ = 0;
  // The end of the last file passed by for its type whose end is exact.
  std::uint64_t hidden_until_ = 0;
  // The ends of the delivered files with guessed ends that may still overlap the next hit.
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> guesses_;
};

}  // namespace sorvel
