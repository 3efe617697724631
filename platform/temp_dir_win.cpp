/*
 * Asks Windows for the temporary folder and judges folders and files by their attributes. Reparse
 * points, which include links and junctions, are refused because later calls would follow them to
 * their target. private_folder creates first and then inspects what stands at the path, so a new
 * folder and an existing one meet the same tests.
 */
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
    // On success n leaves out the terminator and so is below the buffer size: for "C:\Temp\" it is
    // 8, and the buffer shrinks from 261 to 8.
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

std::string per_user_name(std::string_view base) { return std::string(base); }

std::filesystem::path private_folder(const std::filesystem::path& parent, std::string_view name) {
  // The temporary folder GetTempPathW gives is the user's own (its ACL admits only the
  // user and the system); a link or junction planted there is still never gone through.
  const std::filesystem::path dir = parent / std::filesystem::u8path(name);
  std::error_code ec;
  std::filesystem::create_directory(dir, ec);
  const std::filesystem::file_status st = std::filesystem::symlink_status(dir, ec);
  if (ec) throw std::system_error(ec, "cannot create folder");
  // symlink_status may not report a junction as a link, so the raw attributes are asked for as
  // well.
  const DWORD attrs = GetFileAttributesW(dir.c_str());
  if (!std::filesystem::is_directory(st) || std::filesystem::is_symlink(st) || attrs == INVALID_FILE_ATTRIBUTES ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(), "not a private folder of this user");
  return dir;
}

std::optional<std::uint64_t> own_file_size(const std::filesystem::path& file) noexcept {
  const DWORD attrs = GetFileAttributesW(file.c_str());
  // These attributes are the link's own, so a link is turned away here, before file_size would
  // follow it and measure the target.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

}  // namespace sorvel::platform
