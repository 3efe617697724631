#pragma once
// The name a user gave an NTFS volume: the $VOLUME_NAME attribute of the $Volume file.

#include <cstdint>
#include <string>

#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_mft_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

inline constexpr std::uint64_t kVolumeRecord = 3;
inline constexpr std::uint32_t kAttrVolumeName = 0x60;

// The volume's name, trimmed, as UTF-8; empty when it has none or $Volume cannot be read.
[[nodiscard]] std::string ntfs_volume_label(Mft& mft);
// The same for the volume whose boot sector at `base` gave `g`; reads errors as no name.
[[nodiscard]] std::string ntfs_volume_label(RawDevice& dev, std::uint64_t base, const NtfsGeometry& g);

}  // namespace sorvel::fsscan_detail
