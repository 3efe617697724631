#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/devices.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace sorvel::platform {
namespace {

constexpr std::chrono::seconds kQueryTimeout{60};

// Whether each disk spins comes from the storage module's Get-PhysicalDisk, whose
// MediaType ("HDD", "SSD", "SCM", "Unspecified") Win32_DiskDrive does not have; its
// DeviceId is the disk's number. Where the module is missing the value is empty.
constexpr const char* kMediaTypes =
    "$kinds = @{}; Get-PhysicalDisk -ErrorAction SilentlyContinue | "
    "ForEach-Object { $kinds[[string]$_.DeviceId] = [string]$_.MediaType }; ";
constexpr const char* kDiskQuery =
    "Get-CimInstance Win32_DiskDrive | Select-Object Index, Model, Size, InterfaceType, MediaType, SerialNumber, "
    "@{Name='StorageMediaType'; Expression={ $kinds[[string]$_.Index] }} | ConvertTo-Json -Compress";
// A volume's disk is the one its partition lies on.
constexpr const char* kVolumeQuery =
    "Get-Volume | Where-Object { $_.DriveLetter } | ForEach-Object { "
    "$disk = (Get-Partition -DriveLetter $_.DriveLetter -ErrorAction SilentlyContinue | Select-Object -First 1)"
    ".DiskNumber; "
    "$_ | Select-Object DriveLetter, FileSystemLabel, FileSystem, Size, SizeRemaining, DriveType, "
    "@{Name='StorageMediaType'; Expression={ if ($null -ne $disk) { $kinds[[string]$disk] } }} } | "
    "ConvertTo-Json -Compress";

}  // namespace

std::string _run_powershell(const std::string& script) {
  const auto r = run_process({"powershell", "-NoProfile", "-NonInteractive", "-Command", script}, kQueryTimeout);
  if (r.exit_code != 0) throw std::runtime_error("PowerShell query failed: " + trim_white_space(r.err));
  return trim_white_space(r.out);
}

std::vector<PhysicalDisk> list_physical_disks() {
  return _disks_from_output(_run_powershell(std::string(kMediaTypes) + kDiskQuery));
}

std::vector<Volume> list_volumes() {
  return _volumes_from_output(_run_powershell(std::string(kMediaTypes) + kVolumeQuery));
}

}  // namespace sorvel::platform
