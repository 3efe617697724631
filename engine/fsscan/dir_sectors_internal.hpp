#pragma once
// Directory data told from other bytes one 512-byte sector at a time, as the deep scan
// streams past: a sector of FAT entries (32 bytes each: short names a driver could
// write, attributes FAT knows, long-name parts) or of exFAT entries (the types exFAT
// writes, with a file entry or a stream entry among them), up to an end mark. Nothing
// here knows a volume's geometry; what the entries point at is checked when they are
// parsed (lost_entries).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvel::fsscan_detail {

inline constexpr std::size_t kDirSector = 512;

enum class DirSectorKind : std::uint8_t { none, fat, exfat };

// What the 512 bytes at `s` hold.
[[nodiscard]] DirSectorKind dir_sector_kind(const std::uint8_t* s);

// The positions in `piece` (whose first byte lies at `piece_offset` on the medium) of
// the whole 512-byte sectors, aligned on the medium, that hold directory data, appended
// to `out`. Looks at three bytes of most sectors.
void find_dir_sectors(std::span<const std::uint8_t> piece, std::uint64_t piece_offset, std::vector<std::uint32_t>& out);

}  // namespace sorvel::fsscan_detail
