#pragma once
// The reads of end resolution, shared by every hit of one carve. Headers lie close
// together (a photo's thumbnail, a flood of false ones), so the windows read for one hit
// serve the next; a footer search remembers how far it found nothing, so the hits of a
// run that all wait for one footer read the bytes before it once; and a budget of work
// bounds what hostile bytes can make the walks and searches do in all.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/carve/signatures.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/page_buffer_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {

// Work the resolution of a whole carve may do, in bytes read or inflated: a base, and so
// many times the bytes scanned. The walks of real files read a part of each file, and a
// file with an exact end hides the headers inside it; only floods of crafted headers
// whose structures fail come near it.
inline constexpr std::uint64_t kEndWorkBase = 268435456;  // 256 MiB
inline constexpr std::uint64_t kEndWorkPerByte = 16;
// What one request of a walk costs besides its bytes.
inline constexpr std::uint64_t kEndWorkPerCall = 64;
[[nodiscard]] std::uint64_t end_work_budget(std::uint64_t scanned);

class EndReads {
 public:
  // `budget`: the work allowed; unbounded when absent.
  explicit EndReads(RawDevice& dev, std::optional<std::uint64_t> budget = std::nullopt);
  // Raises the work allowed in all to `budget` (a medium of unknown size, scanned further).
  void allow(std::uint64_t budget);

  [[nodiscard]] RawDevice& device() { return dev_; }
  // The medium's size, asked once.
  [[nodiscard]] std::optional<std::uint64_t> medium_size() const { return medium_size_; }

  // The `n` bytes at absolute offset `at` (zeros where the medium has none), from a window
  // read before when one holds them. A window read for them ends before `until` (rounded
  // up to a sector) and before the medium's end, so that no read goes past a file's cap or
  // the medium. Valid until the next call.
  [[nodiscard]] ByteView bytes(std::uint64_t at, std::size_t n, std::uint64_t until = UINT64_MAX);

  // Takes `units` of work from the budget; false, taking nothing, when not that much is left
  // or the time set by stop_at() has come.
  bool spend(std::uint64_t units);
  // From `deadline` on every step is refused, as when the budget is spent.
  void stop_at(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Unreadable sectors met by other handles on the medium, beside the device's own.
  void also_unreadable(const SectorRanges* sectors) { also_unreadable_ = sectors; }
  // Whether a byte of [from, to) lies in a sector that could not be read so far.
  [[nodiscard]] bool unreadable_between(std::uint64_t from, std::uint64_t to) const;
  // True once a step was refused for want of budget.
  [[nodiscard]] bool spent() const { return exhausted_; }

  // The end (exclusive, with the trailer) of the first footer of `sig` that begins at or
  // after `from` and ends within `start + cap`; absent when there is none or the budget ran
  // out first.
  std::optional<std::uint64_t> find_footer(std::uint64_t start, std::uint64_t from, const Signature& sig,
                                           std::uint64_t cap);

 private:
  struct Window {
    std::uint64_t base = 0;
    PageBuffer data;
    std::uint64_t used = 0;  // when last served: the oldest is read over
  };
  // What one footer's searches have found: from `from`, the first occurrence is at `found`,
  // or there is none that ends at or before `to`.
  struct Memo {
    Bytes footer;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::optional<std::uint64_t> found;
  };

  Memo& memo_of(const Bytes& footer);
  // The first occurrence of `footer` in [from, limit), reading the medium.
  std::optional<std::uint64_t> search(const Bytes& footer, std::uint64_t from, std::uint64_t limit, bool& gave_up);

  RawDevice& dev_;
  std::optional<std::uint64_t> budget_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  const SectorRanges* also_unreadable_ = nullptr;
  std::uint64_t used_ = 0;
  bool exhausted_ = false;
  std::optional<std::uint64_t> medium_size_;
  std::array<Window, 8> windows_;
  std::uint64_t clock_ = 0;
  PageBuffer large_;   // a request larger than a window
  PageBuffer search_;  // the footer search's one buffer: carry and chunk
  std::vector<Memo> memos_;
};

}  // namespace sorvel
