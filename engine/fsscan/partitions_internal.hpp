#pragma once
// The volume systems in front of a filesystem: the MBR's four entries and the GPT behind
// a protective entry. They only name where volumes may start; the boot sector found
// there decides (locate.cpp).

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// Bytes of the LBA that every MBR start counts in, whatever the medium's sector size.
inline constexpr std::uint64_t kMbrLba = 512;

// True when bytes 510 and 511 hold 0x55 0xAA.
[[nodiscard]] bool has_boot_signature(ByteView sector);

struct MbrEntries {
  std::vector<std::uint64_t> starts;  // LBAs of the entries with a type and a start, in table order
  bool protective = false;            // an entry of type 0xEE: a GPT follows
};

// The four entries of the MBR in `sector0` (which must carry the boot signature).
[[nodiscard]] MbrEntries mbr_entries(ByteView sector0);

// Byte offset of an LBA, or absent when it lies beyond the range of offsets a read can reach.
[[nodiscard]] std::optional<std::uint64_t> lba_offset(std::uint64_t lba, std::uint64_t lba_size);

}  // namespace sorvel::fsscan_detail
