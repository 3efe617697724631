#include <algorithm>
#include <set>
#include <vector>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;  // higher values are markers, not sectors
constexpr std::size_t kHeaderDifat = 109;

}  // namespace

std::optional<std::uint64_t> _ole_end(EndSource& src) {
  const auto h = src.get(0, 512);
  static constexpr std::uint8_t kSig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!h || !h->matches(0, kSig) || h->u16le(28) != 0xFFFE) return std::nullopt;
  const std::uint16_t major = h->u16le(26), shift = h->u16le(30);
  // Version 3 has 512-byte sectors, version 4 4096-byte ones.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) || h->u16le(32) != 6) return std::nullopt;
  const std::uint64_t ss = std::uint64_t{1} << shift;
  // Sector n lies at (n + 1) * ss: the header takes the first sector's room.
  const std::uint64_t sectors = src.limit() / ss;
  if (sectors < 1) return std::nullopt;
  const std::uint64_t usable = sectors - 1;
  const std::uint32_t fat_count = h->u32le(44);
  if (fat_count == 0 || fat_count > usable) return std::nullopt;

  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fat;
  fat.reserve(fat_count);
  for (std::size_t i = 0; i < kHeaderDifat && fat.size() < fat_count; ++i) fat.push_back(h->u32le(76 + 4 * i));
  std::uint32_t difat = h->u32le(68);
  std::uint64_t highest = 0;
  std::set<std::uint32_t> difat_seen;
  while (fat.size() < fat_count) {
    if (difat >= usable || !difat_seen.insert(difat).second) return std::nullopt;
    highest = std::max<std::uint64_t>(highest, difat);
    const auto sector = src.get((std::uint64_t{difat} + 1) * ss, static_cast<std::size_t>(ss));
    if (!sector) return std::nullopt;
    const std::size_t per = static_cast<std::size_t>(ss / 4 - 1);
    for (std::size_t i = 0; i < per && fat.size() < fat_count; ++i) fat.push_back(sector->u32le(4 * i));
    difat = sector->u32le(4 * per);
  }

  // The highest sector any FAT entry marks as used (chained, end of chain, FAT or DIFAT).
  const std::uint64_t per_fat = ss / 4;
  for (std::size_t k = 0; k < fat.size(); ++k) {
    const std::uint32_t at = fat[k];
    if (at >= usable) return std::nullopt;
    highest = std::max<std::uint64_t>(highest, at);
    const auto sector = src.get((std::uint64_t{at} + 1) * ss, static_cast<std::size_t>(ss));
    if (!sector) return std::nullopt;
    for (std::uint64_t i = 0; i < per_fat; ++i) {
      const std::uint32_t next = sector->u32le(static_cast<std::size_t>(4 * i));
      if (next == kFree) continue;
      if (next < kMaxRegular && next >= usable) return std::nullopt;  // a chain that leaves the file
      highest = std::max<std::uint64_t>(highest, k * per_fat + i);
    }
  }
  // The directory starts in a used sector; one past the end means the FAT is not this file's.
  const std::uint32_t dir = h->u32le(48);
  if (dir == kFree || dir == kEndOfChain || dir > highest) return std::nullopt;
  const std::uint64_t end = (highest + 2) * ss;
  if (end > src.limit()) return std::nullopt;
  return end;
}

}  // namespace sorvel
