#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/output_file.hpp"
#include "platform/output_file_parts.hpp"

namespace sorvel::platform {
namespace {

output_detail::PendingPaths<char, PATH_MAX> g_pending;

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::system_category(), what);
}

// Renames `from` to `to` unless something exists at `to`: 0, or the errno of the failure
// (EEXIST when the name is taken).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A filesystem without that flag: a hard link fails rather than replace.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither (FAT and exFAT have no hard links): look, then rename. Only another program
  // creating the very same name in between could be replaced.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

struct OutputFile::Native {
  int fd = -1;
  int slot = -1;
  bool done = false;  // committed or removed
};

OutputFile::OutputFile(const std::string& path) : path_(path), native_(std::make_unique<Native>()) {
  const std::string folder = output_detail::folder_of(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = folder + output_detail::temp_file_name();
    // Registered before it exists, so that a kill right after the open leaves nothing.
    native_->slot = g_pending.remember(temp_path_);
    const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      native_->fd = fd;
      return;
    }
    const int err = errno;
    g_pending.forget(native_->slot);
    native_->slot = -1;
    if (err != EEXIST) throw_errno(err, "cannot create " + path);
  }
  throw_errno(EEXIST, "cannot create " + path);
}

OutputFile::~OutputFile() { abort(); }

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (native_->fd < 0) throw_errno(EBADF, "cannot write " + path_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(native_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "cannot write " + path_);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

std::string OutputFile::commit(NameClash clash) {
  Native& n = *native_;
  if (n.fd < 0) throw_errno(EBADF, "cannot write " + path_);
  const int fd = n.fd;
  n.fd = -1;
  // Some filesystems (network ones) report a failed write only here.
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    abort();
    throw_errno(err, "cannot write " + path_);
  }
  int err = 0;
  const std::string target = output_detail::name_in_turn(path_, clash, [&](const std::string& name) {
    if (clash == NameClash::replace) {
      err = ::rename(temp_path_.c_str(), name.c_str()) == 0 ? 0 : errno;
    } else {
      err = rename_no_replace(temp_path_, name);
    }
    return err == EEXIST;
  });
  if (err != 0) {
    abort();
    throw_errno(err, "cannot name " + target);
  }
  n.done = true;
  g_pending.forget(n.slot);
  n.slot = -1;
  return target;
}

void OutputFile::abort() noexcept {
  if (!native_ || native_->done) return;
  if (native_->fd >= 0) ::close(native_->fd);
  native_->fd = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  g_pending.forget(native_->slot);
  native_->slot = -1;
  native_->done = true;
}

void remove_unfinished_outputs() noexcept {
  g_pending.for_each([](const char* path) { ::unlink(path); });
}

}  // namespace sorvel::platform
