#pragma once
// Where a carved file ends: by the structure walk of its row when the file's structure
// holds, else by the row's cruder rule (footer, size field, or the cap and the next header).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/header_pass_internal.hpp"

namespace sorvel {

class EndReads;

// The length of the ISO base media file at `start`: its top-level boxes summed.
std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap);
std::optional<std::uint64_t> _walk_isobmff(EndReads& reads, std::uint64_t start, std::uint64_t cap);
// The length of the QuickTime file at `start` that has no file type box: its top-level
// boxes, of which a movie box and a media data box, summed.
std::optional<std::uint64_t> _walk_quicktime(EndReads& reads, std::uint64_t start, std::uint64_t cap);
// The end (exclusive) of the first footer of `sig` after the header of the file at `start`.
std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig, std::uint64_t cap);
// Where the file of `hit` ends by its row's rule; `next_offset` is the next hit's.
std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset);

// A file's end as the extraction pass needs it.
struct Resolved {
  std::uint64_t end;  // exclusive, absolute
  std::size_t row;    // the row it is delivered under: a RIFF file's form picks AVI or WAV
  // Worked out from the file's own structure; false for a fallback (the cap or the
  // next header, a first footer after a damaged structure).
  bool exact;
  std::string ext;        // what the content names it: a RIFF form, an Office document in a ZIP, ...
  std::string name = {};  // its display name, as kind_name() gives it
  // The end is the cap or the next header, and no next header is known yet: `end` is the
  // cap's, to be lowered to the next header once the stream finds one.
  bool waits = false;
};

// What is known of the hit after one: its offset, or that none begins before
// `none_before`.
struct NextHit {
  std::optional<std::uint64_t> offset;
  std::uint64_t none_before = UINT64_MAX;
};

// First occurrence of `needle` in `hay`, as an index.
std::optional<std::size_t> _find_literal(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> needle);

// The footer search of `sig` for the file at `start`, beginning at `from` instead of
// right after the header; the cap still counts from `start`.
std::optional<std::uint64_t> _find_footer_from(RawDevice& dev, std::uint64_t start, std::uint64_t from,
                                               const Signature& sig, std::uint64_t cap);

// The end of a hit of the header pass, using what that pass learnt of it; `streamed_end`
// is where the pass's stream stopped (_streamed_end), `next_offset` the next hit's.
std::optional<Resolved> _resolve_scan_hit(RawDevice& dev, const ScanHit& hit, std::optional<std::uint64_t> next_offset,
                                          std::uint64_t streamed_end);
// The same through the carve's shared reads, which keep its budget.
std::optional<Resolved> _resolve_scan_hit(EndReads& reads, const ScanHit& hit, const NextHit& next,
                                          std::uint64_t streamed_end);

}  // namespace sorvel
