#pragma once
// The deep scan: finds files by their headers alone, works out where each ends, and
// copies them out or only describes where their bytes lie.
//
// Files are delivered while the medium streams past, in offset order, each as soon as its
// end is known: at once where the stream settles it (a JPEG's end marker, a footer, a size
// field), after a few reads where the structure tells it (box walks, directories). A file
// whose end the stream is still looking for holds back the files after it by at most
// 64 MiB of the stream; the files are then at most that much (and the pieces the reading
// threads hold ahead) behind the read position, whatever the size of the medium: on a card
// read at 20 MB/s about 4 s, on a disk at 150 MB/s under half a second.
//
// Cancelling, as in every engine: when `cancel` returns true the carve stops at its next
// look at it (once per block of the header pass, once per file delivered, once per 8 MiB
// of a copy). In "defer" delivery it then delivers, for at most two seconds in all, the
// files whose headers the stream has seen and whose ends a few reads settle (the photo it
// was in the middle of included); a copy ("file" delivery) stops at once, its unfinished
// file removed. The carve returns normally and says so in `CarveResult::cancelled`; a copy
// by extract_region says so in `Extracted::cancelled`. Nothing is thrown for a cancel.
//
// Lost directory entries (CarveOptions::on_lost): in the same pass the stream is looked
// through for FAT and exFAT directory data, one 512-byte sector at a time (a FAT folder
// cluster beginning with "." and "..", runs of 32-byte entries with short names a driver
// could write, known attributes and long-name parts; exFAT file, stream and name entries).
// When the stream is through, the entries kept are parsed with the geometry of the
// volume they lie in (its boot sector, or the backup), their folders joined into trees
// (a FAT folder's ".." names its parent's first cluster, an entry the first cluster of
// the folder it leads to), and each file is handed to on_lost as a FoundFile with
// `lost` and `deleted` true: the entry's name, size, date and first cluster (`offset`),
// the folder path it had, below "Lost files" where the folder above it is nowhere found,
// its extents by the deleted-file rule of the quick scan and its recovery state, its
// volume by find_volumes' order (that of QuickScanResult::volumes). Entries in folders
// the quick scan lists (CarveOptions::listed) are not handed out again. A volume
// formatted again with another cluster size keeps entries whose cluster numbers are of
// the old layout: the offsets they give are those of the new one, and the files' bytes
// are then not theirs (their recovery state cannot tell).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/carve/signatures.hpp"
#include "engine/file_data.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"
#include "platform/output_file.hpp"

namespace sorvel {

// What becomes of each carved file.
enum class Delivery {
  file,   // copied into the output folder as it is found
  defer,  // only described (offset and size); nothing is written
};

struct CarveOptions {
  std::uint64_t block_size = 8388608;  // bytes per read of the header pass
  std::uint64_t start = 0;             // a multiple of the sector size
  // Absent: the end of the medium. An end past a medium's known size is lowered to it;
  // on a medium of unknown size the scan ends at the first read that brings nothing.
  std::optional<std::uint64_t> end;
  std::uint64_t min_size = 512;     // shorter files are dropped
  std::set<std::string> only_exts;  // extensions to deliver; empty = all
  ProgressFn progress;
  CancelFn cancel;
  std::function<void(const Recovered&)> on_file;  // right after each delivery
  // Delivery::file writes into out_dir (created first), each file under the next free
  // name when its own is taken; a cancel during a copy removes the unfinished file.
  Delivery deliver = Delivery::file;
  std::uint32_t sector_size = 0;  // 0 = detect; not used by the overload over an open device
  // False: the files reach the caller through on_file only and CarveResult::files stays
  // empty, so that memory does not grow with the number of files found.
  bool keep_files = true;
  // Files found by lost directory entries, each once, after the last carved file; only
  // those only_exts lets through. Unset: no directory data is looked for.
  std::function<void(const FoundFile&)> on_lost;
  // What the quick scan of this medium listed (Listed, filled from its on_folder and
  // on_file). Absent: the carve runs a quick scan of its own after the pass, reading
  // only metadata; a cancelled carve then hands out no lost files.
  std::optional<Listed> listed;
};

struct CarveResult {
  std::vector<Recovered> files;  // delivered, in offset order
  bool cancelled = false;        // `cancel` said true before the carve was through
  std::uint64_t lost = 0;        // files handed to on_lost
};

using platform::NameClash;

struct ExtractOptions {
  NameClash on_clash = NameClash::refuse;  // when a file already has the destination's name
  // Zeros in place of sectors that cannot be read; otherwise the copy fails at the
  // first of them.
  bool allow_unreadable = false;
  CancelFn cancel;  // asked before each 8 MiB of the copy
};

// A copy made by extract_region.
struct Extracted {
  std::string path;                      // where the file now is; empty when cancelled
  std::uint64_t unreadable_sectors = 0;  // written as zeros (only with allow_unreadable)
  bool cancelled = false;                // opts.cancel said true before the end: no file was left
};

// Deep-scans `device_path`. Throws std::system_error when the medium cannot be opened or
// an output file not written.
CarveResult carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts = {});
// The same over a medium the caller has opened; what the reads met stays in its counts
// (dev.unreadable_sectors()).
CarveResult carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts = {});

// Copies `size` bytes from `offset` of the medium into a new file at `dest_path`, which
// appears only once complete (see platform::OutputFile). Bytes past the end of a medium
// of known size are zeros. A cancel stops the copy, leaves no file and says `cancelled`.
// Throws std::system_error, leaving no file: the OS error of a failed open, read or
// write; ENXIO when a read of the region brings nothing from a medium of unknown size (it
// ended before).
Extracted extract_region(const std::string& device_path, std::uint64_t offset, std::uint64_t size,
                         const std::string& dest_path, const ExtractOptions& opts = {}, std::uint32_t sector_size = 0);
// The same from a medium the caller has opened, for many copies with one open.
Extracted extract_region(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& dest_path,
                         const ExtractOptions& opts = {});
// The same for a file in several runs (the quick scan's extents): the runs copied in
// order into the one new file, so that a fragmented file comes back whole.
Extracted extract_region(RawDevice& dev, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts = {});
Extracted extract_region(const std::string& device_path, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts = {}, std::uint32_t sector_size = 0);
// The same for a file a filesystem describes in full (FileData): bytes inside its record,
// holes and bytes past the initialised size as zeros, compressed units decompressed. A
// file whose runs were cut as damaged is copied as far as they reach. A resident file's
// record that no longer passes its update sequence check is refused with EIO (written as
// it stands with allow_unreadable).
Extracted extract_region(RawDevice& dev, const FileData& data, const std::string& dest_path,
                         const ExtractOptions& opts = {});

}  // namespace sorvel
