#include <windows.h>
#include <winioctl.h>

#include <cwctype>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/output_place.hpp"
#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

using FileId = std::tuple<DWORD, DWORD, DWORD>;  // volume serial, file index high and low

bool starts_with_i(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

// The prefix test alone would take "E:\" as equal to "E:\data"; equal lengths rule that out.
bool equal_i(const std::wstring& a, const std::wstring& b) { return a.size() == b.size() && starts_with_i(a, b); }

// \\.\X:, \\.\PhysicalDriveN, \\.\NUL, \\?\GLOBALROOT\..., or a volume named by its GUID.
bool is_device_path(const std::wstring& p) {
  if (starts_with_i(p, L"\\\\.\\") || starts_with_i(p, L"\\\\?\\GLOBALROOT\\")) return true;
  if (starts_with_i(p, L"\\\\?\\Volume{")) {
    const auto close = p.find(L'}');
    return close == std::wstring::npos || close + 1 >= p.size() || p.find(L'\\', close) == std::wstring::npos;
  }
  return false;
}

std::wstring full_path(const std::wstring& p) {
  std::vector<wchar_t> buf(32768);
  const DWORD n = GetFullPathNameW(p.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  // When the buffer is too small the call returns the size it needs, not a length written, so both
  // that and 0 fall back to the path as given.
  if (n == 0 || n >= buf.size()) return p;
  return std::wstring(buf.data(), n);
}

HANDLE open_for_query(const std::wstring& p) {
  // Zero access rights suffice to query attributes and do not need read permission. Without
  // FILE_FLAG_BACKUP_SEMANTICS folders could not be opened. The caller closes the handle.
  return CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Links are followed on opening, and hard links share one file index, so another name for the same
// file gives the same id.
std::optional<FileId> file_id(const std::wstring& p) {
  const HANDLE h = open_for_query(p);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Something exists at `p` that is not a file on a disk (a console, a pipe, a printer).
bool is_other_than_disk_file(const std::wstring& p) {
  const HANDLE h = open_for_query(p);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  // FILE_TYPE_UNKNOWN is also what GetFileType returns on failure, so it does not count as a
  // device.
  return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

std::wstring nearest_existing(std::wstring p) {
  while (GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const auto sep = p.find_last_of(L"\\/");
    if (sep == std::wstring::npos || sep == 0) break;
    p.resize(sep);
    if (p.size() == 2 && p[1] == L':') p += L'\\';
  }
  return p;
}

// The mount point of the volume holding `p` ("E:\"), and the volume's GUID path when the
// system gives one.
struct VolumeOf {
  std::wstring mount;
  // Empty when the system gives none.
  std::wstring guid;
};

std::optional<VolumeOf> volume_of(const std::wstring& p) {
  wchar_t mount[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(p.c_str(), mount, MAX_PATH)) return std::nullopt;
  VolumeOf v{mount, {}};
  wchar_t guid[64] = {};
  if (GetVolumeNameForVolumeMountPointW(mount, guid, 64)) v.guid = guid;
  return v;
}

bool same_volume(const VolumeOf& a, const VolumeOf& b) {
  if (!a.guid.empty() && !b.guid.empty()) return equal_i(a.guid, b.guid);
  return equal_i(a.mount, b.mount);
}

// Whether the volume mounted at `mount` has an extent on disk `disk`.
bool on_disk(const VolumeOf& v, DWORD disk) {
  std::wstring dev = !v.guid.empty() ? v.guid : L"\\\\.\\" + v.mount;
  while (!dev.empty() && dev.back() == L'\\') dev.pop_back();  // the volume, not its root folder
  const HANDLE h = open_for_query(dev);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Room for 32 extents: the structure itself holds one and 31 follow. The loop below keeps to the
  // same limit.
  std::vector<std::uint8_t> buf(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  const bool ok = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf.data(),
                                  static_cast<DWORD>(buf.size()), &returned, nullptr) != 0;
  CloseHandle(h);
  if (!ok) return false;
  const auto* ext = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buf.data());
  for (DWORD i = 0; i < ext->NumberOfDiskExtents && i < 32; ++i)
    if (ext->Extents[i].DiskNumber == disk) return true;
  return false;
}

}  // namespace

OutputPlace output_place(const std::string& source, const std::string& output) noexcept {
  try {
    const std::wstring out = utf8_to_wide(output);
    // Reserved names (NUL, CON, COM1) come back as \\.\NUL from the full path.
    const std::wstring full = full_path(out);
    if (is_device_path(out) || is_device_path(full)) return OutputPlace::device;
    const std::wstring src = utf8_to_wide(source);
    const auto src_id = file_id(src);
    // src_id is tested first because two absent ids compare equal, which would make a new output
    // pass for a source that cannot be opened.
    if (src_id && file_id(out) == src_id) return OutputPlace::source_itself;
    if (is_other_than_disk_file(out)) return OutputPlace::device;
    if (!starts_with_i(src, L"\\\\.\\")) return OutputPlace::elsewhere;  // an image file
    // The output may not exist yet, so the closest folder above it that does stands in for it.
    const auto out_vol = volume_of(nearest_existing(full));
    if (!out_vol) return OutputPlace::elsewhere;
    const std::wstring rest = src.substr(4);
    if (starts_with_i(rest, L"PhysicalDrive")) {
      // 13 is the length of "PhysicalDrive": \\.\PhysicalDrive2 leaves "PhysicalDrive2" after the
      // first four characters, and the parse from there gives 2.
      const DWORD disk = static_cast<DWORD>(std::wcstoul(rest.c_str() + 13, nullptr, 10));
      return on_disk(*out_vol, disk) ? OutputPlace::source_medium : OutputPlace::elsewhere;
    }
    if (rest.size() >= 2 && rest[1] == L':') {
      // For \\.\E: the rest is "E:" and the root "E:\"; the mount point query demands the trailing
      // backslash. Here only the same volume counts, not another one on the same disk.
      const std::wstring root = rest.substr(0, 2) + L"\\";
      VolumeOf src_vol{root, {}};
      wchar_t guid[64] = {};
      if (GetVolumeNameForVolumeMountPointW(root.c_str(), guid, 64)) src_vol.guid = guid;
      return same_volume(src_vol, *out_vol) ? OutputPlace::source_medium : OutputPlace::elsewhere;
    }
    return OutputPlace::elsewhere;
  } catch (...) {
    // The text conversion or an allocation may throw, and an exception leaving a noexcept function
    // would end the process.
    return OutputPlace::elsewhere;
  }
}

}  // namespace sorvel::platform
