#pragma once
// Where a JPEG's end marker search may begin: after its header segments. A camera JPEG
// carries an EXIF thumbnail, a whole JPEG with its own end marker, inside APP1; searching
// from the header would cut every such photo at its thumbnail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/io/reader.hpp"

namespace sorvel {

// The marker segments of one JPEG, walked from just after its FF D8 as the bytes come:
// any number of pieces, in order, each beginning at next(). The walk never looks back,
// so the header pass can feed it the pieces it streams and a reader the windows it reads.
// It stops at the end marker, at the start-of-scan segment, or at anything that is not a
// well-formed segment or would reach `limit`.
//
// A JPEG's first segments tell it from chance bytes: application and comment segments,
// then a quantisation or Huffman table, a frame or a scan header whose lengths and first
// fields fit their kind. The walk is sound() once it has passed one of those; a start
// that fails before is no JPEG, one that fails after is a damaged one.
class JpegSegmentWalk {
 public:
  enum class State {
    more,   // wants the bytes from next() on
    ends,   // an end marker before any scan: end() is the file's end
    scan,   // end() is the first byte after the start-of-scan segment
    fails,  // not a chain of segments within the limit
  };

  // `after_soi`: the position right after FF D8; `limit`: the first byte the walk may
  // not read.
  JpegSegmentWalk(std::uint64_t after_soi, std::uint64_t limit) : start_(after_soi), pos_(after_soi), limit_(limit) {}

  // Bytes of application and comment segments a walk goes through before its first table,
  // frame or scan header at most: a camera's EXIF, ICC profile and maker notes take well
  // under it. Starts every few KiB whose segments run on through the starts after them
  // would otherwise each walk to the end of the medium.
  static constexpr std::uint64_t kMaxBytesBeforeSound = 2097152;

  [[nodiscard]] std::uint64_t next() const { return pos_; }
  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] std::uint64_t end() const { return end_; }
  // A table, frame or scan header was well formed: the bytes are a JPEG's.
  [[nodiscard]] bool sound() const { return sound_; }
  [[nodiscard]] std::uint64_t start() const { return start_; }
  [[nodiscard]] std::uint64_t limit() const { return limit_; }
  // The end of the last segment the walk went past: where its bounds were last checked.
  [[nodiscard]] std::uint64_t chain_end() const { return chain_end_; }
  // Going on and about to read a marker at next(): two walks that are so at one position,
  // neither sound, read the same segments from there on, but for where their bounds stop them.
  [[nodiscard]] bool at_marker() const { return state_ == State::more && step_ == Step::marker_ff; }
  // This walk's state with the bounds of a walk from `after_soi` to `limit` instead: what
  // that walk would be at this point if it had met this one's chain, given that it starts
  // no earlier and ends no earlier.
  [[nodiscard]] JpegSegmentWalk with_bounds(std::uint64_t after_soi, std::uint64_t limit) const {
    JpegSegmentWalk w = *this;
    w.start_ = after_soi;
    w.limit_ = limit;
    return w;
  }

  // Takes the bytes that begin at next(); returns the state after them. Fed nothing at
  // or past the limit, it fails. With `one_segment`, it returns as soon as it stands at
  // the marker after a segment.
  State feed(std::span<const std::uint8_t> bytes, bool one_segment = false);

 private:
  enum class Step { marker_ff, marker_code, length_hi, length_lo, body };
  // The segment whose length and first body bytes are read: whether they fit its kind.
  [[nodiscard]] bool fields_fit() const;
  State fail() { return state_ = State::fails; }
  // The segment whose length was read is over: the walk goes on after it (true), or ends
  // at the scan or at the limit.
  bool past_segment();

  std::uint64_t start_;
  std::uint64_t pos_;
  std::uint64_t limit_;
  State state_ = State::more;
  Step step_ = Step::marker_ff;
  std::uint8_t code_ = 0;
  std::uint8_t length_hi_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t segment_end_ = 0;
  std::uint64_t chain_end_ = start_;
  std::array<std::uint8_t, 17> body_{};  // the first body bytes of a checked segment
  std::size_t need_ = 0, have_ = 0;
  bool sound_ = false;
  std::uint64_t end_ = 0;
};

struct JpegWalk {
  enum class Kind {
    ends,     // pos: the file's end (just after FF D9)
    scan,     // pos: the first byte after the start-of-scan segment, where the search for FF D9 begins
    damaged,  // sound first segments, then something that is no segment: the caller falls back
    refused,  // no JPEG's first segments: no file
  };
  Kind kind;
  std::uint64_t pos = 0;
};

// Walks the marker segments of the JPEG starting at `offset`, reading the medium. A walk
// that passes `offset + cap` or would read past the medium's end (`medium_size`, when
// known) fails as on a malformed segment. Absent when the budget of `reads` is spent
// before the walk could tell.
std::optional<JpegWalk> _walk_jpeg(RawDevice& dev, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size);
class EndReads;
std::optional<JpegWalk> _walk_jpeg(EndReads& reads, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size);

}  // namespace sorvel
