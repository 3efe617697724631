// The MBR: four 16-byte entries from byte 446. Types other than 0 and 0xEE carry no
// meaning here, and an extended partition's chain is not followed: its start is one more
// candidate.

#include <limits>

#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel::fsscan_detail {

bool has_boot_signature(ByteView s) { return s.has(510, 2) && s.u8(510) == 0x55 && s.u8(511) == 0xAA; }

MbrEntries mbr_entries(ByteView mbr) {
  MbrEntries out;
  for (std::size_t entry = 446; entry <= 494; entry += 16) {
    const std::uint8_t type = mbr.u8(entry + 4);
    const std::uint32_t start = mbr.u32le(entry + 8);
    if (type == 0xEE) out.protective = true;
    if (start != 0 && type != 0) out.starts.push_back(start);
  }
  return out;
}

std::optional<std::uint64_t> lba_offset(std::uint64_t lba, std::uint64_t lba_size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (lba > kMax / lba_size) return std::nullopt;
  return lba * lba_size;
}

}  // namespace sorvel::fsscan_detail
