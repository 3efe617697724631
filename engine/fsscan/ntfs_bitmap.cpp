/*
 * Counts how many clusters of a range the bitmap marks as used, loading the bitmap in 64 KiB pages
 * into a small cache. Lookups enter through in_use, which draws on one budget of bits shared by
 * the whole object and fetches a page for each bitmap byte. A page starts out as all ones, and
 * only bytes that were read cleanly replace them, so doubt leans towards "in use".
 */
#include "engine/fsscan/ntfs_bitmap_internal.hpp"

#include <algorithm>
#include <bit>

namespace sorvel::fsscan_detail {

ClusterBitmap::ClusterBitmap(RawDevice& dev, ClusterStream stream, std::uint64_t total_clusters,
                             std::uint64_t medium_clusters)
    : dev_(dev),
      stream_(std::move(stream)),
      total_clusters_(total_clusters),
      bits_left_(16 * std::min(total_clusters, medium_clusters) + (std::uint64_t{1} << 24)) {}

// A page has one possible slot, so pages 3 and 19 evict each other. The returned reference holds
// only until the next call that loads into that slot.
const Bytes& ClusterBitmap::page(std::uint64_t index) {
  Page& p = pages_[index % kPages];
  if (p.at == index) return p.bytes;
  // Bytes that lie in no run of the bitmap say "in use".
  p.bytes.assign(kPageBytes, 0xFF);
  p.at = ~std::uint64_t{0};  // stays invalid should a read throw
  const std::uint64_t from = index * kPageBytes;
  for (std::uint64_t at = from; at < from + kPageBytes && at < stream_.bytes();) {
    const ClusterStream::Piece piece = stream_.piece_at(at);
    const std::uint64_t take = std::min<std::uint64_t>(piece.length, from + kPageBytes - at);
    if (piece.medium) {
      const std::uint64_t bad_before = dev_.bad_sectors();
      const std::span<std::uint8_t> out(p.bytes.data() + (at - from), static_cast<std::size_t>(take));
      dev_.read_into(*piece.medium, out);
      // The count tells that this read met bad sectors but not which bytes they cover, so the
      // whole piece goes back to "in use".
      if (dev_.bad_sectors() != bad_before) std::fill(out.begin(), out.end(), 0xFF);
    }
    at += take;
  }
  p.at = index;
  return p.bytes;
}

std::uint64_t ClusterBitmap::in_use(std::uint64_t lcn, std::uint64_t n) {
  if (n == 0) return 0;
  // Subtracting, instead of adding lcn + n, keeps a huge n from wrapping round and passing the
  // check.
  if (lcn >= total_clusters_ || n > total_clusters_ - lcn || !known()) return n;
  if (n > bits_left_) return in_use(lcn) ? n : 0;
  bits_left_ -= n;
  std::uint64_t used = 0;
  for (std::uint64_t c = lcn, end = lcn + n; c < end;) {
    const std::uint64_t byte = c / 8;
    const Bytes& bytes = page(byte / kPageBytes);
    const std::uint8_t b = bytes[static_cast<std::size_t>(byte % kPageBytes)];
    const unsigned first = static_cast<unsigned>(c % 8);
    const unsigned last = static_cast<unsigned>(std::min<std::uint64_t>(8, first + (end - c)));
    // Bits first to last - 1 of this byte. For lcn 5 and n 6, the first byte gives 5 to 8, mask
    // 0xE0, and the next gives 0 to 3, mask 0x07: six bits in all.
    const unsigned mask = ((1u << last) - 1) & ~((1u << first) - 1);
    used += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(b & mask)));
    c += last - first;
  }
  return used;
}

}  // namespace sorvel::fsscan_detail
