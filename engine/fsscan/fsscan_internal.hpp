#pragma once
// The quick scan's pieces that its tests call directly. Not for front ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/walk_internal.hpp"

namespace sorvel {

// Bytes per LBA of a disk with a GPT: 512 when the header is at byte 512, 4096 when it
// is only at byte 4096 (a 4Kn disk); absent when there is no GPT header.
[[nodiscard]] std::optional<std::uint32_t> _gpt_lba_size(RawDevice& dev);

// The starting LBAs of the partitions listed in the GPT, in table order; empty when there
// is no GPT or it cannot be read.
[[nodiscard]] std::vector<std::uint64_t> _gpt_partition_starts(RawDevice& dev);

// The extension of a name: the text after its last dot, lower-cased by the Unicode
// default case mapping; empty when there is no dot or it is the last character.
[[nodiscard]] std::string _ext_of(std::string_view name);

namespace fsscan_detail {

// Lists the volume whose exFAT boot sector is at `in.base`; absent when its geometry does
// not fit inside the volume (the FAT or the heap past VolumeLength, no cluster).
[[nodiscard]] std::optional<WalkResult> _scan_exfat(const WalkInput& in);

// Lists the volume whose FAT boot sector is at `in.base`; absent when its geometry does
// not fit inside the volume (the FATs and fixed root reach its end or leave no cluster).
[[nodiscard]] std::optional<WalkResult> _scan_fat(const WalkInput& in);

// Lists the NTFS volume whose boot sector is at `in.base` (or, that one damaged, whose
// backup ends the medium); absent without a sound boot sector or file table.
[[nodiscard]] std::optional<WalkResult> _scan_ntfs(const WalkInput& in);

// The walk of a volume of that kind; absent when its kind has none, or its boot sector's
// geometry does not fit inside the volume.
[[nodiscard]] std::optional<WalkResult> walk_volume(FsKind fs, const WalkInput& in);

// A 32-bit exFAT timestamp as date text; absent for 0 or an impossible month or day.
[[nodiscard]] std::optional<std::string> _exfat_timestamp(std::uint32_t ts);

// A FAT date word and time word as date text; absent for a date of 0 or an impossible
// month or day.
[[nodiscard]] std::optional<std::string> _fat_datetime(std::uint16_t date, std::uint16_t time);

}  // namespace fsscan_detail
}  // namespace sorvel
