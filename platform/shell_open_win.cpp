/*
 * Hands a path to ShellExecuteW with the "open" verb and turns its answer into a plain return or a
 * std::system_error. win32_error_of translates the shell's own codes and, for the rest, relies on
 * the thread's last error. That is why the result is translated before COM is released, which
 * could overwrite that error.
 */
#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <system_error>

#include "platform/shell_open.hpp"
#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

// ShellExecuteW's own codes (32 and below) as the Win32 errors they stand for.
DWORD win32_error_of(std::intptr_t code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF:
      return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
      return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
      return ERROR_ACCESS_DENIED;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return ERROR_NO_ASSOCIATION;
    default: {
      const DWORD last = GetLastError();
      return last != 0 ? last : ERROR_GEN_FAILURE;
    }
  }
}

}  // namespace

void open_with_shell(const std::string& path) {
  // Some shell extensions need COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = utf8_to_wide(path);
  // Cleared so that the default branch of win32_error_of cannot pick up a code left by an earlier
  // call.
  SetLastError(0);
  const auto result =
      reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD error = result > 32 ? 0 : win32_error_of(result);
  // S_FALSE, for COM already set up on this thread, counts as success and must be balanced too;
  // RPC_E_CHANGED_MODE is a failure and must not be.
  if (SUCCEEDED(com)) CoUninitialize();
  if (error != 0) throw std::system_error(static_cast<int>(error), std::system_category(), "open " + path);
}

}  // namespace sorvel::platform
