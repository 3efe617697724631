/*
 * Converts a local calendar time to UTC and stamps it on an existing file through a briefly opened
 * handle. Each failure ends in false.
 */
#include <windows.h>

#include "platform/file_time.hpp"
#include "platform/win_text.hpp"

namespace sorvel::platform {

bool set_file_time(const std::string& path, const LocalTime& when) noexcept {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(when.year);
  local.wMonth = static_cast<WORD>(when.month);
  local.wDay = static_cast<WORD>(when.day);
  local.wHour = static_cast<WORD>(when.hour);
  local.wMinute = static_cast<WORD>(when.minute);
  local.wSecond = static_cast<WORD>(when.second);
  SYSTEMTIME utc{};
  FILETIME ft{};
  // A null zone means the machine's current one. Impossible fields, such as month 13, fail here
  // before the file is touched.
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) return false;
  // The function is noexcept, so an exception from building the wide path must not leave it.
  try {
    const std::wstring wide = utf8_to_wide(path);
    // The reparse flag opens a link itself, not its target.
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The null leaves the last-access time alone.
    const BOOL ok = SetFileTime(h, &ft, nullptr, &ft);
    CloseHandle(h);
    return ok != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace sorvel::platform
