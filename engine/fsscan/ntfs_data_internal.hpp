#pragma once
// A file's unnamed $DATA as the engine's FileData: its runs checked against the volume and
// its sizes, what is left after the checks, and what the $Bitmap says of a deleted file's
// clusters now.

#include <cstdint>
#include <vector>

#include "engine/file_data.hpp"
#include "engine/fsscan/ntfs_bitmap_internal.hpp"
#include "engine/fsscan/ntfs_file_internal.hpp"
#include "engine/fsscan/ntfs_walk_internal.hpp"

namespace sorvel::fsscan_detail {

// Compression units past this are no unit Windows writes (16 clusters of at most 4 KiB).
inline constexpr std::uint64_t kMaxCompressionUnit = 4194304;

struct FileBytes {
  FileData data;
  NtfsState state = NtfsState::intact;
  bool encrypted = false;
  std::uint64_t offset = 0;
  std::vector<Extent> extents;
};

// The data of a file that has an unnamed $DATA attribute (`file.data`). The run list is cut
// (and the file damaged) at the first run that overlaps an earlier one, past the clusters
// its allocated size holds, and where its pieces broke; it is then trimmed to the clusters
// the size needs (whole compression units for a compressed file).
[[nodiscard]] FileBytes file_bytes(const FileRecord& file, Mft& mft, ClusterBitmap& bitmap);

}  // namespace sorvel::fsscan_detail
