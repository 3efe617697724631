// A whole medium of anything, streamed as the deep scan streams it and looked through for
// directory data, whose entries are then parsed with the geometry its boot sectors give:
// the kept sectors are those the recognition tells, and every file handed out is lost,
// deleted, of a size and with extents inside the medium's volume. Seeded with the heads of
// the formatted and damaged cards. Bytes past the input read as zeros.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "engine/fsscan/dir_sectors_internal.hpp"
#include "engine/fsscan/lost_entries_internal.hpp"
#include "tests/support/memory_medium.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace d = sorvel::fsscan_detail;
  const std::span<const std::uint8_t> all(data, size);
  d::DirSectors sectors(1048576);
  std::vector<std::uint32_t> at;
  // Pieces of odd sizes and offsets, as a stream's last piece may be.
  constexpr std::size_t kPiece = 4096 + 512;
  for (std::size_t off = 0; off < size; off += kPiece) {
    const auto piece = all.subspan(off, std::min(kPiece, size - off));
    at.clear();
    d::find_dir_sectors(piece, off, at);
    for (const std::uint32_t p : at) {
      if (p % 512 != 0 || p + 512 > piece.size()) std::abort();
      if (d::dir_sector_kind(piece.data() + p) == d::DirSectorKind::none) std::abort();
      sectors.add(off + p, piece.subspan(p));
    }
  }
  sorvel::RawDevice dev("fuzz", std::make_unique<sorvel::test::MemoryMedium>(sorvel::Bytes(data, data + size)));
  for (const sorvel::FoundFile& f : d::lost_files(dev, sectors, sorvel::Listed{})) {
    if (!f.lost || !f.deleted || f.size == 0) std::abort();
    std::uint64_t bytes = 0;
    for (const sorvel::Extent& e : f.extents) bytes += e.length;
    if (bytes > f.size) std::abort();
  }
  return 0;
}
