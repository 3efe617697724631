/*
 * Tells whether a cluster is in use from its table entry, or from the bitmap once use_bitmap has
 * named one. For the bitmap, in_use turns the cluster into a bit, page loads the piece holding it,
 * and bitmap_cluster follows the bitmap's own chain to find where those bytes lie. Both the chain
 * and the pages are kept between calls.
 */
#include "engine/fsscan/allocation_internal.hpp"

#include <algorithm>

namespace sorvel::fsscan_detail {

void Allocation::use_bitmap(std::uint32_t first, std::uint64_t length) {
  bitmap_first_ = first;
  bitmap_len_ = std::min(length, kMaxBitmapBytes);
  // The extra page holds a partial tail; an exact multiple leaves it unused.
  const std::uint64_t pages = bitmap_len_ / kPageBytes + 1;
  pages_.assign(static_cast<std::size_t>(pages), Bytes());
  page_read_.assign(static_cast<std::size_t>(pages), false);
}

std::optional<std::uint32_t> Allocation::bitmap_cluster(std::uint64_t k) {
  if (bitmap_chain_.empty()) {
    if (!chains_.in_heap(*bitmap_first_)) return std::nullopt;
    bitmap_chain_.push_back(*bitmap_first_);
  }
  while (bitmap_chain_.size() <= k) {
    if (bitmap_chain_.size() >= kMaxChainClusters) return std::nullopt;
    const auto n = chains_.next(bitmap_chain_.back());
    if (!n) return std::nullopt;
    bitmap_chain_.push_back(*n);
  }
  return bitmap_chain_[static_cast<std::size_t>(k)];
}

const Bytes* Allocation::page(std::uint64_t byte) {
  const auto index = static_cast<std::size_t>(byte / kPageBytes);
  if (!page_read_[index]) {
    page_read_[index] = true;
    Bytes& p = pages_[index];
    const std::uint64_t from = index * std::uint64_t{kPageBytes};
    p.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPageBytes, bitmap_len_ - from)));
    // The page, cluster by cluster of the bitmap's chain; it ends where the chain does.
    const std::uint64_t cs = chains_.cluster_size();
    std::uint64_t at = 0;
    while (at < p.size()) {
      const std::uint64_t b = from + at;
      const auto cl = bitmap_cluster(b / cs);
      if (!cl) {
        // The page is cut to what was read, so in_use answers "unknown" past it rather than
        // "free".
        p.resize(static_cast<std::size_t>(at));
        break;
      }
      // A cluster may be larger than a page: with 128 KiB clusters, page 1 starts 65536 bytes into
      // the chain's first cluster.
      const std::uint64_t n = std::min<std::uint64_t>(cs - b % cs, p.size() - at);
      chains_.device().read_into(chains_.offset_of(*cl) + b % cs,
                                 std::span(p).subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n)));
      at += n;
    }
  }
  return &pages_[index];
}

std::optional<bool> Allocation::in_use(std::uint32_t c) {
  if (!chains_.in_heap(c)) return std::nullopt;
  if (!bitmap_first_) {
    // A contiguous exFAT file has no chain in the table, so a zero entry there does not mean free.
    if (chains_.geometry().width == FatWidth::exfat) return std::nullopt;
    return chains_.entry(c) != 0;
  }
  // Bit 0 stands for cluster 2: cluster 13 is bit 11, thus byte 1, bit 3.
  const std::uint64_t bit = std::uint64_t{c} - 2;
  const std::uint64_t byte = bit / 8;
  if (byte >= bitmap_len_) return std::nullopt;
  const Bytes* p = page(byte);
  const std::uint64_t within = byte % kPageBytes;
  if (within >= p->size()) return std::nullopt;
  return (((*p)[static_cast<std::size_t>(within)] >> (bit % 8)) & 1) != 0;
}

}  // namespace sorvel::fsscan_detail
