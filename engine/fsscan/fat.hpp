#pragma once
// The FAT walk (FAT12, FAT16 and FAT32): the fixed root directory or the FAT32 root
// chain, short and long names, deleted entries, live subdirectories walked depth-first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/walk.hpp"

namespace sorvel::fsscan_detail {

// Lists the volume whose FAT boot sector is at `in.base`. Never asks `in.cancel`: once
// started the walk runs to its end.
[[nodiscard]] std::vector<FoundFile> _scan_fat(const WalkInput& in);

// A FAT date word and time word as date text; absent for a date of 0 or an impossible
// month or day.
[[nodiscard]] std::optional<std::string> _fat_datetime(std::uint16_t date, std::uint16_t time);

}  // namespace sorvel::fsscan_detail
