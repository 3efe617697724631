#pragma once
// An in-memory medium for the engine tests: bytes past its end read short (zeros to the
// reader), the size it reports can differ from its bytes, every read can be recorded,
// reads touching chosen 512-byte sectors fail with EIO as a damaged card's do, and the
// whole medium can vanish after a number of reads, as a card pulled out mid-scan does.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "engine/io/reader.hpp"
#include "platform/raw_file.hpp"

namespace sorvel::test {

struct ReadRecord {
  std::uint64_t offset;
  std::size_t length;
  friend bool operator==(const ReadRecord&, const ReadRecord&) = default;
};

class MemoryMedium final : public platform::RawFile {
 public:
  explicit MemoryMedium(Bytes data, std::vector<ReadRecord>* log = nullptr, std::set<std::uint64_t> bad_sectors = {})
      : data_(std::move(data)), reported_(data_.size()), log_(log), bad_(std::move(bad_sectors)) {}

  // The size the medium claims; absent stands for a device that cannot tell.
  MemoryMedium& report_size(std::optional<std::uint64_t> size) {
    reported_ = size;
    return *this;
  }

  // From the `reads`-th read on (counted from 0), every read fails with `error`, and the
  // size reported is `size_after`.
  MemoryMedium& vanish_after(std::size_t reads, std::error_code error, std::optional<std::uint64_t> size_after) {
    vanish_at_ = reads;
    vanish_error_ = error;
    size_after_ = size_after;
    return *this;
  }

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (log_) log_->push_back({offset, buf.size()});
    if (reads_++ >= vanish_at_) throw std::system_error(vanish_error_, "injected vanished medium");
    for (std::uint64_t s = offset / 512; s * 512 < offset + buf.size(); ++s)
      if (bad_.count(s)) throw std::system_error(EIO, std::system_category(), "injected read failure");
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), data_.size() - offset);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
    return n;
  }
  // Counts in `*n` the times the medium is asked its size from now on.
  MemoryMedium& count_size_queries(std::size_t* n) {
    size_queries_ = n;
    return *this;
  }

  std::optional<std::uint64_t> size() override {
    if (size_queries_) ++*size_queries_;
    return reads_ > vanish_at_ ? size_after_ : reported_;
  }

 private:
  std::size_t reads_ = 0;
  std::size_t vanish_at_ = SIZE_MAX;
  std::error_code vanish_error_;
  std::optional<std::uint64_t> size_after_;
  Bytes data_;
  std::optional<std::uint64_t> reported_;
  std::vector<ReadRecord>* log_;
  std::set<std::uint64_t> bad_;
  std::size_t* size_queries_ = nullptr;
};

}  // namespace sorvel::test
