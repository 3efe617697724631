#pragma once
// The NTFS walk: every file record of the volume's master file table read in order, each
// file listed once per name with its folder path, its data and its recovery state.
//
// Memory stays bounded whatever the table holds: records are streamed, and what is kept
// is a compact map of the folders (number, sequence number, parent, name; names beyond
// kMaxFolderNameBytes in all are left out) and the numbers of the files whose folders lie
// further on in the table. A file is listed the moment its record is read when every
// folder above it has been read already (nearly always: folders are made before their
// files); the others are read again once the table has been read through.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_data.hpp"
#include "engine/fsscan/ntfs_folders_internal.hpp"
#include "engine/fsscan/ntfs_mft_internal.hpp"
#include "engine/types.hpp"

namespace sorvel::fsscan_detail {

// What became of a file's bytes, as far as the volume tells.
enum class NtfsState {
  intact,              // live with a sound run list; deleted with all its clusters free
  partly_overwritten,  // some of a deleted file's clusters are in use again
  overwritten,         // a deleted file's first cluster, or all of them, in use again
  damaged,             // its run list was cut: it left the volume, overlapped itself,
                       // claimed more than its size or broke; or its extension records were lost
};

// One listed name of one file.
struct NtfsFile {
  std::string name;
  std::string folder;               // names of the folders above it from the root, joined with "/"
  std::optional<std::string> date;  // last write ($STANDARD_INFORMATION), local time
  bool deleted = false;
  NtfsState state = NtfsState::intact;
  bool encrypted = false;  // EFS: listed, its bytes copied as stored
  std::uint64_t record = 0;
  FileData data;
  // The first byte's offset on the medium (the record's for a file of holes only), and
  // the data's runs on the medium for a listing: exact for a file stored as it is;
  // for a compressed or sparse one only where its stored bytes lie.
  std::uint64_t offset = 0;
  std::vector<Extent> extents;
};

struct NtfsWalkOptions {
  CancelFn cancel;                    // asked once per 4096 records read
  bool enter_deleted_folders = true;  // list the files below deleted folders
  // The volume's end, where the backup boot sector lies; absent: not looked for.
  std::optional<std::uint64_t> volume_end;
  // Called once with the volume's name ($Volume), before the first file; not without one.
  std::function<void(std::string)> on_label;
};

struct NtfsWalkCounts {
  std::uint64_t records = 0;    // records in the table
  std::uint64_t deferred = 0;   // files read again once their folders had been read
  bool backup_boot = false;     // the boot sector came from the volume's end
  bool bitmap_missing = false;  // $Bitmap unreadable: deleted files' clusters count as in use
  MftCounts mft;
};

struct NtfsWalkResult {
  NtfsWalkCounts counts;
  bool cancelled = false;
};

using NtfsFileFn = std::function<void(NtfsFile&)>;

// Lists the NTFS volume whose boot sector is at `base`; absent when there is no sound
// boot sector (nor backup) or no table.
[[nodiscard]] std::optional<NtfsWalkResult> walk_ntfs(RawDevice& dev, std::uint64_t base, const NtfsWalkOptions& opts,
                                                      const NtfsFileFn& on_file);

}  // namespace sorvel::fsscan_detail
