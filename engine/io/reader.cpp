#include "engine/io/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "engine/io/align.hpp"
#include "engine/io/reader_internal.hpp"
#include "platform/medium_size.hpp"

namespace sorvel {

RawDevice::RawDevice(std::string path, std::uint32_t sector_size)
    : path_(std::move(path)),
      // Detection runs before the open and never fails.
      sector_size_(sector_size != 0 ? sector_size : platform::detect_sector_size(path_)),
      file_(platform::open_read_only(path_)),
      opened_by_path_(true),
      opened_size_(file_->size()) {}

RawDevice::RawDevice(std::string path, std::unique_ptr<platform::RawFile> file, std::uint32_t sector_size)
    : path_(std::move(path)),
      sector_size_(sector_size != 0 ? sector_size : 512),
      file_(std::move(file)),
      opened_size_(file_->size()) {}

RawDevice::~RawDevice() = default;
RawDevice::RawDevice(RawDevice&&) noexcept = default;
RawDevice& RawDevice::operator=(RawDevice&&) noexcept = default;

void RawDevice::close() noexcept { file_.reset(); }

platform::RawFile& RawDevice::file() {
  if (!file_) throw std::system_error(EBADF, std::generic_category(), "read on a closed device " + path_);
  return *file_;
}

std::optional<std::uint64_t> RawDevice::size_or_unknown() noexcept {
  if (!file_) return std::nullopt;
  try {
    if (const auto s = file_->size(); s && *s > 0) return s;
  } catch (...) {
    return std::nullopt;  // the handle's own query failed: unknown, and the reads tell the end
  }
  if (!opened_by_path_) return std::nullopt;
  if (!enumerated_size_) enumerated_size_ = platform::enumerated_medium_size(path_);
  return *enumerated_size_;
}

void RawDevice::check_not_shrunk() {
  if (!file_ || !opened_size_ || *opened_size_ == 0) return;
  const auto now = file_->size();
  if (!now) throw std::system_error(ENODEV, std::generic_category(), "the medium is no longer there: " + path_);
  if (*now < *opened_size_)
    throw MediumShrank(ENXIO, std::generic_category(),
                       path_ + " shrank while it was read: " + std::to_string(*now) + " bytes now, " +
                           std::to_string(*opened_size_) + " when it was opened");
}

void RawDevice::absorb_read_stats(const RawDevice& other) {
  bad_sectors_ += other.bad_sectors_;
  unreadable_.add(other.unreadable_);
  bytes_read_ += other.bytes_read_;
  if (other.last_error_) last_error_ = other.last_error_;
}

namespace {

// Failed bytes in a row after which a span is probed before it is read sector by sector.
constexpr std::uint64_t kProbeAfterFailedBytes = 4u << 20;

}  // namespace

std::size_t _read_aligned_into(RawDevice& dev, std::uint64_t aligned_off, std::span<std::uint8_t> out) {
  auto& f = dev.file();
  // The seek of a positioned read: an offset the OS cannot address is the caller's error.
  if (aligned_off > kMaxOffset)
    throw std::system_error(EINVAL, std::generic_category(), "offset beyond the medium's address range");
  std::optional<std::size_t> whole;
  try {
    whole = f.read_at(aligned_off, out);
  } catch (const std::system_error& e) {
    // A medium that is gone fails every read alike: taken sector by sector to its end,
    // that would be hours of errors on a disk, and zeros are no picture of it.
    if (platform::medium_gone(e.code())) throw;
    // Otherwise the sector-by-sector pass below isolates the bad sectors.
  }
  if (whole) {
    const std::size_t got = *whole;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
    dev.bytes_read_ += got;
    dev.failed_in_a_row_ = 0;
    // A read that ends before the size the medium had when opened: an image cut or a
    // device made smaller while it is read, whose zeros would pass for its bytes.
    if (got < out.size() && dev.opened_size_ && aligned_off + got < *dev.opened_size_) dev.check_not_shrunk();
    return got;
  }
  const std::size_t ss = dev.sector_size_;
  const std::size_t sectors = div_ceil(out.size(), ss);
  std::size_t total = 0;
  // One sector: its bytes, or zeros and counted. True when something came back.
  const auto read_sector = [&](std::size_t k) {
    auto sector = out.subspan(k * ss, std::min(ss, out.size() - k * ss));
    try {
      const std::size_t got = f.read_at(aligned_off + k * ss, sector);
      std::fill(sector.begin() + static_cast<std::ptrdiff_t>(got), sector.end(), std::uint8_t{0});
      total += got;
      dev.failed_in_a_row_ = 0;
      return true;
    } catch (const std::system_error& e) {
      if (platform::medium_gone(e.code())) throw;
      std::fill(sector.begin(), sector.end(), std::uint8_t{0});
      ++dev.bad_sectors_;
      dev.unreadable_.add((aligned_off + k * ss) / ss);
      dev.last_error_ = e.code();
      dev.failed_in_a_row_ += sector.size();
      return false;
    }
  };
  // Past a long run of failed sectors a span is first probed at its first, middle and
  // last sector, and taken as unreadable whole when none of them reads: a medium that
  // has stopped answering would otherwise be read sector by sector to its end, hours of
  // errors on a disk. Where one of them reads, the span is read sector by sector.
  const std::size_t probes[] = {0, sectors / 2, sectors - 1};
  const bool probing = dev.failed_in_a_row_ >= kProbeAfterFailedBytes && sectors > 3;
  bool each = true;
  if (probing) {
    bool any = false;
    for (const std::size_t k : probes) any = read_sector(k) || any;
    if (!any) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      dev.bad_sectors_ += sectors - 3;
      dev.unreadable_.add(aligned_off / ss, sectors);
      dev.failed_in_a_row_ += out.size();
      each = false;
    }
  }
  for (std::size_t k = 0; each && k < sectors; ++k)
    if (!probing || (k != probes[0] && k != probes[1] && k != probes[2])) read_sector(k);
  dev.bytes_read_ += total;
  // Nothing of the span could be read: a pulled-out disk says so only by its size.
  if (total == 0 && dev.opened_size_ && *dev.opened_size_ > 0) {
    const auto now = f.size();
    if (!now || *now == 0)
      throw std::system_error(ENODEV, std::generic_category(), "the medium is no longer there: " + dev.path_);
  }
  return total;
}

Bytes _read_aligned(RawDevice& dev, std::uint64_t aligned_off, std::uint64_t aligned_len) {
  Bytes out(aligned_len);
  _read_aligned_into(dev, aligned_off, out);
  return out;
}

std::size_t RawDevice::read_into(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  const std::uint64_t ss = sector_size_;
  const std::uint64_t first = round_down(offset, ss);
  const std::uint64_t last = round_up(offset + out.size(), ss);
  const std::uint64_t lead = offset - first;
  if (lead == 0 && last - first == out.size()) return _read_aligned_into(*this, first, out);  // no bounce buffer
  Bytes span(last - first);
  const std::size_t got = _read_aligned_into(*this, first, span);
  std::memcpy(out.data(), span.data() + lead, out.size());
  return got;
}

Bytes RawDevice::read(std::uint64_t offset, std::int64_t length) {
  if (length <= 0) return {};
  Bytes out(static_cast<std::size_t>(length));
  read_into(offset, out);
  return out;
}

void RawDevice::iter_blocks(std::uint64_t block_size, std::uint64_t start, std::optional<std::uint64_t> end,
                            const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& fn) {
  const std::uint64_t ss = sector_size_;
  block_size = round_up(std::max<std::uint64_t>(block_size, 1), ss);
  std::uint64_t pos = round_down(start, ss);
  Bytes buf;
  while (!end || pos < *end) {
    const std::uint64_t want = end ? std::min(block_size, *end - pos) : block_size;
    if (want == 0) break;
    buf.resize(round_up(want, ss));
    if (_read_aligned_into(*this, pos, buf) == 0 && !end) break;
    if (!fn(pos, buf)) break;
    pos += buf.size();
  }
}

}  // namespace sorvel
