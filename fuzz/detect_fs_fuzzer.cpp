// One boot sector of anything: classified, and read as a FAT and as an exFAT volume's
// geometry, never read past; a geometry that passes lies inside its volume.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/fsscan/exfat_boot_internal.hpp"
#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/fsscan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> boot(data, size);
  (void)sorvel::detect_fs_bytes(boot);
  if (const auto g = sorvel::fsscan_detail::parse_bpb(boot)) {
    if (g->clusters == 0 || g->data_start + g->clusters * g->sectors_per_cluster > g->total_sectors ||
        g->last_cluster < 2)
      std::abort();
  }
  if (const auto g = sorvel::fsscan_detail::parse_exfat_boot(boot)) {
    if (g->cluster_count == 0 ||
        g->heap_start + (std::uint64_t{g->cluster_count} << g->sectors_per_cluster_shift) > g->volume_sectors)
      std::abort();
  }
  return 0;
}
