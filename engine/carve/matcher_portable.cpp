#include <algorithm>
#include <array>

#include "engine/carve/matcher_internal.hpp"

namespace sorvel {
namespace {

// Looks up each position's first two bytes in a 64 Ki-entry table; only the few pairs
// that begin some header lead to a full comparison. Every header has at least two
// bytes; one-byte headers go to a list checked at every position.
class PortableMatcher final : public HeaderMatcher {
 public:
  explicit PortableMatcher(const std::vector<Bytes>& table) {
    bucket_of_.fill(0);
    buckets_.emplace_back();  // bucket 0: no header begins with this pair
    for (std::size_t row = 0; row < table.size(); ++row) {
      const Bytes& h = table[row];
      patterns_.push_back(h);
      if (h.empty()) continue;
      if (h.size() == 1) {
        single_.push_back(row);
        continue;
      }
      const std::size_t key = h[0] | (std::size_t{h[1]} << 8);
      if (bucket_of_[key] == 0) {
        bucket_of_[key] = static_cast<std::uint16_t>(buckets_.size());
        buckets_.emplace_back();
      }
      buckets_[bucket_of_[key]].push_back(row);
    }
  }

  void find(ByteView buf, std::vector<HeaderMatch>& out) override {
    const auto bytes = buf.span();
    const std::size_t n = bytes.size();
    if (!single_.empty()) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t row : single_)
          if (bytes[i] == patterns_[row][0]) out.push_back({i, row});
    }
    if (n < 2) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const std::uint16_t b = bucket_of_[bytes[i] | (std::size_t{bytes[i + 1]} << 8)];
      if (b == 0) continue;
      for (std::size_t row : buckets_[b])
        if (buf.matches(i, patterns_[row])) out.push_back({i, row});
    }
  }

 private:
  std::array<std::uint16_t, 65536> bucket_of_{};
  std::vector<std::vector<std::size_t>> buckets_;
  std::vector<std::size_t> single_;
  std::vector<Bytes> patterns_;
};

}  // namespace

std::unique_ptr<HeaderMatcher> _make_portable_matcher(const std::vector<Bytes>& table) {
  return std::make_unique<PortableMatcher>(table);
}

}  // namespace sorvel
