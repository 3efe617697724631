#include <algorithm>
#include <cstring>
#include <system_error>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

std::uint64_t file_limit(RawDevice& dev, std::uint64_t offset, std::uint64_t cap) {
  std::uint64_t limit = cap;
  try {
    // Past the medium's end every byte reads as zero: no structure lies there.
    if (const auto size = dev.size()) limit = std::min(limit, *size > offset ? *size - offset : 0);
  } catch (const std::system_error&) {
    // Unknown size: only the cap bounds the walk.
  }
  return limit;
}

}  // namespace

std::optional<ByteView> EndSource::get(std::uint64_t pos, std::size_t n) {
  if (pos > limit_ || n > limit_ - pos) return std::nullopt;
  if (pos < base_ || pos - base_ > window_.size() || n > window_.size() - (pos - base_)) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), limit_ - pos));
    window_.resize(len);
    base_ = pos;
    if (len > 0) fill(pos, window_);
  }
  return ByteView(std::span<const std::uint8_t>(window_).subspan(static_cast<std::size_t>(pos - base_), n));
}

DeviceSource::DeviceSource(RawDevice& dev, std::uint64_t offset, std::uint64_t cap)
    : EndSource(file_limit(dev, offset, cap)), dev_(dev), offset_(offset) {}

void DeviceSource::fill(std::uint64_t pos, std::span<std::uint8_t> out) { dev_.read_into(offset_ + pos, out); }

void MemorySource::fill(std::uint64_t pos, std::span<std::uint8_t> out) {
  std::memcpy(out.data(), bytes_.subspan(static_cast<std::size_t>(pos), out.size()).data(), out.size());
}

}  // namespace sorvel
