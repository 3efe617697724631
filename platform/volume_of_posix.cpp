#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/volume_of.hpp"

namespace sorvel::platform {

std::optional<VolumeOfPath> volume_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::system_category(), "stat " + path);
  // Major 0 is the kernel's number for filesystems without a block device (tmpfs, overlay, NFS).
  if (major(st.st_dev) == 0) return std::nullopt;

  namespace fs = std::filesystem;
  const fs::path sys =
      fs::path("/sys/dev/block") / (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::error_code ec;
  const fs::path target = fs::read_symlink(sys, ec);
  if (ec || target.filename().empty()) return std::nullopt;

  VolumeOfPath out;
  out.letter = target.filename().string();
  out.volume_path = "/dev/" + out.letter;
  // A partition sits in its disk's folder of /sys and has a "partition" file.
  const bool partition = fs::exists(sys / "partition", ec);
  out.disk_path = "/dev/" + (partition ? target.parent_path().filename().string() : out.letter);
  return out;
}

}  // namespace sorvel::platform
