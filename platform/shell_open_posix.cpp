#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/process.hpp"
#include "platform/shell_open.hpp"

namespace sorvel::platform {

void open_with_shell(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::system_category(), "open " + path);
  // The shell puts xdg-open in the background and ends at once, so nothing waits for
  // the application and no child is left to reap.
  const auto r = run_process(
      {"sh", "-c", "command -v xdg-open >/dev/null 2>&1 || exit 127; xdg-open \"$1\" </dev/null >/dev/null 2>&1 &",
       "sh", path},
      std::chrono::seconds(10));
  if (r.exit_code == 127) throw std::system_error(ENOENT, std::system_category(), "xdg-open not found");
  if (r.exit_code != 0) throw std::system_error(ECHILD, std::system_category(), "open " + path);
}

}  // namespace sorvel::platform
