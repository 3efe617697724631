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
  std::optional<std::uint64_t> end;    // absent: the end of the medium
  std::uint64_t min_size = 512;        // shorter files are dropped
  std::set<std::string> only_exts;     // extensions to deliver; empty = all
  ProgressFn progress;
  CancelFn cancel;
  std::function<void(const Recovered&)> on_file;  // right after each delivery
  std::string deliver = "file";                   // "file" writes into out_dir; anything else ("defer") writes nothing
  std::uint32_t sector_size = 0;                  // 0 = detect
};

// The stop signal of the header pass; carve never lets it out.
struct Cancelled : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

// Deep-scans `device_path` and returns the delivered files in offset order. Throws
// std::system_error when the medium cannot be opened or an output file not written.
std::vector<Recovered> carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts = {});

// Copies `size` bytes from `offset` of the medium into a new file `dest_path`.
void extract_region(const std::string& device_path, std::uint64_t offset, std::uint64_t size,
                    const std::string& dest_path, std::uint32_t sector_size = 0);
// Copies the runs of a file, in order, into a new file `dest_path`: a fragmented file's
// bytes where the quick scan's extents say they lie.
void extract_region(const std::string& device_path, const std::vector<Extent>& runs, const std::string& dest_path,
                    std::uint32_t sector_size = 0);

// The header pass alone, over [start, end): every hit, sorted, one per offset. Throws
// Cancelled when cancel() turns true.
std::vector<Hit> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                       const ProgressFn& progress = {}, const CancelFn& cancel = {});

// The pieces of the extraction pass.
std::uint64_t _device_end(RawDevice& dev);
std::optional<std::uint64_t> _walk_isobmff(RawDevice& dev, std::uint64_t start, std::uint64_t cap);
std::optional<std::uint64_t> _find_footer(RawDevice& dev, std::uint64_t start, const Signature& sig, std::uint64_t cap);
std::optional<std::uint64_t> _resolve_end(RawDevice& dev, const Hit& hit, std::optional<std::uint64_t> next_offset);
std::string _sanitize(const std::string& text);
void _extract(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& path);
void _extract(RawDevice& dev, const std::vector<Extent>& runs, const std::string& path);

}  // namespace sorvel
