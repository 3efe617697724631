#include "engine/fsscan/cluster_chain_internal.hpp"

#include <span>
#include <unordered_set>

namespace sorvel::fsscan_detail {

std::uint32_t ClusterChains::entry(std::uint32_t c) {
  std::uint8_t raw[4] = {};
  switch (g_.width) {
    case FatWidth::exfat:
      dev_.read_into(g_.fat_off + 4 * std::uint64_t{c}, raw);
      return ByteView(raw).u32le(0);
    case FatWidth::fat32:
      dev_.read_into(g_.fat_off + 4 * std::uint64_t{c}, raw);
      return ByteView(raw).u32le(0) & 0x0FFFFFFF;
    case FatWidth::fat16:
      dev_.read_into(g_.fat_off + 2 * std::uint64_t{c}, std::span(raw, 2));
      return ByteView(raw).u16le(0);
    case FatWidth::fat12: {
      // Entry n of a 12-bit table shares its 16-bit word with a neighbour: the low 12
      // bits for even n, the high 12 for odd n.
      dev_.read_into(g_.fat_off + std::uint64_t{c} + c / 2, std::span(raw, 2));
      const std::uint16_t word = ByteView(raw).u16le(0);
      return (c % 2 == 0) ? (word & 0x0FFFu) : (word >> 4);
    }
  }
  return 0;
}

std::optional<std::uint32_t> ClusterChains::next(std::uint32_t c) {
  const std::uint32_t n = entry(c);
  if (!in_heap(n)) return std::nullopt;
  return n;
}

Bytes ClusterChains::read_chain(std::uint32_t start) {
  // A damaged FAT can loop a chain back on itself; read on to the size cap, the loop
  // would repeat the folder's entries thousands of times, every one a duplicate.
  Bytes buf;
  std::unordered_set<std::uint32_t> taken;
  std::optional<std::uint32_t> c = start;
  if (!in_heap(start)) return buf;
  for (std::uint64_t count = 0; c && count < kMaxChainClusters; ++count) {
    if (!taken.insert(*c).second) break;
    const std::size_t at = buf.size();
    buf.resize(at + g_.cluster_size);
    dev_.read_into(offset_of(*c), std::span(buf).subspan(at));
    if (buf.size() > kMaxDirBytes) break;
    c = next(*c);
  }
  return buf;
}

}  // namespace sorvel::fsscan_detail
