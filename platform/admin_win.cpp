/*
 * Asks the system's own shell library, loaded for the one call, whether the user is an
 * administrator.
 */
#include <windows.h>

#include "platform/admin.hpp"

namespace sorvel::platform {

bool _is_admin_via(const wchar_t* library, const char* function) noexcept {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return false;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  const auto fn = reinterpret_cast<IsUserAnAdminFn>(reinterpret_cast<void*>(GetProcAddress(module, function)));
  // The function has to run before FreeLibrary, which may unmap its code.
  const bool admin = fn != nullptr && fn() != FALSE;
  FreeLibrary(module);
  return admin;
}

bool is_admin() noexcept { return _is_admin_via(L"shell32.dll", "IsUserAnAdmin"); }

}  // namespace sorvel::platform
