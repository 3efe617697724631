#pragma once
// The exFAT walk: from the root directory's first cluster, every directory read through
// the first FAT, its entry sets parsed, live subdirectories walked depth-first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/walk.hpp"

namespace sorvel::fsscan_detail {

// Lists the volume whose exFAT boot sector is at `in.base`; asks `in.cancel` before each
// directory read and stops descending once it says true.
[[nodiscard]] std::vector<FoundFile> _scan_exfat(const WalkInput& in);

// A 32-bit exFAT timestamp as date text; absent for 0 or an impossible month or day.
[[nodiscard]] std::optional<std::string> _exfat_timestamp(std::uint32_t ts);

}  // namespace sorvel::fsscan_detail
