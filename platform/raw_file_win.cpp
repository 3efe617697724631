/*
 * Gives read-only access to files and raw devices through Win32 handles, with failures thrown as
 * std::system_error. open_read_only passes a valid handle to a WinRawFile, which owns and closes
 * it; each read carries its own offset, so none depends on an earlier seek. detect_sector_size
 * works apart from that class, on a short-lived handle, and falls back instead of throwing.
 * medium_gone and error_kind sort the codes such errors carry.
 */
#include "platform/raw_file.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

constexpr DWORD kGenericRead = 0x80000000;
// Sharing both read and write lets the open succeed while other programs hold the file or device
// open for writing, as is usual for a mounted volume.
constexpr DWORD kShareReadWrite = 1 | 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kIoctlDiskGetDriveGeometry = 0x70000;
constexpr DWORD kIoctlDiskGetLengthInfo = 0x7405C;
// One ReadFile call takes a 32-bit length; split larger spans.
constexpr std::size_t kMaxReadChunk = 64u << 20;

[[noreturn]] void throw_last_error(const char* what, const std::string& path) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), std::string(what) + " " + path);
}

HANDLE open_handle(const std::string& path) {
  return CreateFileW(utf8_to_wide(path).c_str(), kGenericRead, kShareReadWrite, nullptr, kOpenExisting, 0, nullptr);
}

class WinRawFile final : public RawFile {
 public:
  WinRawFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinRawFile() override { CloseHandle(h_); }

  // Fills buf as far as the data goes: a short count means the end was reached, and an empty buf
  // gives 0 without touching the handle. An error after some chunks still throws, and the count so
  // far is lost.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      const std::uint64_t pos = offset + got;
      // A positioned read on a synchronous handle: the OVERLAPPED offset replaces the seek.
      OVERLAPPED ov{};
      // Win32 takes the position in two halves: 0x120000000 becomes Offset 0x20000000 and
      // OffsetHigh 1.
      ov.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
      ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
      // A 150 MiB buffer is read as 64, 64 and 22 MiB when each call is filled; the cap also keeps
      // the cast to 32 bits lossless.
      const DWORD want = static_cast<DWORD>(std::min(buf.size() - got, kMaxReadChunk));
      DWORD n = 0;
      if (!ReadFile(h_, buf.data() + got, want, &n, &ov)) {
        const DWORD err = GetLastError();
        // With an OVERLAPPED, a read that starts at the end fails with this code instead of
        // returning a zero count; both end the loop.
        if (err == ERROR_HANDLE_EOF) break;
        SetLastError(err);
        throw_last_error("read failed on", path_);
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  std::optional<std::uint64_t> size() override {
    LARGE_INTEGER li{};
    if (GetFileSizeEx(h_, &li)) {
      if (li.QuadPart > 0) return static_cast<std::uint64_t>(li.QuadPart);
      // An image file's size is what it says, nothing included (one cut while it was read);
      // only raw devices (\\.\ paths) report none for want of a file size.
      if (!path_.starts_with("\\\\.\\")) return 0;
    }
    // Disks and volumes report no file size; ask the disk driver instead.
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (DeviceIoControl(h_, kIoctlDiskGetLengthInfo, nullptr, 0, &info, sizeof info, &returned, nullptr) &&
        info.Length.QuadPart > 0)
      return static_cast<std::uint64_t>(info.Length.QuadPart);
    // Last resort: seek to the end and take the position reported there. The rewind only puts the
    // file pointer back; read_at does not use it.
    LARGE_INTEGER zero{}, end{};
    if (SetFilePointerEx(h_, zero, &end, FILE_END)) {
      SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN);
      if (end.QuadPart > 0) return static_cast<std::uint64_t>(end.QuadPart);
    }
    return std::nullopt;
  }

 private:
  HANDLE h_;
  std::string path_;
};

}  // namespace

std::unique_ptr<RawFile> open_read_only(const std::string& path) {
  HANDLE h = open_handle(path);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("cannot open", path);
  return std::make_unique<WinRawFile>(h, path);
}

std::uint32_t detect_sector_size(const std::string& path, std::uint32_t fallback) noexcept {
  HANDLE h = INVALID_HANDLE_VALUE;
  try {
    h = open_handle(path);
  } catch (...) {
    return fallback;
  }
  if (h == INVALID_HANDLE_VALUE) return fallback;
  std::uint8_t geometry[24] = {};
  DWORD returned = 0;
  std::uint32_t result = fallback;
  if (DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, geometry, sizeof geometry, &returned, nullptr)) {
    // The sector size is the last field of the 24-byte DISK_GEOMETRY, little-endian at offset 20:
    // bytes 00 10 00 00 give 0x1000, or 4096.
    const std::uint32_t bps =
        static_cast<std::uint32_t>(geometry[20]) | (static_cast<std::uint32_t>(geometry[21]) << 8) |
        (static_cast<std::uint32_t>(geometry[22]) << 16) | (static_cast<std::uint32_t>(geometry[23]) << 24);
    // Any other value, 0 included, leaves the fallback in place.
    if (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) result = bps;
  }
  CloseHandle(h);
  return result;
}

bool medium_gone(const std::error_code& code) noexcept {
  constexpr int kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which mingw's headers lack
  // A number means something only within its category: 21 is ERROR_NOT_READY as a system code but
  // EISDIR as a generic one. The switch below must therefore see system codes only.
  if (code.category() == std::generic_category()) return code == std::errc::no_such_device;
  if (code.category() != std::system_category()) return false;
  switch (code.value()) {
    case ERROR_NOT_READY:  // a card reader whose card was taken out
    case ERROR_DEV_NOT_EXIST:
    case kErrorNoSuchDevice:
    case ERROR_MEDIA_CHANGED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

ErrorKind error_kind(const std::error_code& code) noexcept {
  if (code.category() != std::system_category()) return ErrorKind::other;
  switch (code.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::access_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
      return ErrorKind::busy;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return ErrorKind::no_medium;
    default:
      return ErrorKind::other;
  }
}

}  // namespace sorvel::platform
