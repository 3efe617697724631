#include "platform/raw_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvel::platform {
namespace {

[[noreturn]] void throw_errno(const char* what, const std::string& path) {
  throw std::system_error(errno, std::system_category(), std::string(what) + " " + path);
}

class PosixRawFile final : public RawFile {
 public:
  PosixRawFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixRawFile() override { ::close(fd_); }

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    while (got < buf.size()) {
      const auto pos = offset + got;
      if (pos > static_cast<std::uint64_t>(INT64_MAX)) break;  // nothing lies beyond off_t
      const ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("read failed on", path_);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  std::optional<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    if (S_ISBLK(st.st_mode)) {
      std::uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
      return bytes;
    }
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<RawFile> open_read_only(const std::string& path) {
  // Opening a FIFO for reading waits for a writer, for ever if none comes; its reads
  // then fail (it has no positions), which the reader counts like bad sectors.
  struct stat before {};
  const int nonblock = ::stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode) ? O_NONBLOCK : 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | nonblock);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno("cannot open", path);
  // A folder opens fine for reading but every read of it fails, which would pass for a
  // medium made of bad sectors.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    throw_errno("cannot open", path);
  }
  return std::make_unique<PosixRawFile>(fd, path);
}

std::uint32_t detect_sector_size(const std::string& path, std::uint32_t fallback) noexcept {
  // Non-blocking, so that a FIFO cannot hold the query up; the ioctl does not care.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fallback;
  std::uint32_t result = fallback;
  struct stat st {};
  int logical = 0;
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKSSZGET, &logical) == 0) {
    if (logical == 512 || logical == 1024 || logical == 2048 || logical == 4096)
      result = static_cast<std::uint32_t>(logical);
  }
  ::close(fd);
  return result;
}

bool medium_gone(const std::error_code& code) noexcept {
  if (code.category() != std::system_category() && code.category() != std::generic_category()) return false;
  switch (code.value()) {
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

ErrorKind error_kind(const std::error_code& code) noexcept {
  if (code.category() != std::system_category() && code.category() != std::generic_category()) return ErrorKind::other;
  switch (code.value()) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::access_denied;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::busy;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return ErrorKind::no_medium;
#endif
    default:
      return ErrorKind::other;
  }
}

}  // namespace sorvel::platform
