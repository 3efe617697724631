#pragma once
// Whether a cluster of a volume is in use now: its FAT entry on FAT12/16/32 (0 is free),
// its bit in the allocation bitmap on exFAT. The bitmap is read a page at a time as it is
// asked and kept, once per volume, up to kMaxBitmapBytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/fsscan/cluster_chain_internal.hpp"

namespace sorvel::fsscan_detail {

// Bitmap bytes kept per volume at most: 512 million clusters.
inline constexpr std::uint64_t kMaxBitmapBytes = 67108864;

class Allocation {
 public:
  // FAT12/16/32: the table says it.
  explicit Allocation(ClusterChains& chains) : chains_(chains) {}

  // exFAT: the bitmap of `length` bytes whose chain starts at cluster `first`.
  void use_bitmap(std::uint32_t first, std::uint64_t length);
  [[nodiscard]] bool has_bitmap() const { return bitmap_first_.has_value(); }

  // True when cluster c is in use, false when free; absent when that cannot be told (an
  // exFAT volume without a bitmap, or one that cannot be read that far).
  [[nodiscard]] std::optional<bool> in_use(std::uint32_t c);

 private:
  static constexpr std::size_t kPageBytes = 65536;
  // The k-th cluster of the bitmap's chain, followed once and kept.
  std::optional<std::uint32_t> bitmap_cluster(std::uint64_t k);
  // The bitmap's page holding byte `byte`, read on first use; null past what can be read.
  const Bytes* page(std::uint64_t byte);

  ClusterChains& chains_;
  std::optional<std::uint32_t> bitmap_first_;
  std::uint64_t bitmap_len_ = 0;
  std::vector<std::uint32_t> bitmap_chain_;  // the bitmap's clusters as far as followed
  std::vector<Bytes> pages_;                 // by page index; empty until read
  std::vector<bool> page_read_;
};

}  // namespace sorvel::fsscan_detail
