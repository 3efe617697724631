#include <windows.h>

#include <string>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace sorvel::platform {

std::filesystem::path system_temp_dir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetTempPathW");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(n + 1, L'\0');  // too small: n is the size needed
  }
  const DWORD attrs = GetFileAttributesW(buf.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "temporary folder");
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw std::system_error(ERROR_DIRECTORY, std::system_category(), "temporary folder");
  }
  return std::filesystem::path(buf);
}

}  // namespace sorvel::platform
