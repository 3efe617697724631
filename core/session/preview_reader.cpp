#include "core/session/preview_reader.hpp"

#include <algorithm>

namespace sorvel::core {

std::vector<std::uint8_t> PreviewReader::read(std::uint64_t offset, std::uint64_t length) {
  const std::lock_guard lock(dev_lock_);
  last_read_ = std::chrono::steady_clock::now();
  if (!tried_) {
    tried_ = true;
    try {
      dev_.emplace(path_);
    } catch (...) {
      // No thumbnails for this session: every tile keeps its placeholder.
    }
  }
  if (!dev_ || length == 0 || offset > kMaxOffset) return {};
  try {
    // Nothing past the medium's known end: the reader would give zeros there.
    if (const auto size = dev_->size_or_unknown()) {
      if (offset >= *size) return {};
      length = std::min(length, *size - offset);
    }
    length = std::min<std::uint64_t>(length, kMaxOffset - offset);
    Bytes got = dev_->read(offset, static_cast<std::int64_t>(length));
    served_ += got.size();
    return got;
  } catch (...) {
    return {};
  }
}

void PreviewReader::release_if_idle(std::chrono::milliseconds quiet) {
  const std::lock_guard lock(dev_lock_);
  if (!dev_ || std::chrono::steady_clock::now() - last_read_ < quiet) return;
  dev_.reset();
  tried_ = false;
}

bool PreviewReader::is_open() {
  const std::lock_guard lock(dev_lock_);
  return dev_.has_value();
}

}  // namespace sorvel::core
