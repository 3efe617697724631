#include "engine/fsscan/free_sample_internal.hpp"

#include <algorithm>
#include <exception>

namespace sorvel::fsscan_detail {

FreeSampler::FreeSampler(ClusterChains& chains) : chains_(chains) {
  const ClusterGeometry& g = chains.geometry();
  if (g.last_cluster < 2) return;
  const std::uint64_t n = std::uint64_t{g.last_cluster} - 1;
  if (n * g.cluster_size < kMinSampledHeap) return;
  const std::uint64_t k = std::min<std::uint64_t>(kFreeSamples, n);
  clusters_.reserve(static_cast<std::size_t>(k));
  // The middle of each of k equal stretches of the heap.
  for (std::uint64_t i = 0; i < k; ++i) clusters_.push_back(static_cast<std::uint32_t>(2 + (2 * i + 1) * n / (2 * k)));
  claimed_.assign(clusters_.size(), false);
}

void FreeSampler::claim(std::span<const Extent> runs) {
  if (clusters_.empty()) return;
  for (const Extent& e : runs) {
    // The samples whose first byte lies inside the run.
    const auto first = std::lower_bound(clusters_.begin(), clusters_.end(), e.offset,
                                        [&](std::uint32_t c, std::uint64_t at) { return chains_.offset_of(c) < at; });
    for (auto it = first; it != clusters_.end() && chains_.offset_of(*it) < e.offset + e.length; ++it)
      claimed_[static_cast<std::size_t>(it - clusters_.begin())] = true;
  }
}

FreeSample FreeSampler::run(Allocation& alloc) {
  FreeSample s;
  const auto deadline = std::chrono::steady_clock::now() + kSampleTime;
  // First the table or bitmap alone: which samples are in use, claimed, or free to read.
  std::vector<std::uint32_t> to_read;
  for (std::size_t i = 0; i < clusters_.size(); ++i) {
    std::optional<bool> used;
    try {
      used = alloc.in_use(clusters_[i]);
    } catch (const std::exception&) {
      break;  // the table or bitmap cannot be read further: decide by what was seen
    }
    if (!used) continue;
    ++s.looked;
    if (*used) {
      ++s.in_use;
    } else if (claimed_[i]) {
      ++s.claimed;
    } else {
      to_read.push_back(clusters_[i]);
    }
  }
  // A volume whose samples say "not formatted" before a byte is read (most are in use, or
  // too few are left to hold data) reads none; the reads stop once what is left to read
  // cannot change the answer of looks_formatted. The counts are those seen so far.
  if (s.looked < kFreeSamples / 8 || s.in_use * 4 > s.looked || to_read.size() * 4 < s.looked) return s;
  Bytes buf(static_cast<std::size_t>(std::min(chains_.cluster_size(), kSampleBytes)));
  bool reading = true;
  for (std::size_t k = 0; k < to_read.size(); ++k) {
    const auto left = static_cast<std::uint32_t>(to_read.size() - k);
    if ((s.data + left) * 4 < s.looked || s.data + left <= s.empty) break;
    if (s.data * 4 >= s.looked && s.data > s.empty + left) break;
    if (reading && std::chrono::steady_clock::now() >= deadline) reading = false;
    if (reading) {
      try {
        chains_.device().read_into(chains_.offset_of(to_read[k]), buf);
      } catch (const std::exception&) {
        reading = false;
      }
    }
    if (!reading) {
      ++s.unread;
      continue;
    }
    const bool one_byte = std::all_of(buf.begin(), buf.end(), [&](std::uint8_t b) { return b == buf.front(); });
    ++(one_byte ? s.empty : s.data);
  }
  return s;
}

bool looks_formatted(const FreeSample& s) {
  if (s.looked < kFreeSamples / 8) return false;
  const std::uint32_t read = s.data + s.empty;
  return s.in_use * 4 <= s.looked && s.data * 4 >= s.looked && s.data * 2 > read;
}

}  // namespace sorvel::fsscan_detail
