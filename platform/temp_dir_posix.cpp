#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace sorvel::platform {

std::filesystem::path system_temp_dir() {
  const char* env = std::getenv("TMPDIR");
  std::filesystem::path dir = env != nullptr && *env != '\0' ? std::filesystem::path(env) : "/tmp";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    throw std::system_error(ec ? ec : std::error_code(ENOTDIR, std::system_category()),
                            "temporary folder " + dir.string());
  }
  return dir;
}

}  // namespace sorvel::platform
