#pragma once
// RawDevice: sector-aligned, fault-tolerant, read-only access to one medium. Callers ask
// for any offset and length; every read issued to the OS starts on a sector boundary
// and spans whole sectors, as raw Windows device paths demand. Sectors that fail to
// read come back as zeros and are counted, so a damaged card can be scanned to its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/io/bytes.hpp"
#include "platform/raw_file.hpp"

namespace sorvel {

class RawDevice {
 public:
  // Opens `path` read-only. A `sector_size` of 0 means "detect" (512 for image files).
  // Throws std::system_error when the medium cannot be opened.
  explicit RawDevice(std::string path, std::uint32_t sector_size = 0);
  // Reads through `file` instead of opening `path`; lets tests inject failing reads.
  RawDevice(std::string path, std::unique_ptr<platform::RawFile> file, std::uint32_t sector_size = 512);
  ~RawDevice();
  RawDevice(RawDevice&&) noexcept;
  RawDevice& operator=(RawDevice&&) noexcept;
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::uint32_t sector_size() const { return sector_size_; }
  [[nodiscard]] std::uint64_t bad_sectors() const { return bad_sectors_; }
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }

  // Closes the handle; harmless when already closed.
  void close() noexcept;

  // Exactly `length` bytes starting at `offset`; empty for length <= 0.
  [[nodiscard]] Bytes read(std::uint64_t offset, std::int64_t length);
  // Fills `out` with the bytes starting at `offset` (the allocation-free form of read).
  void read_into(std::uint64_t offset, std::span<std::uint8_t> out);

  // Calls `fn(block_offset, bytes)` for consecutive blocks from `start` (rounded down to
  // a sector) until `end`, or until `fn` returns false. `block_size` is rounded up to
  // whole sectors; the last block may run past `end` up to the next sector boundary.
  // Without an end the iteration only stops when `fn` returns false.
  void iter_blocks(std::uint64_t block_size, std::uint64_t start, std::optional<std::uint64_t> end,
                   const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& fn);

  // The medium's size as the OS reports it; absent when unknown or not positive.
  [[nodiscard]] std::optional<std::uint64_t> size();

  // One aligned span, zero-filled where unreadable; always `aligned_len` bytes.
  [[nodiscard]] Bytes _read_aligned(std::uint64_t aligned_off, std::uint64_t aligned_len);
  void _read_aligned_into(std::uint64_t aligned_off, std::span<std::uint8_t> out);

 private:
  platform::RawFile& file();

  std::string path_;
  std::uint32_t sector_size_;
  std::unique_ptr<platform::RawFile> file_;
  std::uint64_t bad_sectors_ = 0;
};

}  // namespace sorvel
