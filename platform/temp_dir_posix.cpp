/*
 * Finds the temporary folder and checks what lies in it against the effective user id, which
 * per_user_name also puts into names. private_folder creates first and inspects afterwards, so a
 * folder just made and one found there pass the same tests. It and own_file_size use lstat, which
 * looks at a link itself and not at its target.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace sorvel::platform {

std::filesystem::path system_temp_dir() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::filesystem::path dir = env != nullptr && *env != '\0' ? std::filesystem::path(env) : "/tmp";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    // ec is empty when the look-up worked but found something other than a folder; ENOTDIR then
    // gives the exception a real code.
    throw std::system_error(ec ? ec : std::error_code(ENOTDIR, std::system_category()),
                            "temporary folder " + dir.string());
  }
  return dir;
}

std::string per_user_name(std::string_view base) {
  return std::string(base) + "-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

std::filesystem::path private_folder(const std::filesystem::path& parent, std::string_view name) {
  const std::filesystem::path dir = parent / std::filesystem::path(std::string(name));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::system_category(), "cannot create " + dir.string());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw std::system_error(errno, std::system_category(), dir.string());
  // A link, a file, another user's folder, or one that others may write into (and so
  // may have planted files in) is never used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::system_error(EACCES, std::system_category(), dir.string() + " is not a private folder of this user");
  // Mode 0755 passes the write test above, since 0755 & 022 is 0, and is narrowed here to 0700;
  // 0775 has already been refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw std::system_error(errno, std::system_category(), dir.string());
  return dir;
}

std::optional<std::uint64_t> own_file_size(const std::filesystem::path& file) noexcept {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace sorvel::platform
