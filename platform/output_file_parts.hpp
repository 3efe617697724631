#pragma once
// What both halves of OutputFile share: the temporary name, the folder of a path, and
// the table of unfinished files that remove_unfinished_outputs() empties.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/output_file.hpp"

namespace sorvel::platform::output_detail {

// ".sorvel-<16 hex digits>.part": short, so that it fits wherever the final name fits.
std::string temp_file_name();
// The folder part of `path` with its trailing separator; empty for a bare name.
std::string folder_of(const std::string& path);

// Calls `taken(target)`, which tries to give the file the name `target` and says whether
// that name was taken, with `path`, then under next_free with its numbered names until
// one is not taken. Returns the last name tried.
template <typename Taken>
std::string name_in_turn(const std::string& path, NameClash clash, Taken taken) {
  const std::string folder = folder_of(path);
  const std::string name = path.substr(folder.size());
  std::string target = path;
  for (unsigned k = 1; taken(target) && clash == NameClash::next_free && k <= 1000000; ++k)
    target = folder + numbered_name(name, k);
  return target;
}

// Paths of unfinished files, readable from a signal handler: fixed storage, no locks,
// no allocation.
template <typename Char, std::size_t Length>
class PendingPaths {
 public:
  // The slot now holding `path`, or -1 when it is too long or every slot is taken (such
  // a file is still removed on every way out but a kill).
  int remember(std::basic_string_view<Char> path) noexcept {
    if (path.size() >= Length) return -1;
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!slots_[i].state.compare_exchange_strong(expected, kFilling)) continue;
      path.copy(slots_[i].path, path.size());
      slots_[i].path[path.size()] = Char{};
      slots_[i].state.store(kHeld);
      return i;
    }
    return -1;
  }
  void forget(int slot) noexcept {
    if (slot >= 0) slots_[slot].state.store(kFree);
  }
  template <typename Fn>
  void for_each(Fn fn) noexcept {
    for (auto& s : slots_)
      if (s.state.load() == kHeld) fn(s.path);
  }

 private:
  static constexpr int kSlots = 16, kFree = 0, kFilling = 1, kHeld = 2;
  struct Slot {
    std::atomic<int> state{kFree};
    Char path[Length];
  };
  Slot slots_[kSlots];
};

}  // namespace sorvel::platform::output_detail
