// One NTFS boot sector of anything: its geometry taken or refused, never read past, and
// what it yields inside the bounds it promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> boot(data, size);
  (void)sorvel::detect_fs_bytes(boot);
  const auto g = sorvel::fsscan_detail::parse_ntfs_boot(boot);
  if (!g) return 0;
  namespace d = sorvel::fsscan_detail;
  if (g->cluster_size < g->bytes_per_sector || g->cluster_size > d::kNtfsMaxCluster ||
      g->record_size < d::kNtfsMinRecord || g->record_size > d::kNtfsMaxRecord || g->mft_lcn >= g->total_clusters ||
      g->mirror_lcn >= g->total_clusters || g->volume_bytes() > sorvel::kMaxOffset / 2)
    std::abort();
  return 0;
}
