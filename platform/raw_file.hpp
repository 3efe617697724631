#pragma once
// Read-only access to a medium (a disk, a volume or an image file) by absolute offset.
// One implementation per operating system; tests supply their own to fail chosen reads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace sorvel::platform {

class RawFile {
 public:
  virtual ~RawFile() = default;
  RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Reads up to buf.size() bytes at `offset`; fewer come back only at the end of the
  // medium. Throws std::system_error carrying the OS error when the read fails.
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) = 0;
  // The medium's size in bytes, or absent when the OS cannot tell.
  virtual std::optional<std::uint64_t> size() = 0;
};

// Opens `path` (UTF-8) for reading only. Throws std::system_error with the OS error, so a
// missing path and a refused access stay distinct (see error_kind).
std::unique_ptr<RawFile> open_read_only(const std::string& path);

// The medium's logical sector size: 512, 1024, 2048 or 4096; `fallback` for image files
// and whenever the query fails. Never throws.
std::uint32_t detect_sector_size(const std::string& path, std::uint32_t fallback = 512) noexcept;

// True for the read errors of a medium that is no longer there (unplugged, its card taken
// out, switched off), as against those of a sector that cannot be read.
bool medium_gone(const std::error_code& code) noexcept;

// not_found: no such medium; access_denied: the system refuses it; busy: another program
// holds it; no_medium: a reader or drive without its card or disc.
enum class ErrorKind { not_found, access_denied, busy, no_medium, other };
// Classifies an OS error from open_read_only the same way on every platform.
ErrorKind error_kind(const std::error_code& code) noexcept;

}  // namespace sorvel::platform
