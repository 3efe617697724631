#pragma once
// The quick scan: lists the files of a FAT12/16/32 or exFAT filesystem from its directory
// entries, deleted entries included, whether the filesystem starts at byte 0 of the
// medium or lies behind an MBR or GPT partition table. Only metadata is read.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"

namespace sorvel {

// One file found by the quick scan.
struct FoundFile {
  std::string name;          // long name where the filesystem has one, else the short name, else "file_N"
  std::string ext;           // _ext_of(name): lower case, no dot, possibly empty
  std::uint64_t offset = 0;  // absolute byte offset of the first cluster on the opened medium
  std::uint64_t size = 0;    // size recorded in the directory entry; never 0
  bool deleted = false;
  std::optional<std::string> date;  // "YYYY-MM-DD HH:MM" of the last write; absent when 0 or invalid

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
  // Asked before each exFAT directory read; the FAT walk never asks.
  CancelFn cancel;
  // Handed to RawDevice unchanged; 0 detects it.
  std::uint32_t sector_size = 0;
};

// ("exfat" | "fat", files in reporting order), or (absent, empty) when no supported
// filesystem is found. Throws std::system_error when the medium cannot be opened.
using QuickScanResult = std::pair<std::optional<std::string>, std::vector<FoundFile>>;

[[nodiscard]] QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts = {});
// The same over a device the caller has opened (and closes).
[[nodiscard]] QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts = {});

// Classifies one boot sector: "exfat", "fat" or absent.
[[nodiscard]] std::optional<std::string> detect_fs_bytes(ByteView boot);

// (filesystem name or absent, byte offset of its boot sector); the offset is 0 when
// nothing was found.
[[nodiscard]] std::pair<std::optional<std::string>, std::uint64_t> find_fs_base(RawDevice& dev);

// Bytes per LBA of a disk with a GPT: 512 when the header is at byte 512, 4096 when it
// is only at byte 4096 (a 4Kn disk); absent when there is no GPT header.
[[nodiscard]] std::optional<std::uint32_t> _gpt_lba_size(RawDevice& dev);

// The starting LBAs of the partitions listed in the GPT, in table order; empty when there
// is no GPT or it cannot be read.
[[nodiscard]] std::vector<std::uint64_t> _gpt_partition_starts(RawDevice& dev);

// The extension of a name: the text after its last dot, lower-cased by the Unicode
// default case mapping; empty when there is no dot or it is the last character.
[[nodiscard]] std::string _ext_of(std::string_view name);

// The medium's size in bytes; kUnknownSize when it cannot be learned or is not positive.
[[nodiscard]] std::uint64_t _device_size(RawDevice& dev);

}  // namespace sorvel
