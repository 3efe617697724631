#pragma once
// The pieces of the deep scan that its tests and benchmarks call one at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"

namespace sorvel {

// A header found on the medium: the file's first byte and its row in SIGNATURES().
struct Hit {
  std::uint64_t offset;
  std::size_t sig_index;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The header pass alone, over [start, end): every hit, sorted, one per offset; absent
// when cancel() turned true.
std::optional<std::vector<Hit>> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                                      const ProgressFn& progress = {}, const CancelFn& cancel = {});

// The name part of a carved file's name: letters, digits, "-" and inner "_" of `text`.
std::string _sanitize(const std::string& text);

}  // namespace sorvel
