/*
 * Finds the volume a path lies on from its mount point, and the disk from the volume's extents.
 * volume_of first requires the path to exist, then keeps only drive-letter roots and gives the
 * volume's raw path to disk_of_volume. A failed open or query there is not thrown: it leaves
 * disk_path empty, while the letter and the volume path still stand.
 */
#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <system_error>
#include <vector>

#include "platform/volume_of.hpp"
#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

// The first disk of the volume's extents: the disk it lies on (a spanned volume has more).
std::string disk_of_volume(const std::wstring& volume) {
  // Zero access is enough for this query and needs no administrator rights, unlike reading the
  // volume.
  HANDLE h = CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<unsigned char> buf(sizeof(VOLUME_DISK_EXTENTS) + 16 * sizeof(DISK_EXTENT));
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf.data(),
                                  static_cast<DWORD>(buf.size()), &got, nullptr);
  CloseHandle(h);
  if (!ok || got < sizeof(VOLUME_DISK_EXTENTS)) return {};
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buf.data());
  if (extents->NumberOfDiskExtents == 0) return {};
  return "\\\\.\\PhysicalDrive" + std::to_string(extents->Extents[0].DiskNumber);
}

}  // namespace

std::optional<VolumeOfPath> volume_of(const std::string& path) {
  const std::wstring wide = utf8_to_wide(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "open " + path);
  }
  std::wstring mount(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(wide.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetVolumePathNameW " + path);
  }
  // Cut at the terminator, or size() would stay 261 and the length test below would fail even for
  // "E:\".
  mount.resize(wcslen(mount.c_str()));
  // Only a volume mounted at a drive root has a letter: "E:\".
  const bool lettered = mount.size() == 3 && mount[1] == L':' && mount[2] == L'\\' &&
                        ((mount[0] >= L'A' && mount[0] <= L'Z') || (mount[0] >= L'a' && mount[0] <= L'z'));
  if (!lettered) return std::nullopt;

  VolumeOfPath out;
  // Clearing bit 0x20 upper-cases an ASCII letter, 'e' (0x65) to 'E' (0x45); the test above has
  // ruled out anything else.
  out.letter = std::string(1, static_cast<char>(mount[0] & ~0x20));
  out.volume_path = "\\\\.\\" + out.letter + ":";
  out.disk_path = disk_of_volume(utf8_to_wide(out.volume_path));
  return out;
}

}  // namespace sorvel::platform
