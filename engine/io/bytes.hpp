#pragma once
// Bounds-checked views over raw bytes. Every multi-byte field of an on-disk structure
// is read through these getters, so a parser on a damaged medium raises
// std::out_of_range instead of reading past its buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace sorvel {

using Bytes = std::vector<std::uint8_t>;

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(std::span<const std::uint8_t> data) : data_(data) {}  // NOLINT: implicit by design
  ByteView(const Bytes& data) : data_(data) {}                             // NOLINT: implicit by design

  [[nodiscard]] constexpr std::size_t size() const { return data_.size(); }
  [[nodiscard]] constexpr bool empty() const { return data_.empty(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> span() const { return data_; }
  [[nodiscard]] constexpr const std::uint8_t* data() const { return data_.data(); }

  // True when [pos, pos + n) lies inside the view; safe against overflow.
  [[nodiscard]] constexpr bool has(std::size_t pos, std::size_t n) const {
    return pos <= data_.size() && n <= data_.size() - pos;
  }

  [[nodiscard]] constexpr std::uint8_t u8(std::size_t pos) const {
    check(pos, 1);
    return data_[pos];
  }
  [[nodiscard]] constexpr std::uint16_t u16le(std::size_t pos) const { return static_cast<std::uint16_t>(le(pos, 2)); }
  [[nodiscard]] constexpr std::uint32_t u32le(std::size_t pos) const { return static_cast<std::uint32_t>(le(pos, 4)); }
  [[nodiscard]] constexpr std::uint64_t u64le(std::size_t pos) const { return le(pos, 8); }
  [[nodiscard]] constexpr std::uint16_t u16be(std::size_t pos) const { return static_cast<std::uint16_t>(be(pos, 2)); }
  [[nodiscard]] constexpr std::uint32_t u32be(std::size_t pos) const { return static_cast<std::uint32_t>(be(pos, 4)); }
  [[nodiscard]] constexpr std::uint64_t u64be(std::size_t pos) const { return be(pos, 8); }

  [[nodiscard]] constexpr ByteView sub(std::size_t pos, std::size_t n) const {
    check(pos, n);
    return ByteView(data_.subspan(pos, n));
  }
  // The view from pos to its end; empty when pos is at or past the end.
  [[nodiscard]] constexpr ByteView tail(std::size_t pos) const {
    return pos >= data_.size() ? ByteView() : ByteView(data_.subspan(pos));
  }

  // True when the bytes at pos equal `lit` (false when they would run past the end).
  [[nodiscard]] constexpr bool matches(std::size_t pos, std::string_view lit) const {
    if (!has(pos, lit.size())) return false;
    for (std::size_t k = 0; k < lit.size(); ++k)
      if (data_[pos + k] != static_cast<std::uint8_t>(lit[k])) return false;
    return true;
  }
  [[nodiscard]] constexpr bool matches(std::size_t pos, std::span<const std::uint8_t> lit) const {
    if (!has(pos, lit.size())) return false;
    for (std::size_t k = 0; k < lit.size(); ++k)
      if (data_[pos + k] != lit[k]) return false;
    return true;
  }
  // True when every byte of [pos, pos + n) is zero.
  [[nodiscard]] constexpr bool all_zero(std::size_t pos, std::size_t n) const {
    check(pos, n);
    for (std::size_t k = 0; k < n; ++k)
      if (data_[pos + k] != 0) return false;
    return true;
  }

 private:
  constexpr void check(std::size_t pos, std::size_t n) const {
    if (!has(pos, n)) throw std::out_of_range("read past the end of a byte view");
  }
  [[nodiscard]] constexpr std::uint64_t le(std::size_t pos, std::size_t n) const {
    check(pos, n);
    std::uint64_t v = 0;
    for (std::size_t k = n; k-- > 0;) v = (v << 8) | data_[pos + k];
    return v;
  }
  [[nodiscard]] constexpr std::uint64_t be(std::size_t pos, std::size_t n) const {
    check(pos, n);
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = (v << 8) | data_[pos + k];
    return v;
  }

  std::span<const std::uint8_t> data_;
};

}  // namespace sorvel
