#include "engine/fsscan/cluster_chain_internal.hpp"

#include <algorithm>

#include "engine/io/align.hpp"

namespace sorvel::fsscan_detail {

bool ClusterSet::insert(std::uint32_t c) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), 0);
    used_ = 0;
    for (const std::uint32_t v : old)
      if (v != 0) insert(v);
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = (c * 2654435761u) & mask;; k = (k + 1) & mask) {
    if (slots_[k] == c) return false;
    if (slots_[k] == 0) {
      slots_[k] = c;
      ++used_;
      return true;
    }
  }
}

bool ClusterSet::contains(std::uint32_t c) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = (c * 2654435761u) & mask;; k = (k + 1) & mask) {
    if (slots_[k] == c) return true;
    if (slots_[k] == 0) return false;
  }
}

bool ClusterBits::set(std::uint32_t c) {
  const std::size_t piece = c / kPieceBits;
  if (piece >= pieces_.size()) pieces_.resize(piece + 1);
  std::vector<std::uint64_t>& bits = pieces_[piece];
  if (bits.empty()) bits.assign(kPieceBits / 64, 0);
  const std::size_t at = c % kPieceBits;
  const std::uint64_t mask = std::uint64_t{1} << (at % 64);
  if ((bits[at / 64] & mask) != 0) return false;
  bits[at / 64] |= mask;
  return true;
}

ClusterChains::ClusterChains(RawDevice& dev, const ClusterGeometry& g) : dev_(dev), g_(g) {
  const std::uint64_t pages = g.fat_len / kPageBytes + 1;
  pages_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(pages, kMaxTableCacheBytes / kPageBytes)));
}

ByteView ClusterChains::table_bytes(std::uint64_t off, std::size_t n) {
  const std::uint64_t table_end = g_.fat_off + g_.fat_len;
  if (off < g_.fat_off || off + n > table_end) return {};
  // A page holds [at, at + kPageBytes + 1): one byte more, so that the 12-bit entry
  // straddling a page boundary is still read from one page.
  const std::uint64_t at = round_down(off - g_.fat_off, kPageBytes) + g_.fat_off;
  Page& page = pages_[static_cast<std::size_t>(((at - g_.fat_off) / kPageBytes) % pages_.size())];
  if (page.at != at) {
    const std::uint64_t len = std::min<std::uint64_t>(kPageBytes + 1, table_end - at);
    page.bytes.resize(static_cast<std::size_t>(len));
    page.at = ~std::uint64_t{0};  // stays invalid should the read throw
    dev_.read_into(at, page.bytes);
    page.at = at;
  }
  return ByteView(page.bytes).sub(static_cast<std::size_t>(off - at), n);
}

std::uint32_t ClusterChains::entry(std::uint32_t c) {
  constexpr std::uint32_t kPastTable = 0xFFFFFFFF;
  switch (g_.width) {
    case FatWidth::exfat:
    case FatWidth::fat32: {
      const ByteView p = table_bytes(g_.fat_off + 4 * std::uint64_t{c}, 4);
      if (p.empty()) return kPastTable;
      const std::uint32_t v = p.u32le(0);
      return g_.width == FatWidth::fat32 ? (v & 0x0FFFFFFF) : v;
    }
    case FatWidth::fat16: {
      const ByteView p = table_bytes(g_.fat_off + 2 * std::uint64_t{c}, 2);
      return p.empty() ? kPastTable : p.u16le(0);
    }
    case FatWidth::fat12: {
      // Entry n of a 12-bit table shares its 16-bit word with a neighbour: the low 12
      // bits for even n, the high 12 for odd n.
      const ByteView p = table_bytes(g_.fat_off + std::uint64_t{c} + c / 2, 2);
      if (p.empty()) return kPastTable;
      const std::uint16_t word = p.u16le(0);
      return (c % 2 == 0) ? (word & 0x0FFFu) : (word >> 4);
    }
  }
  return kPastTable;
}

std::optional<std::uint32_t> ClusterChains::next(std::uint32_t c) {
  const std::uint32_t n = entry(c);
  if (!in_heap(n)) return std::nullopt;
  return n;
}

std::vector<Extent> ClusterChains::contiguous(std::uint32_t first, std::uint64_t size) const {
  const std::uint64_t at = offset_of(first);
  if (at >= g_.volume_end) return {};
  return {Extent{at, std::min(size, g_.volume_end - at)}};
}

FileRuns ClusterChains::chain_runs(std::uint32_t first, std::uint64_t size) {
  const std::uint64_t needed = clusters_for(size);
  // Most files of a card fit one cluster: no table entry is read for them.
  if (needed <= 1) return {{Extent{offset_of(first), size}}, RecoveryState::intact};
  FileRuns out;
  // The entry says the file starts here, whoever's chain went through it before.
  walked_.set(first);
  std::uint32_t c = first;
  std::uint64_t left = size;
  for (std::uint64_t k = 0;; ++k) {
    const std::uint64_t bytes = std::min(left, g_.cluster_size);
    std::vector<Extent>& runs = out.extents;
    if (!runs.empty() && runs.back().offset + runs.back().length == offset_of(c)) {
      runs.back().length += bytes;
    } else if (runs_left_ > 0) {
      --runs_left_;
      runs.push_back({offset_of(c), bytes});
    } else {
      out.state = RecoveryState::damaged;
      return out;
    }
    left -= bytes;
    if (k + 1 == needed) return out;
    // A chain into the FAT (a value below 2), past the volume, to an end mark, back into
    // itself or into a cluster another chain holds ends here.
    const auto n = next(c);
    if (!n || !walked_.set(*n)) {
      out.state = RecoveryState::damaged;
      return out;
    }
    c = *n;
  }
}

}  // namespace sorvel::fsscan_detail
