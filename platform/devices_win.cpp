#include <chrono>
#include <stdexcept>

#include "platform/devices.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace sorvel::platform {
namespace {

constexpr std::chrono::seconds kQueryTimeout{60};

constexpr const char* kDiskQuery =
    "Get-CimInstance Win32_DiskDrive | Select-Object Index, Model, Size, InterfaceType, MediaType, SerialNumber | "
    "ConvertTo-Json -Compress";
constexpr const char* kVolumeQuery =
    "Get-Volume | Where-Object { $_.DriveLetter } | Select-Object DriveLetter, FileSystemLabel, FileSystem, Size, "
    "SizeRemaining, DriveType | ConvertTo-Json -Compress";

}  // namespace

std::string _run_powershell(const std::string& script) {
  const auto r = run_process({"powershell", "-NoProfile", "-NonInteractive", "-Command", script}, kQueryTimeout);
  if (r.exit_code != 0) throw std::runtime_error("PowerShell query failed: " + trim_white_space(r.err));
  return trim_white_space(r.out);
}

std::vector<PhysicalDisk> list_physical_disks() { return _disks_from_output(_run_powershell(kDiskQuery)); }

std::vector<Volume> list_volumes() { return _volumes_from_output(_run_powershell(kVolumeQuery)); }

}  // namespace sorvel::platform
