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
#include "engine/carve/end_internal.hpp"
#include "engine/carve/header_pass_internal.hpp"
#include "engine/io/page_buffer_internal.hpp"
#include "engine/io/reader_internal.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kCopyChunk = 8388608;

std::string file_name(const std::string& ext, std::uint64_t n, std::uint64_t offset) {
  char counter[32];
  std::snprintf(counter, sizeof counter, "%06llu", static_cast<unsigned long long>(n));
  return _sanitize(ext) + "_" + counter + "_@" + std::to_string(offset) + "." + ext;
}

}  // namespace

std::uint64_t _device_end(RawDevice& dev) { return _medium_size(dev).value_or(kUnknownSize); }

std::string _sanitize(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '_')) out.push_back(c);
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "file";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::optional<Extracted> _extract(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& path,
                                  const ExtractOptions& opts) {
  return _extract(dev, std::vector<Extent>{{offset, size}}, path, opts);
}

std::optional<Extracted> _extract(RawDevice& dev, const std::vector<Extent>& runs, const std::string& path,
                                  const ExtractOptions& opts) {
  const bool size_known = _medium_size(dev).has_value();
  platform::OutputFile out(path);  // removed on every way out but commit
  std::uint64_t largest = 0;
  for (const Extent& run : runs) largest = std::max(largest, run.length);
  PageBuffer buf;
  buf.resize(static_cast<std::size_t>(std::min(largest, kCopyChunk)));
  const std::uint64_t bad_at_start = dev.bad_sectors();
  for (const Extent& run : runs) {
    std::uint64_t pos = run.offset, remaining = run.length;
    while (remaining > 0) {
      if (opts.cancel && opts.cancel()) return std::nullopt;
      const std::size_t n = static_cast<std::size_t>(std::min(remaining, kCopyChunk));
      const std::span<std::uint8_t> chunk = buf.span().first(n);
      const std::uint64_t bad_before = dev.bad_sectors();
      const std::size_t got = dev.read_into(pos, chunk);
      if (dev.bad_sectors() > bad_before && !opts.allow_unreadable)
        throw std::system_error(dev.last_read_error(), "could not read " + dev.path() + " (" +
                                                           std::to_string(dev.bad_sectors() - bad_before) +
                                                           " unreadable sectors in bytes " + std::to_string(pos) + "-" +
                                                           std::to_string(pos + n - 1) + ")");
      // Without a known size, the end of the medium shows only as a read that brings nothing.
      if (got == 0 && dev.bad_sectors() == bad_before && !size_known)
        throw std::system_error(ENXIO, std::generic_category(),
                                "could not read " + dev.path() + ": it ends before byte " + std::to_string(pos));
      out.write(chunk);
      pos += n;
      remaining -= n;
    }
  }
  return Extracted{out.commit(opts.on_clash), dev.bad_sectors() - bad_at_start};
}

std::optional<std::vector<Hit>> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                                      const ProgressFn& progress, const CancelFn& cancel) {
  const HeaderPassResult scanned = _header_pass(dev, start, end, block_size, progress, cancel);
  if (scanned.cancelled) return std::nullopt;
  std::vector<Hit> hits;
  hits.reserve(scanned.hits.size());
  for (const auto& h : scanned.hits) hits.push_back({h.offset, h.row});
  return hits;
}

CarveResult carve(RawDevice& dev, const std::string& out_dir, const CarveOptions& opts) {
  const bool to_files = opts.deliver == Delivery::file;
  if (to_files) std::filesystem::create_directories(platform::utf8_path(out_dir));

  const std::optional<std::uint64_t> medium_size = _medium_size(dev);
  // Nothing lies past a known end; an unknown one is found by reading (the header pass).
  std::uint64_t scan_end = opts.end.value_or(medium_size.value_or(kUnknownSize));
  if (medium_size) scan_end = std::min(scan_end, *medium_size);
  scan_end = std::max(std::min(scan_end, kMaxOffset), opts.start);
  CarveResult result;
  HeaderPassResult pass = _header_pass(dev, opts.start, scan_end, opts.block_size, opts.progress, opts.cancel);
  if (pass.cancelled) {
    result.cancelled = true;
    return result;
  }
  const std::vector<ScanHit>& hits = pass.hits;
  const std::uint64_t streamed_end = pass.streamed_end;
  if (!medium_size) scan_end = std::min(scan_end, streamed_end);

  const auto& table = SIGNATURES();
  const bool filtered = !opts.only_exts.empty();
  auto wanted = [&](const std::string& ext) { return !filtered || opts.only_exts.count(ext) != 0; };
  std::map<std::string, std::uint64_t> counters;
  // The end of the last delivered file whose end is exact: a header before it lies inside
  // that file. A fallback end (a damaged or false header's) hides nothing behind it.
  std::uint64_t covered_until = 0;
  // The end of the last file passed by for its type whose end is exact: a header before
  // it is an embedded object, delivered only when its own end is exact too.
  std::uint64_t hidden_until = 0;
  const std::uint64_t span = scan_end - opts.start;
  ExtractOptions copy;
  copy.on_clash = NameClash::next_free;
  copy.allow_unreadable = true;  // a carved file keeps its place; the caller reports the count
  copy.cancel = opts.cancel;
  std::vector<Recovered>& delivered = result.files;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (opts.cancel && opts.cancel()) {
      result.cancelled = true;
      break;
    }
    const ScanHit& hit = hits[i];
    if (hit.offset < covered_until) continue;
    // A RIFF file's form decides its type, known only once its end is resolved.
    if (table[hit.row].end != EndRule::riff_walk && !wanted(table[hit.row].ext) && hit.offset < hidden_until) continue;
    const std::optional<std::uint64_t> next =
        i + 1 < hits.size() ? std::optional<std::uint64_t>(hits[i + 1].offset) : std::nullopt;
    const auto end = _resolve_scan_hit(dev, hit, next, streamed_end);
    if (!end) continue;
    const std::uint64_t stop = std::min(end->end, scan_end);
    if (stop <= hit.offset) continue;  // a hit in the sector rounding past the scan end
    if (!wanted(end->ext)) {
      if (end->exact) hidden_until = std::max(hidden_until, stop);
      continue;
    }
    if (hit.offset < hidden_until && !end->exact) continue;
    const std::uint64_t size = stop - hit.offset;
    if (size < opts.min_size) continue;
    const Signature& sig = table[end->row];
    const std::string& ext = end->ext;
    const std::uint64_t n = counters[ext]++;
    const std::string name = file_name(ext, n, hit.offset);
    std::string path = name;
    if (to_files) {
      const auto copied = _extract(dev, hit.offset, size,
                                   platform::path_utf8(platform::utf8_path(out_dir) / platform::utf8_path(name)), copy);
      if (!copied) {  // cancelled inside the copy: the unfinished file is gone
        result.cancelled = true;
        break;
      }
      path = copied->path;
    }
    const std::string sig_name = ext == sig.ext ? sig.name : "RIFF file (" + ext + ")";
    delivered.push_back(Recovered{path, sig_name, ext, hit.offset, size, {{hit.offset, size}}});
    if (end->exact) covered_until = stop;
    if (opts.on_file) opts.on_file(delivered.back());
    if (opts.progress) opts.progress(span, span, delivered.size());
  }
  return result;
}

CarveResult carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts) {
  RawDevice dev(device_path, opts.sector_size);
  return carve(dev, out_dir, opts);
}
Extracted extract_region(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& dest_path,
                         const ExtractOptions& opts) {
  auto copied = _extract(dev, offset, size, dest_path, opts);
  if (!copied)
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "copy to " + dest_path + " stopped");
  return *copied;
}

Extracted extract_region(const std::string& device_path, std::uint64_t offset, std::uint64_t size,
                         const std::string& dest_path, const ExtractOptions& opts, std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  return extract_region(dev, offset, size, dest_path, opts);
}

Extracted extract_region(RawDevice& dev, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts) {
  auto copied = _extract(dev, runs, dest_path, opts);
  if (!copied)
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "copy to " + dest_path + " stopped");
  return *copied;
}

Extracted extract_region(const std::string& device_path, const std::vector<Extent>& runs, const std::string& dest_path,
                         const ExtractOptions& opts, std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  return extract_region(dev, runs, dest_path, opts);
}

}  // namespace sorvel
