#pragma once
// The volume's $Bitmap, one bit per cluster, read a page at a time where a deleted file's
// clusters are looked up: whether another file has taken them since.

#include <array>
#include <cstdint>
#include <optional>

#include "engine/fsscan/ntfs_runs_internal.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

class ClusterBitmap {
 public:
  // `stream`: where $Bitmap's bytes lie; empty when it could not be read, and every
  // cluster then counts as in use, so that no deleted file is promised whole.
  // `medium_clusters`: the clusters the medium holds, which bound the lookups.
  ClusterBitmap(RawDevice& dev, ClusterStream stream, std::uint64_t total_clusters, std::uint64_t medium_clusters);

  [[nodiscard]] bool known() const { return stream_.bytes() != 0; }
  // How many of the clusters [lcn, lcn + n) are in use now. Past the bitmap's bytes, or
  // where they cannot be read, a cluster counts as in use. The bits looked at in one scan
  // are bounded (16 per cluster of the volume, or of the medium when it is smaller): past
  // that, only each range's first cluster is looked at and stands for the range.
  [[nodiscard]] std::uint64_t in_use(std::uint64_t lcn, std::uint64_t n);
  [[nodiscard]] bool in_use(std::uint64_t lcn) { return in_use(lcn, 1) != 0; }

 private:
  static constexpr std::size_t kPageBytes = 65536;
  static constexpr std::size_t kPages = 16;
  struct Page {
    std::uint64_t at = ~std::uint64_t{0};
    Bytes bytes;
  };
  // The page holding bitmap byte `byte`, read through the cache.
  const Bytes& page(std::uint64_t index);

  RawDevice& dev_;
  ClusterStream stream_;
  std::uint64_t total_clusters_;
  std::uint64_t bits_left_;
  std::array<Page, kPages> pages_;
};

}  // namespace sorvel::fsscan_detail
