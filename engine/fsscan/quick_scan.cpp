// The quick-scan driver: learns the medium's size, finds the volumes and hands each one
// whose filesystem it lists to that filesystem's walk, in the order of their offsets.

#include <algorithm>
#include <iterator>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel {

std::string _ext_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  const std::string_view ext = name.substr(dot + 1);
  // An ASCII extension, as nearly every one is, lowers A-Z alone: no round trip through
  // UTF-16 for each of a card's 100,000 files.
  if (std::all_of(ext.begin(), ext.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return platform::ascii_lower(ext);
  return platform::unicode_lower(ext);
}

namespace fsscan_detail {

std::optional<WalkResult> walk_volume(FsKind fs, const WalkInput& in) {
  switch (fs) {
    case FsKind::exfat:
      return _scan_exfat(in);
    case FsKind::fat:
      return _scan_fat(in);
    case FsKind::ntfs:
      return _scan_ntfs(in);
    default:
      return std::nullopt;
  }
}

}  // namespace fsscan_detail

QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts) {
  const std::uint64_t end = dev.size_or_unknown().value_or(kUnknownSize);
  QuickScanResult result;
  result.volumes = find_volumes(dev);
  std::uint64_t found = 0;
  std::optional<FsKind> first_listed;
  for (std::uint32_t i = 0; i < result.volumes.size(); ++i) {
    FoundVolume& v = result.volumes[i];
    if (!v.supported || result.cancelled) {
      if (opts.on_volume) opts.on_volume(i, v);
      continue;
    }
    const fsscan_detail::WalkInput in{dev, v.offset, opts, end, i, v, found};
    std::optional<fsscan_detail::WalkResult> walked = fsscan_detail::walk_volume(*v.fs, in);
    if (!walked) {
      // A FAT or exFAT boot sector whose volume cannot hold its own tables is no filesystem
      // to list; an NTFS volume whose file table cannot be read is still named.
      v.supported = false;
      if (*v.fs != FsKind::ntfs) v.fs.reset();
      if (opts.on_volume) opts.on_volume(i, v);
      continue;
    }
    found += v.files;
    if (!first_listed) first_listed = v.fs;
    if (!result.fs && v.files > 0) result.fs = v.fs;
    result.cancelled = walked->cancelled;
    if (opts.on_folder)
      for (const Extent& e : walked->folders) opts.on_folder(e);
    if (result.files.empty())
      result.files = std::move(walked->files);
    else
      result.files.insert(result.files.end(), std::make_move_iterator(walked->files.begin()),
                          std::make_move_iterator(walked->files.end()));
  }
  if (!result.fs) result.fs = first_listed;
  return result;
}

QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts) {
  // The reader closes on every way out, errors of the walk included.
  RawDevice dev(device_path, opts.sector_size);
  return quick_scan(dev, opts);
}

}  // namespace sorvel
