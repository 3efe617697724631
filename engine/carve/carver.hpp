#pragma once
// The deep scan: finds files by their headers alone, works out where each ends, and
// copies them out or only describes where their bytes lie.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/carve/signatures.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"
#include "platform/output_file.hpp"

namespace sorvel {

// A header found on the medium: the file's first byte and its row in SIGNATURES().
struct Hit {
  std::uint64_t offset;
  std::size_t sig_index;
  friend bool operator==(const Hit&, const Hit&) = default;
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
  // "file" writes into out_dir, each file under the next free name when its own is
  // taken; anything else ("defer") writes nothing. A cancel during a copy removes the
  // unfinished file and ends the carve.
  std::string deliver = "file";
  std::uint32_t sector_size = 0;  // 0 = detect; not used by the overload over an open device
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
  std::string path;                      // where the file now is
  std::uint64_t unreadable_sectors = 0;  // written as zeros (only with allow_unreadable)
};

// The stop signal of the header pass; carve never lets it out.
struct Cancelled : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

// Deep-scans `device_path` and returns the delivered files in offset order. Throws
// std::system_error when the medium cannot be opened or an output file not written.
std::vector<Recovered> carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts = {});
// The same over a medium the caller has opened; what the reads met stays in its counts
// (dev.unreadable_sectors()).
std::vector<Recovered> carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts = {});

// Copies `size` bytes from `offset` of the medium into a new file at `dest_path`, which
// appears only once complete (see platform::OutputFile). Bytes past the end of a medium
// of known size are zeros. Throws std::system_error, leaving no file: the OS error of a
// failed open, read or write; errc::operation_canceled when opts.cancel turned true;
// ENXIO when a read of the region brings nothing from a medium of unknown size (it ended
// before).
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

// The header pass alone, over [start, end): every hit, sorted, one per offset. Throws
// Cancelled when cancel() turns true.
std::vector<Hit> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                       const ProgressFn& progress = {}, const CancelFn& cancel = {});

// The pieces of the extraction pass.
// The medium's size, kUnknownSize when it has none to tell.
std::uint64_t _device_end(RawDevice& dev);
std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap);
std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig, std::uint64_t cap);
std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset);
std::string _sanitize(const std::string& text);
// extract_region's copy; absent (and no file) when opts.cancel turned true.
std::optional<Extracted> _extract(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& path,
                                  const ExtractOptions& opts);
std::optional<Extracted> _extract(RawDevice& dev, const std::vector<Extent>& runs, const std::string& path,
                                  const ExtractOptions& opts);

}  // namespace sorvel
