#pragma once
// The extraction pass of the deep scan: takes the hits in offset order, batch after
// batch as the header pass hands them out, works out where each file ends, and delivers
// it or passes it by.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/carve/carver.hpp"
#include "engine/carve/header_pass_internal.hpp"

namespace sorvel {

// Files whose ends are guesses (a damaged structure's first footer or size field) are
// delivered even where they overlap, so that a real file inside a false one is not lost;
// but no more than this many of them overlap any byte. A further guess inside them adds
// only bytes they already hold, and a flood of headers that fail their walks would
// otherwise deliver one file per header: RIFF heads claiming 4 GiB every 512 bytes made
// 16 overlapping copies of a whole medium at 16. Exact ends are always delivered.
inline constexpr std::size_t kOverlappingGuesses = 4;

// How long a stopped carve goes on delivering the hits it has seen, reading what their
// ends need (the photo the stream was in the middle of, the walks of the last hits).
inline constexpr std::chrono::milliseconds kStopDrain{2000};

// The bounds a carve keeps to whatever the medium holds. Tests lower them to reach every
// path with a few bytes.
struct CarveLimits {
  HeaderPassLimits pass;
  std::size_t overlapping_guesses = kOverlappingGuesses;
  std::chrono::milliseconds drain = kStopDrain;
  // The work end resolution may do in all; absent: end_work_budget of the bytes scanned.
  std::optional<std::uint64_t> work;
};

// carve over an open device with the given bounds.
CarveResult _carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts, const CarveLimits& limits);

}  // namespace sorvel
