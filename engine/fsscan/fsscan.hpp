#pragma once
// The quick scan: lists the files of a FAT12/16/32 or exFAT filesystem from its directory
// entries, deleted entries included, whether the filesystem starts at byte 0 of the
// medium or lies behind an MBR or GPT partition table. Only metadata is read.
//
// Cancelling, as in every engine: when `cancel` returns true the scan stops at its next
// look at it (once per folder about to be read), returns normally with the files found
// so far and says so in `QuickScanResult::cancelled`. Nothing is thrown for a cancel.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"

namespace sorvel {

// FAT stands for FAT12, FAT16 and FAT32 alike.
enum class FsKind { exfat, fat, ntfs };

// "exfat", "fat" or "ntfs": the one text of each, as the command line prints it.
[[nodiscard]] std::string_view fs_name(FsKind fs);

// One file found by the quick scan.
struct FoundFile {
  std::string name;          // long name where the filesystem has one, else the short name, else "file_N"
  std::string ext;           // lower case, no dot, possibly empty
  std::uint64_t offset = 0;  // absolute byte offset of the first cluster on the opened medium
  std::uint64_t size = 0;    // size recorded in the directory entry; never 0
  bool deleted = false;
  std::optional<std::string> date;  // "YYYY-MM-DD HH:MM" of the last write; absent when 0 or invalid
  // The names of the folders above it from the root, joined with "/"; empty in the root.
  std::string folder;
  // Where its bytes lie on the opened medium, in order: the clusters of a live file's
  // chain, adjacent ones merged; for a deleted file, or a chain that breaks, one run from
  // the first cluster. They hold `size` bytes, fewer when the volume ends first.
  std::vector<Extent> extents;

  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

using FileFn = std::function<void(const FoundFile&)>;

struct QuickScanOptions {
  // Lower-case extensions without dots; empty reports every file.
  std::set<std::string> only_exts;
  // Called with each reported file the moment it is found.
  FileFn on_file;
  // (min(offset, end), end, files found so far), once per reported file.
  ProgressFn progress;
  // Asked before each folder is read.
  CancelFn cancel;
  // Handed to RawDevice unchanged; 0 detects it.
  std::uint32_t sector_size = 0;
  // Walk deleted folders whose clusters are still free; their files are reported deleted.
  bool enter_deleted_folders = true;
  // Keep every reported file in QuickScanResult::files. A caller that takes them from
  // on_file can say no: a crafted card of many files deep below long folder names would
  // otherwise make the list hold gigabytes of folder texts that caller has had already.
  bool keep_files = true;
};

struct QuickScanResult {
  std::optional<FsKind> fs;      // absent when no supported filesystem was found
  std::vector<FoundFile> files;  // every reported file, in reporting order; none without keep_files
  bool cancelled = false;        // `cancel` said true and folders were left unread
};

// Throws std::system_error when the medium cannot be opened.
[[nodiscard]] QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts = {});
// The same over a device the caller has opened (and closes).
[[nodiscard]] QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts = {});

// Classifies one boot sector; absent when it is neither.
[[nodiscard]] std::optional<FsKind> detect_fs_bytes(ByteView boot);

// Where the filesystem lies: its kind, and the byte offset of its boot sector (0 when
// nothing was found).
struct FsLocation {
  std::optional<FsKind> fs;
  std::uint64_t base = 0;
  friend bool operator==(const FsLocation&, const FsLocation&) = default;
};
[[nodiscard]] FsLocation find_fs_base(RawDevice& dev);

}  // namespace sorvel
