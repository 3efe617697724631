#pragma once
// Whether the process may open raw disks and volumes: on Windows the shell's
// IsUserAnAdmin, looked up at run time; elsewhere an effective user id of 0. Every
// failure, a missing library or function included, counts as no rights.

namespace sorvel::platform {

[[nodiscard]] bool is_admin() noexcept;

#ifdef _WIN32
// The same check through a named library and function, so a test can name missing ones.
[[nodiscard]] bool _is_admin_via(const wchar_t* library, const char* function) noexcept;
#endif

}  // namespace sorvel::platform
