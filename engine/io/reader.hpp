#pragma once
// RawDevice: sector-aligned, fault-tolerant, read-only access to one medium. Callers ask
// for any offset and length; every read issued to the OS starts on a sector boundary
// and spans whole sectors, as raw Windows device paths demand. Sectors that fail to
// read come back as zeros and are counted, so a damaged card can be scanned to its end.
// After 4 MiB of failed sectors in a row, a span is probed at three sectors before it is
// read sector by sector, and taken as unreadable whole when none of them reads, so a
// medium that stops answering is not read sector by sector to its end. A medium that is
// gone (unplugged, its card taken out) raises the OS error instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "engine/io/align.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/sector_ranges.hpp"
#include "platform/raw_file.hpp"

namespace sorvel {

// The total that progress reports and scan ranges use for a medium whose size is not
// known (2^62): far past any real medium, and still clear of overflow when added to.
inline constexpr std::uint64_t kUnknownSize = 4611686018427387904ULL;
// The largest byte offset a read can address: the OS takes signed 64-bit offsets.
inline constexpr std::uint64_t kMaxOffset = 9223372036854775807ULL;

// A medium found smaller than when it was opened (an image cut, a device resized): the
// code is ENXIO, as for a read past a medium's end, and the text says what happened.
class MediumShrank : public std::system_error {
 public:
  using std::system_error::system_error;
};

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
  // Sector reads that failed and were replaced by zeros since the open (those of a span
  // taken as unreadable whole included); a sector read again counts again.
  [[nodiscard]] std::uint64_t bad_sectors() const { return bad_sectors_; }
  // Distinct sectors that could not be read: what a user is told.
  [[nodiscard]] std::uint64_t unreadable_sectors() const { return unreadable_.count(); }
  // Whether a byte in [from, to) lies in a sector that could not be read so far.
  [[nodiscard]] bool unreadable_between(std::uint64_t from, std::uint64_t to) const {
    return from < to && unreadable_.any_in(from / sector_size_, div_ceil(to, sector_size_));
  }
  // True when the sector holding byte `offset` could not be read and came back as zeros.
  [[nodiscard]] bool unreadable_at(std::uint64_t offset) const {
    return bad_sectors_ != 0 && unreadable_.contains(offset / sector_size_);
  }
  // Bytes that came from the medium (zero fill not counted): 0 with bad sectors means
  // that nothing at all could be read.
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_; }
  // The OS error of the last sector that failed to read; empty when none did.
  [[nodiscard]] std::error_code last_read_error() const { return last_error_; }
  // Adds what reads through `other`, another handle on the same medium, have met.
  void absorb_read_stats(const RawDevice& other);
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }

  // Closes the handle; harmless when already closed.
  void close() noexcept;

  // Exactly `length` bytes starting at `offset`; empty for length <= 0.
  [[nodiscard]] Bytes read(std::uint64_t offset, std::int64_t length);
  // Fills `out` with the bytes starting at `offset` (the allocation-free form of read).
  // Returns how many bytes of the sector-aligned span around it came from the medium:
  // 0 when nothing of it could be read.
  std::size_t read_into(std::uint64_t offset, std::span<std::uint8_t> out);

  // Calls `fn(block_offset, bytes)` for consecutive blocks from `start` (rounded down to
  // a sector) until `end`, or until `fn` returns false. `block_size` is rounded up to
  // whole sectors; the last block may run past `end` up to the next sector boundary.
  // Without an end the iteration stops before the first block of which nothing could be
  // read (the end of the medium, or a stretch that cannot be read at all).
  void iter_blocks(std::uint64_t block_size, std::uint64_t start, std::optional<std::uint64_t> end,
                   const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& fn);

  // The medium's size in bytes: what its handle reports, else (for a disk or volume
  // opened by its path) what the device enumeration lists; absent when neither tells a
  // size above 0, when the query fails or the handle is closed. A size is best effort:
  // where it is unknown, the reads find the end. The one way the medium's size is learnt.
  [[nodiscard]] std::optional<std::uint64_t> size_or_unknown() noexcept;
  // Throws std::system_error when the medium is smaller now than its handle said when it
  // was opened: ENODEV when its size cannot be told any more (gone), ENXIO when it shrank
  // (an image cut, to nothing too; a device resized), as MediumShrank. A read that comes
  // back short of that size asks this itself.
  void check_not_shrunk();

 private:
  friend std::size_t _read_aligned_into(RawDevice& dev, std::uint64_t aligned_off, std::span<std::uint8_t> out);
  platform::RawFile& file();

  std::string path_;
  std::uint32_t sector_size_;
  std::unique_ptr<platform::RawFile> file_;
  bool opened_by_path_ = false;                                  // may ask the device enumeration
  std::optional<std::optional<std::uint64_t>> enumerated_size_;  // asked once at most
  std::uint64_t bad_sectors_ = 0;
  SectorRanges unreadable_;
  std::uint64_t bytes_read_ = 0;
  std::error_code last_error_;
  // What the handle said of the size when it was opened: a disk that is pulled out
  // answers 0 or nothing afterwards, while its reads fail as a bad sector's do.
  std::optional<std::uint64_t> opened_size_;
  std::uint64_t failed_in_a_row_ = 0;  // bytes of the sectors that failed since the last good read
};

}  // namespace sorvel
