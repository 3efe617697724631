#pragma once
// Files found by their lost directory entries: the sectors of directory data the deep
// scan's stream met (dir_sectors) are parsed with the geometry of the volume they lie in
// (its boot sector, or its backup), the folders joined into trees where the clusters say
// so (a FAT folder's ".." names its parent's first cluster; an entry names the first
// cluster of the folder it leads to), and each file given its bytes by the deleted-file
// rule. A folder whose entry is nowhere found adds no level: what it held goes under
// "Lost files", the top folder of its volume's lost files, where its subfolders keep their
// names. Folders the quick scan listed are left out.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/fsscan/dir_sectors_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// Directory sectors kept by one deep scan at most (a card of 100,000 photos has about
// 10 MiB of entries); past it the stream keeps no more.
inline constexpr std::uint64_t kMaxDirSectorBytes = 67108864;

// The top folder of a volume's lost files.
inline constexpr const char* kLostFolder = "Lost files";

// The directory sectors the stream met, in stream order.
class DirSectors {
 public:
  explicit DirSectors(std::uint64_t max_bytes = kMaxDirSectorBytes) : max_bytes_(max_bytes) {}
  // Keeps the 512 bytes of `sector` at `offset` (after every sector kept before it).
  void add(std::uint64_t offset, std::span<const std::uint8_t> sector);
  [[nodiscard]] std::size_t size() const { return offsets_.size(); }
  [[nodiscard]] std::uint64_t offset(std::size_t k) const { return offsets_[k]; }
  [[nodiscard]] DirSectorKind kind(std::size_t k) const { return kinds_[k]; }
  [[nodiscard]] ByteView bytes(std::size_t k) const { return ByteView(bytes_).sub(k * kDirSector, kDirSector); }
  [[nodiscard]] bool full() const { return full_; }

 private:
  std::uint64_t max_bytes_;
  std::vector<std::uint64_t> offsets_;
  std::vector<DirSectorKind> kinds_;
  Bytes bytes_;
  bool full_ = false;
};

// The files the kept sectors' entries name, on the FAT and exFAT volumes of `dev`
// (find_volumes' order gives FoundFile::volume), each `deleted` and `lost`; none that
// `listed` has, none whose extension `only_exts` leaves out (when not empty).
[[nodiscard]] std::vector<FoundFile> lost_files(RawDevice& dev, const DirSectors& sectors, const Listed& listed,
                                                const std::set<std::string>& only_exts = {});

}  // namespace sorvel::fsscan_detail
