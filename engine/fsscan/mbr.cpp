// The MBR: four 16-byte entries from byte 446. An extended entry's partition holds a chain
// of extended boot records, each an MBR of its own whose first entry is one logical
// partition (its start counted from that record) and whose second points at the next
// record (its start counted from the extended partition). No other type carries meaning.

#include <limits>
#include <set>
#include <system_error>

#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::size_t kFirstEntry = 446;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryStart = 8;
constexpr std::size_t kEntrySectors = 12;
constexpr std::uint8_t kTypeProtective = 0xEE;
constexpr std::uint32_t kFirstLogical = 5;

bool extended_type(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

}  // namespace

bool has_boot_signature(ByteView s) { return s.has(510, 2) && s.u8(510) == 0x55 && s.u8(511) == 0xAA; }

MbrEntries mbr_entries(ByteView mbr) {
  MbrEntries out;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::size_t e = kFirstEntry + kEntryBytes * k;
    const std::uint8_t type = mbr.u8(e + kEntryType);
    const std::uint32_t start = mbr.u32le(e + kEntryStart);
    if (type == kTypeProtective) {
      out.protective = true;
      continue;
    }
    if (start != 0 && type != 0)
      out.entries.push_back({k + 1, start, mbr.u32le(e + kEntrySectors), extended_type(type)});
  }
  return out;
}

std::vector<PartitionEntry> logical_partitions(RawDevice& dev, const PartitionEntry& extended, std::uint64_t lba_size) {
  std::vector<PartitionEntry> out;
  const std::uint64_t first = extended.start_lba;
  const std::uint64_t end =
      extended.lba_count != 0 ? first + extended.lba_count : std::numeric_limits<std::uint64_t>::max();
  std::set<std::uint64_t> seen;
  std::uint64_t ebr = first;
  while (out.size() < kMaxLogicalPartitions && ebr >= first && ebr < end && seen.insert(ebr).second) {
    const auto at = lba_offset(ebr, lba_size);
    if (!at) break;
    Bytes sector;
    try {
      sector = dev.read(*at, 512);
    } catch (const std::system_error&) {
      break;
    }
    const ByteView s(sector);
    if (!has_boot_signature(s)) break;
    const std::size_t logical = kFirstEntry;
    const std::size_t next = kFirstEntry + kEntryBytes;
    const std::uint32_t start = s.u32le(logical + kEntryStart);
    if (s.u8(logical + kEntryType) != 0 && start != 0)
      out.push_back({kFirstLogical + static_cast<std::uint32_t>(out.size()), ebr + start,
                     s.u32le(logical + kEntrySectors), false});
    const std::uint32_t link = s.u32le(next + kEntryStart);
    if (!extended_type(s.u8(next + kEntryType)) || link == 0) break;
    ebr = first + link;
  }
  return out;
}

std::optional<std::uint64_t> lba_offset(std::uint64_t lba, std::uint64_t lba_size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (lba > kMax / lba_size) return std::nullopt;
  return lba * lba_size;
}

}  // namespace sorvel::fsscan_detail
