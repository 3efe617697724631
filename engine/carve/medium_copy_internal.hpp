#pragma once
// The one way a recovery copies bytes off the medium into an output file: in pieces of at
// most 8 MiB, the cancel asked before each, unreadable sectors refused (or, when allowed,
// written as the zeros they read as), and a medium of unknown size that ends before the
// bytes do refused with ENXIO. On a medium of known size the file ends where the medium
// does: nothing from there on is written (no zeros passed off as its bytes), and what is
// left out is counted.

#include <cstdint>
#include <span>

#include "engine/carve/carver.hpp"
#include "engine/io/page_buffer_internal.hpp"
#include "platform/output_file.hpp"

namespace sorvel {

inline constexpr std::uint64_t kCopyChunk = 8388608;

class MediumCopy {
 public:
  // `largest`: the longest piece the copy will read at once (the buffer is no larger).
  MediumCopy(RawDevice& dev, platform::OutputFile& out, const ExtractOptions& opts, std::uint64_t largest);

  // Appends `length` bytes of the medium from `offset`; false when cancelled.
  bool copy(std::uint64_t offset, std::uint64_t length);
  // Appends `length` zeros; false when cancelled.
  bool zeros(std::uint64_t length);
  // Reads `length` bytes (at most kCopyChunk and `largest`) from `offset` with the same
  // checks, into a view valid until the next call; absent when cancelled.
  std::optional<std::span<const std::uint8_t>> read(std::uint64_t offset, std::uint64_t length);
  // Appends bytes the caller made (a decompressed unit).
  void write(std::span<const std::uint8_t> bytes);

  // The copy made, committed: ENXIO when the medium ended before its first byte.
  [[nodiscard]] Extracted finish(NameClash on_clash);

  // Sectors that could not be read and were written as zeros so far.
  [[nodiscard]] std::uint64_t unreadable() const { return dev_.bad_sectors() - bad_at_start_; }
  // Bytes not written because a copy came to the medium's end before them.
  [[nodiscard]] std::uint64_t cut_short() const { return cut_short_; }
  // Bytes written so far.
  [[nodiscard]] std::uint64_t written() const { return written_; }

 private:
  RawDevice& dev_;
  platform::OutputFile& out_;
  const ExtractOptions& opts_;
  const bool size_known_;
  const std::uint64_t bad_at_start_;
  const std::uint64_t medium_end_;  // the medium's size; UINT64_MAX when not known
  std::uint64_t cut_short_ = 0;     // set from the first byte past medium_end_ on
  bool ended_ = false;
  std::uint64_t written_ = 0;
  PageBuffer buf_;
};

}  // namespace sorvel
