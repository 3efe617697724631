#include "engine/carve/carver.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "engine/carve/end.hpp"
#include "engine/carve/header_pass.hpp"
#include "engine/io/page_buffer.hpp"
#include "platform/devices.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kUnbounded = 4611686018427387904ull;  // 2^62: a medium of unknown size
constexpr std::uint64_t kCopyChunk = 8388608;

std::filesystem::path utf8_path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string utf8_string(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string file_name(const std::string& ext, std::uint64_t n, std::uint64_t offset) {
  char counter[32];
  std::snprintf(counter, sizeof counter, "%06llu", static_cast<unsigned long long>(n));
  return _sanitize(ext) + "_" + counter + "_@" + std::to_string(offset) + "." + ext;
}

#ifdef _WIN32
std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::uint64_t> enumerated_size(const std::string& path) {
  // \\.\PhysicalDriveN names a disk by its index, \\.\X: a volume by its letter.
  const auto at = path.rfind("PhysicalDrive");
  if (at != std::string::npos) {
    const std::string digits = path.substr(at + 13);
    std::int64_t index = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || p == digits.data()) return std::nullopt;
    for (const auto& d : platform::list_physical_disks())
      if (d.index == index) return static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0));
    return std::nullopt;
  }
  std::string letter = path;
  while (!letter.empty() && letter.back() == ':') letter.pop_back();
  if (const auto slash = letter.rfind('\\'); slash != std::string::npos) letter = letter.substr(slash + 1);
  while (!letter.empty() && letter.back() == ':') letter.pop_back();
  for (const auto& v : platform::list_volumes())
    if (lower_ascii(v.letter) == lower_ascii(letter))
      return static_cast<std::uint64_t>(std::max<std::int64_t>(v.size_bytes, 0));
  return std::nullopt;
}
#else
std::optional<std::uint64_t> enumerated_size(const std::string& path) {
  // Linux has no index or letter naming: a device is known by its /dev path.
  for (const auto& d : platform::list_physical_disks())
    if (d.path() == path) return static_cast<std::uint64_t>(std::max<std::int64_t>(d.size_bytes, 0));
  for (const auto& v : platform::list_volumes())
    if (v.path() == path) return static_cast<std::uint64_t>(std::max<std::int64_t>(v.size_bytes, 0));
  return std::nullopt;
}
#endif

}  // namespace

std::uint64_t _device_end(RawDevice& dev) {
  try {
    if (const auto s = dev.size(); s && *s > 0) return *s;
  } catch (const std::system_error&) {
    // The size query is best effort; enumeration is asked next.
  }
  // The enumeration's own failures reach the caller.
  if (const auto s = enumerated_size(dev.path()); s && *s > 0) return *s;
  return kUnbounded;
}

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

void _extract(RawDevice& dev, std::uint64_t offset, std::uint64_t size, const std::string& path) {
  _extract(dev, std::vector<Extent>{{offset, size}}, path);
}

void _extract(RawDevice& dev, const std::vector<Extent>& runs, const std::string& path) {
  errno = 0;
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot create " + path);
  std::uint64_t largest = 0;
  for (const Extent& run : runs) largest = std::max(largest, run.length);
  PageBuffer buf;
  buf.resize(static_cast<std::size_t>(std::min(largest, kCopyChunk)));
  for (const Extent& run : runs) {
    std::uint64_t pos = run.offset, remaining = run.length;
    while (remaining > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min(remaining, kCopyChunk));
      const std::span<std::uint8_t> chunk = buf.span().first(n);
      dev.read_into(pos, chunk);
      errno = 0;
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
      if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot write " + path);
      pos += n;
      remaining -= n;
    }
  }
  errno = 0;
  out.close();
  if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot write " + path);
}

std::vector<Hit> _scan(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t block_size,
                       const ProgressFn& progress, const CancelFn& cancel) {
  const auto scanned = _header_pass(dev, start, end, block_size, progress, cancel);
  std::vector<Hit> hits;
  hits.reserve(scanned.size());
  for (const auto& h : scanned) hits.push_back({h.offset, h.row});
  return hits;
}

std::vector<Recovered> carve(const std::string& device_path, const std::string& out_dir, const CarveOptions& opts) {
  RawDevice dev(device_path, opts.sector_size);
  const bool to_files = opts.deliver == "file";
  if (to_files) std::filesystem::create_directories(utf8_path(out_dir));

  const std::uint64_t scan_end = opts.end ? *opts.end : _device_end(dev);
  std::vector<Recovered> delivered;
  std::vector<ScanHit> hits;
  try {
    hits = _header_pass(dev, opts.start, scan_end, opts.block_size, opts.progress, opts.cancel);
  } catch (const Cancelled&) {
    return delivered;
  }

  const auto& table = SIGNATURES();
  const std::uint64_t streamed_end = _streamed_end(opts.start, scan_end, dev.sector_size());
  std::map<std::string, std::uint64_t> counters;
  std::uint64_t covered_until = 0;
  const std::uint64_t span = scan_end > opts.start ? scan_end - opts.start : 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (opts.cancel && opts.cancel()) break;
    const ScanHit& hit = hits[i];
    const Signature& sig = table[hit.row];
    if (!opts.only_exts.empty() && !opts.only_exts.count(sig.ext)) continue;
    if (hit.offset < covered_until) continue;
    const std::optional<std::uint64_t> next =
        i + 1 < hits.size() ? std::optional<std::uint64_t>(hits[i + 1].offset) : std::nullopt;
    auto end = _resolve_scan_hit(dev, hit, next, streamed_end);
    if (!end) continue;
    const std::uint64_t stop = std::min(*end, scan_end);
    if (stop <= hit.offset) continue;  // a hit in the sector rounding past the scan end
    const std::uint64_t size = stop - hit.offset;
    if (size < opts.min_size) continue;
    const std::uint64_t n = counters[sig.ext]++;
    const std::string name = file_name(sig.ext, n, hit.offset);
    std::string path = name;
    if (to_files) {
      path = utf8_string(utf8_path(out_dir) / utf8_path(name));
      _extract(dev, hit.offset, size, path);
    }
    delivered.push_back(Recovered{path, sig.name, sig.ext, hit.offset, size, {{hit.offset, size}}});
    covered_until = stop;
    if (opts.on_file) opts.on_file(delivered.back());
    if (opts.progress) opts.progress(span, span, delivered.size());
  }
  return delivered;
}

void extract_region(const std::string& device_path, std::uint64_t offset, std::uint64_t size,
                    const std::string& dest_path, std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  _extract(dev, offset, size, dest_path);
}

void extract_region(const std::string& device_path, const std::vector<Extent>& runs, const std::string& dest_path,
                    std::uint32_t sector_size) {
  RawDevice dev(device_path, sector_size);
  _extract(dev, runs, dest_path);
}

}  // namespace sorvel
