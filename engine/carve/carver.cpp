/*
 * Gives the deep scan and the region copies their public entry points, leaving the heavy work to
 * _carve, _header_pass and MediumCopy. Overloads that take a path open a RawDevice that lives for
 * the one call, then go on to the overload over an open device. A copy of one stretch becomes a
 * list of one extent, so the copies here meet in the overload over runs, which feeds them to one
 * output file.
 */
#include "engine/carve/carver.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/carve/carver_internal.hpp"
#include "engine/carve/extraction_internal.hpp"
#include "engine/carve/header_pass_internal.hpp"
#include "engine/carve/medium_copy_internal.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {

std::string _sanitize(const std::string& text) {
  std::string out;
  for (char c : text) {
    // std::isalnum is undefined for a negative char, so the byte is made unsigned first; the 0x80
    // bound then drops bytes a locale might count as letters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '_')) out.push_back(c);
  }
  // Outer underscores go and inner ones stay: "_IMG_1_" becomes "IMG_1". Text with nothing else
  // left, empty text included, becomes "file".
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "file";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

Extracted extract_region(RawDevice& dev, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts) {
  platform::OutputFile out(dest_path);  // removed on every way out but commit
  std::uint64_t largest = 0;
  for (const Extent& run : runs) largest = std::max(largest, run.length);
  MediumCopy copy(dev, out, opts, largest);
  // List order is the order of the bytes in the new file, whatever the runs' offsets on the
  // medium, so the list must not be sorted.
  for (const Extent& run : runs)
    if (!copy.copy(run.offset, run.length)) return Extracted{{}, 0, true};  // `out` goes with its bytes
  return copy.finish(opts.on_clash);
}

std::optional<std::vector<Hit>> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                                      const ProgressFn& progress, const CancelFn& cancel) {
  const HeaderPassResult scanned = _header_pass(dev, start, end, block_size, progress, cancel);
  // Absent means cancelled; a pass that found nothing gives an empty list instead.
  if (scanned.cancelled) return std::nullopt;
  std::vector<Hit> hits;
  hits.reserve(scanned.hits.size());
  for (const auto& h : scanned.hits) hits.push_back({h.offset, h.row});
  return hits;
}

CarveResult carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts) {
  return _carve(dev, out_dir, opts, CarveLimits{});
}

CarveResult carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts) {
  RawDevice dev(device_path, opts.sector_size);
  return carve(dev, out_dir, opts);
}
Extracted extract_region(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& dest_path,
                         const ExtractOptions& opts) {
  return extract_region(dev, std::vector<Extent>{{offset, size}}, dest_path, opts);
}

Extracted extract_region(const std::string& device_path, std::uint64_t offset, std::uint64_t size,
                         const std::string& dest_path, const ExtractOptions& opts, std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  return extract_region(dev, offset, size, dest_path, opts);
}

Extracted extract_region(const std::string& device_path, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts, std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  return extract_region(dev, runs, dest_path, opts);
}

}  // namespace sorvel
