#pragma once
// The quick scan: lists the files of every FAT12/16/32 and exFAT volume of a medium from
// their directory entries, deleted entries included: a filesystem at byte 0, or every
// partition of an MBR (primary and logical) or a GPT. Volumes of other filesystems are
// named by their signatures and not listed. Only metadata is read.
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

// The filesystems a volume can hold. FAT stands for FAT12, FAT16 and FAT32 alike; the
// kinds after it are told by their signatures and not listed (fs_supported).
enum class FsKind { exfat, fat, ntfs, refs, bitlocker, ext2, ext3, ext4, hfsplus, apfs, xfs, btrfs, luks, swap };

// "exfat", "fat", "ntfs", "ext4", ...: the one text of each, lower case as lsblk names
// most of them, as the command line prints it.
[[nodiscard]] std::string_view fs_name(FsKind fs);
// True for the kinds whose files the quick scan lists.
[[nodiscard]] bool fs_supported(FsKind fs);

// How much of a file's bytes the medium still holds as the file had them.
enum class RecoveryState {
  intact,              // a live file with a sound chain, or a deleted one whose clusters are all free
  partly_overwritten,  // some of the clusters it needs belong to another file now
  overwritten,         // its first cluster, or all of them, belong to another file now
  damaged,             // a live chain that loops, breaks or leaves the volume before its size is covered
};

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
  // Where its bytes lie on the opened medium, in order, adjacent clusters merged: a live
  // file's chain as far as it holds the size; a deleted file's clusters as its filesystem
  // still tells them, else those free from its first on. They hold `size` bytes, fewer
  // when the chain or the volume ends first.
  std::vector<Extent> extents;
  RecoveryState state = RecoveryState::intact;
  // Its volume: an index into QuickScanResult::volumes.
  std::uint32_t volume = 0;
  // Found by the deep scan from a directory entry no live folder leads to any more (a
  // formatted volume, a damaged root); such files are always `deleted`.
  bool lost = false;

  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

using FileFn = std::function<void(const FoundFile&)>;

// One volume of the medium: the filesystem at byte 0, or one partition of its table.
struct FoundVolume {
  // Its number in the partition table: 1 to 4 for an MBR's primary entries, 5 on for its
  // logical ones in the order of their chain, the entry's position from 1 in a GPT; 0 for
  // a filesystem at byte 0.
  std::uint32_t partition = 0;
  std::uint64_t offset = 0;  // first byte on the medium
  std::uint64_t size = 0;    // bytes, from the table or else the boot sector; 0 when not known
  std::optional<FsKind> fs;  // absent when no filesystem was recognised there
  std::string label;         // the volume label, trimmed; empty when it has none or it is not read
  bool supported = false;    // its files are listed
  std::uint64_t files = 0;   // files reported from it
  // A FAT or exFAT volume with few clusters in use whose free clusters, sampled over its
  // heap, mostly hold data no listed file claims: as a quick format leaves a card. Its old
  // files are for the deep scan to find.
  bool looks_formatted = false;

  friend bool operator==(const FoundVolume&, const FoundVolume&) = default;
};

using VolumeFn = std::function<void(std::uint32_t index, const FoundVolume&)>;

struct QuickScanOptions {
  // Lower-case extensions without dots; empty reports every file.
  std::set<std::string> only_exts;
  // Called with each reported file the moment it is found: a live file while its folder
  // is read, a deleted one once its volume's folders are all read (which of the free
  // clusters are its own depends on the other deleted files).
  FileFn on_file;
  // Called once per volume, in the order of QuickScanResult::volumes, before any of its
  // files, with its label as far as read by then.
  VolumeFn on_volume;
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
  // Called after each FAT or exFAT volume's walk with the bytes of the folder clusters it
  // read (adjacent ones merged): their entries are listed, and the deep scan does not
  // list them again as lost entries (Listed).
  std::function<void(const Extent&)> on_folder;
};

struct QuickScanResult {
  // The filesystem of the first listed volume that held a reported file, else of the first
  // listed volume; absent when no volume could be listed.
  std::optional<FsKind> fs;
  std::vector<FoundFile> files;      // every reported file, in reporting order; none without keep_files
  bool cancelled = false;            // `cancel` said true and folders were left unread
  std::vector<FoundVolume> volumes;  // every volume of the medium, in the order of their offsets
};

// What a quick scan listed, so that the deep scan's lost entries do not list it again:
// the directory bytes it read (entries met there are not lost) and the bytes of the files
// it listed (a lost entry whose file starts inside one was written over by it).
struct Listed {
  std::vector<Extent> folders;
  std::vector<Extent> files;
  // Fill it from the scan's callbacks: on_folder -> add_folder, on_file -> add.
  void add_folder(const Extent& e) { folders.push_back(e); }
  void add(const FoundFile& f) { files.insert(files.end(), f.extents.begin(), f.extents.end()); }
};

// Throws std::system_error when the medium cannot be opened.
[[nodiscard]] QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts = {});
// The same over a device the caller has opened (and closes).
[[nodiscard]] QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts = {});

// Classifies one boot sector as FAT, exFAT or NTFS; absent when it is none of them.
[[nodiscard]] std::optional<FsKind> detect_fs_bytes(ByteView boot);

// The volumes of the medium, each with the filesystem its first sectors show and the
// label its boot sector or superblock holds; `supported` says which will be listed.
// Partition tables that cannot be read contribute nothing; nothing is thrown for them.
[[nodiscard]] std::vector<FoundVolume> find_volumes(RawDevice& dev);

// Where the first listable filesystem lies: its kind, and the byte offset of its boot
// sector (0 when there is none).
struct FsLocation {
  std::optional<FsKind> fs;
  std::uint64_t base = 0;
  friend bool operator==(const FsLocation&, const FsLocation&) = default;
};
[[nodiscard]] FsLocation find_fs_base(RawDevice& dev);

}  // namespace sorvel
