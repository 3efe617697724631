#pragma once
// Buffers for bulk reads off the medium.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sorvel {

// A byte buffer that starts on a page boundary: the OS copies into it several times
// faster than into the 16-byte-aligned memory of an ordinary vector.
class PageBuffer {
 public:
  PageBuffer() = default;
  void resize(std::size_t n);
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  [[nodiscard]] std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace sorvel
