#pragma once
// The NTFS boot sector: its geometry checked at the door, and where to find it when the
// first sector of the volume is damaged (the backup copy in the volume's last sector).

#include <cstdint>
#include <optional>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// Clusters of at most 2 MiB are all that Windows formats.
inline constexpr std::uint64_t kNtfsMaxCluster = 2097152;
// File and index records of 512 bytes to 64 KiB: an update sequence guards each 512 bytes.
inline constexpr std::uint32_t kNtfsMinRecord = 512;
inline constexpr std::uint32_t kNtfsMaxRecord = 65536;
// The stride of the update sequence, whatever the sector size.
inline constexpr std::uint32_t kNtfsFixupStride = 512;

// A boot sector's geometry, in bytes and clusters counted from the volume's first byte.
struct NtfsGeometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint64_t cluster_size = 0;
  std::uint64_t total_sectors = 0;   // the volume's sectors, its backup boot sector not counted
  std::uint64_t total_clusters = 0;  // clusters that lie wholly inside those sectors
  std::uint64_t mft_lcn = 0;
  std::uint64_t mirror_lcn = 0;
  std::uint32_t record_size = 0;
  std::uint32_t index_record_size = 0;
  [[nodiscard]] std::uint64_t volume_bytes() const { return total_sectors * bytes_per_sector; }
  friend bool operator==(const NtfsGeometry&, const NtfsGeometry&) = default;
};

// The geometry of an NTFS boot sector ("NTFS    " at byte 3, 0x55 0xAA at 510); absent
// when any field lies outside what the format allows: sectors of 512 to 4096 bytes,
// clusters of a sector to 2 MiB (the negative-exponent form of the sectors-per-cluster
// byte included), records and index records of 512 bytes to 64 KiB in either of their
// signed forms, the MFT and its mirror inside the volume.
[[nodiscard]] std::optional<NtfsGeometry> parse_ntfs_boot(ByteView boot);

// Where an NTFS volume's boot sector is: its own at `base`, else the backup in the last
// sector of a volume ending at `volume_end` (tried for 512- and 4096-byte sectors), which
// must describe a volume of that length starting at `base`. Absent when neither holds one.
struct NtfsBoot {
  NtfsGeometry geometry;
  bool from_backup = false;
};
[[nodiscard]] std::optional<NtfsBoot> find_ntfs_boot(RawDevice& dev, std::uint64_t base,
                                                     std::optional<std::uint64_t> volume_end);

}  // namespace sorvel::fsscan_detail
