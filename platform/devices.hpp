#pragma once
// The physical disks and the volumes the operating system sees, with sizes and kinds,
// and the display text of byte counts. Every list is asked of the OS anew.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sorvel::platform {

struct PhysicalDisk {
  std::int64_t index = 0;
  std::string model = "Unknown";
  std::int64_t size_bytes = 0;
  std::string interface;
  std::string media_type;
  std::string serial;
  // Where the disk was found: \\.\PhysicalDriveN on Windows, /dev/NAME on Linux.
  std::string raw_path;
  // A spinning disk (HDD) or not (SSD, flash), as the system reports it; absent when it
  // does not say.
  std::optional<bool> rotational;

  [[nodiscard]] std::string path() const;
  [[nodiscard]] bool is_removable() const;
  [[nodiscard]] bool is_card() const;
};

struct Volume {
  std::string letter;
  std::string label;
  std::string fs = "RAW";
  std::int64_t size_bytes = 0;
  std::int64_t free_bytes = 0;
  std::string drive_type;
  std::string raw_path;  // \\.\X: on Windows, /dev/NAME on Linux
  // The disk it lies on spins (HDD) or not (SSD, flash); absent when the system does not say.
  std::optional<bool> rotational;

  [[nodiscard]] std::string path() const;
};

// Both lists are complete or the call throws (std::system_error for a query that could
// not run or failed, std::runtime_error for output that cannot be read).
std::vector<PhysicalDisk> list_physical_disks();
std::vector<Volume> list_volumes();

std::string human_size(std::int64_t n);

// The pieces the lists are made of, shared by every platform.
nlohmann::json _as_list(std::string_view output);
PhysicalDisk _disk_from_json(const nlohmann::json& obj);
// Absent drive letters give no volume: the caller skips them.
bool _volume_from_json(const nlohmann::json& obj, Volume& out);
std::vector<PhysicalDisk> _disks_from_output(std::string_view output);
std::vector<Volume> _volumes_from_output(std::string_view output);

// A record's "StorageMediaType", as PowerShell's Get-PhysicalDisk names it ("HDD", "SSD",
// "SCM", "Unspecified", or its numbers 3, 4, 5, 0): whether the disk spins, absent when
// the value says nothing.
std::optional<bool> _rotational_from_json(const nlohmann::json& obj);

#ifdef _WIN32
std::string _run_powershell(const std::string& script);
#else
// The same records from Linux means: the output of lsblk turned into the objects the
// Windows queries print, so one record builder serves both. A volume whose filesystem
// lsblk does not name (no udev database, as in a container) takes the type the mount
// table gives its device: `mount_types` maps "major:minor" to it.
std::string _run_lsblk();
nlohmann::json _lsblk_disks(const nlohmann::json& lsblk);
nlohmann::json _lsblk_volumes(const nlohmann::json& lsblk, const std::map<std::string, std::string>& mount_types = {});
// "major:minor" to filesystem type, from the text of /proc/self/mountinfo: the first
// mount of each device.
std::map<std::string, std::string> _mount_types(std::string_view mountinfo);
#endif

}  // namespace sorvel::platform
