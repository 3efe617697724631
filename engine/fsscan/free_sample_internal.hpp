#pragma once
// Whether a volume is worth a deep scan although its listing is short: a quick format
// writes a new table and root and leaves the data area as it was, so the free clusters of
// a formatted card still hold the photos it had. A few hundred clusters spread evenly
// over the heap tell it: few in use, and most of the free ones that no listed deleted
// file claims hold data (not all zeros, not one byte repeated, as erased flash reads).

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/fsscan/allocation_internal.hpp"
#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/types.hpp"

namespace sorvel::fsscan_detail {

// Clusters looked at per volume, bytes read from each (from its start), and the time the
// reads may take in all: on a card read at random 256 reads of 4 KiB take well under a second.
inline constexpr std::uint32_t kFreeSamples = 256;
inline constexpr std::uint64_t kSampleBytes = 4096;
inline constexpr std::chrono::milliseconds kSampleTime{1500};
// A heap smaller than this (a floppy, a boot partition) is never taken for a formatted card.
inline constexpr std::uint64_t kMinSampledHeap = 16777216;

// What the samples found.
struct FreeSample {
  std::uint32_t looked = 0;   // clusters whose state was asked
  std::uint32_t in_use = 0;   // of them, in use now
  std::uint32_t claimed = 0;  // free, inside a listed deleted file's runs
  std::uint32_t unread = 0;   // free, unclaimed, not read (time ran out, or the read failed)
  std::uint32_t data = 0;     // free, unclaimed, read, holding data
  std::uint32_t empty = 0;    // free, unclaimed, read, all one byte
};

class FreeSampler {
 public:
  explicit FreeSampler(ClusterChains& chains);

  // The runs of a deleted file the walk found: their clusters are explained.
  void claim(std::span<const Extent> runs);
  // Asks the table or bitmap of every sample, then reads the free unclaimed ones, for
  // kSampleTime at most, and only as long as what is left could change what
  // looks_formatted says of the counts. Never throws: a read that fails ends the reads.
  [[nodiscard]] FreeSample run(Allocation& alloc);

 private:
  ClusterChains& chains_;
  std::vector<std::uint32_t> clusters_;  // the samples, ascending
  std::vector<bool> claimed_;
};

// Few clusters in use, and data in most of the free ones no deleted file explains, over a
// heap large enough to be a card.
[[nodiscard]] bool looks_formatted(const FreeSample& s);

}  // namespace sorvel::fsscan_detail
