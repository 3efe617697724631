#pragma once
// Where a carved file ends: the box walk, the size field, the footer search, or the cap
// and the next header.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/header_pass_internal.hpp"

namespace sorvel {

// The length of the ISO base media file at `start`: its top-level boxes summed.
std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap);
// The end (exclusive) of the first footer of `sig` after the header of the file at `start`.
std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig, std::uint64_t cap);
// Where the file of `hit` ends by its row's rule; `next_offset` is the next hit's.
std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset);

// First occurrence of `needle` in `hay`, as an index.
std::optional<std::size_t> _find_literal(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> needle);

// The footer search of `sig` for the file at `start`, beginning at `from` instead of
// right after the header; the cap still counts from `start`.
std::optional<std::uint64_t> _find_footer_from(RawDevice& dev, std::uint64_t start, std::uint64_t from,
                                               const Signature& sig, std::uint64_t cap);

// _resolve_end for a hit of the header pass, using what that pass learnt of it;
// `streamed_end` is where the pass's stream stopped (_streamed_end).
std::optional<std::uint64_t> _resolve_scan_hit(RawDevice& dev, const ScanHit& hit,
                                               std::optional<std::uint64_t> next_offset, std::uint64_t streamed_end);

}  // namespace sorvel
