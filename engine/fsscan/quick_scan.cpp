// The quick-scan driver: learns the medium's size, finds the filesystem and hands the
// volume to its walk.

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel {

std::string_view fs_name(FsKind fs) {
  switch (fs) {
    case FsKind::exfat:
      return "exfat";
    case FsKind::fat:
      return "fat";
    case FsKind::ntfs:
      return "ntfs";
  }
  return "fat";
}

std::string _ext_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return platform::unicode_lower(name.substr(dot + 1));
}

QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts) {
  const std::uint64_t end = dev.size_or_unknown().value_or(kUnknownSize);
  const FsLocation at = find_fs_base(dev);
  if (!at.fs) return {};
  const fsscan_detail::WalkInput in{dev,
                                    at.base,
                                    opts.only_exts,
                                    opts.on_file,
                                    opts.progress,
                                    opts.cancel,
                                    end,
                                    opts.enter_deleted_folders,
                                    opts.keep_files};
  std::optional<fsscan_detail::WalkResult> walked = *at.fs == FsKind::exfat ? fsscan_detail::_scan_exfat(in)
                                                    : *at.fs == FsKind::fat ? fsscan_detail::_scan_fat(in)
                                                                            : fsscan_detail::_scan_ntfs(in);
  // A boot sector whose volume cannot hold its own tables is no filesystem to list.
  if (!walked) return {};
  return {at.fs, std::move(walked->files), walked->cancelled};
}

QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts) {
  // The reader closes on every way out, errors of the walk included.
  RawDevice dev(device_path, opts.sector_size);
  return quick_scan(dev, opts);
}

}  // namespace sorvel
