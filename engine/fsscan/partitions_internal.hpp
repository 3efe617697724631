#pragma once
// The volume systems in front of filesystems: the MBR's four entries with the chain of
// extended boot records behind an extended one, and the GPT behind a protective entry.
// They only name where volumes lie; the boot sector found there decides what each holds
// (volumes.cpp).

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// Bytes of the LBA that every MBR start counts in on a disk without a GPT.
inline constexpr std::uint64_t kMbrLba = 512;
// Logical partitions followed along one extended partition's chain at most.
inline constexpr std::uint32_t kMaxLogicalPartitions = 128;

// True when bytes 510 and 511 hold 0x55 0xAA.
[[nodiscard]] bool has_boot_signature(ByteView sector);

// One entry of a partition table.
struct PartitionEntry {
  std::uint32_t number = 0;     // 1-4 primary, 5 on logical, a GPT entry's position from 1
  std::uint64_t start_lba = 0;  // from the disk's start
  std::uint64_t lba_count = 0;  // its length; 0 when not known
  bool extended = false;        // an MBR entry of type 0x05, 0x0F or 0x85
  friend bool operator==(const PartitionEntry&, const PartitionEntry&) = default;
};

struct MbrEntries {
  std::vector<PartitionEntry> entries;  // those with a type and a start, in table order
  bool protective = false;              // an entry of type 0xEE: a GPT follows
};

// The four entries of the MBR in `sector0` (which must carry the boot signature).
[[nodiscard]] MbrEntries mbr_entries(ByteView sector0);

// The logical partitions behind an extended entry, in the order of its chain of extended
// boot records: each record must carry the boot signature and lie inside the extended
// partition, a record met twice ends the chain, and so do an unreadable record and
// kMaxLogicalPartitions. LBAs count `lba_size` bytes.
[[nodiscard]] std::vector<PartitionEntry> logical_partitions(RawDevice& dev, const PartitionEntry& extended,
                                                             std::uint64_t lba_size);

// The partitions the GPT lists (a non-zero type and start), in table order, with LBAs of
// `lba_size` bytes; absent when its header or table cannot be read or is damaged.
[[nodiscard]] std::optional<std::vector<PartitionEntry>> gpt_partitions(RawDevice& dev, std::uint64_t lba_size);

// Byte offset of an LBA, or absent when it lies beyond the range of offsets a read can reach.
[[nodiscard]] std::optional<std::uint64_t> lba_offset(std::uint64_t lba, std::uint64_t lba_size);

}  // namespace sorvel::fsscan_detail
