#pragma once
// Where a carved file ends: the box walk, the size field, the footer search, or the cap
// and the next header.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/carve/carver.hpp"
#include "engine/carve/header_pass.hpp"

namespace sorvel {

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
