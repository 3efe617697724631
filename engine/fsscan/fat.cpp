// The FAT walk (FAT12, FAT16 and FAT32): the fixed root directory or the FAT32 root
// chain, short and long names, deleted entries, subfolders walked depth-first, deleted
// ones too where their first cluster is still free.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/dir_stream_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kFat32ChainEnd = 0x0FFFFFF6;
constexpr std::uint32_t kFat16ChainEnd = 0xFFF6;
constexpr std::uint32_t kFat12ChainEnd = 0xFF6;
// Below this many clusters a non-FAT32 volume has 12-bit table entries.
constexpr std::int64_t kFat12MaxClusters = 4085;
constexpr std::size_t kEntry = 32;
constexpr std::size_t kLfnPart = 26;

// Bytes below 0x80 as their characters; bytes from 0x80 up have no code page and are dropped.
std::string ascii_of(ByteView bytes) {
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (bytes.u8(k) < 0x80) out.push_back(static_cast<char>(bytes.u8(k)));
  return out;
}

// "_" followed by `text` without its trailing white space: trimming a text that starts
// with a non-space character removes only its tail.
std::string underscore_and_trimmed_tail(const std::string& text) {
  std::string probe(1, '_');
  probe.append(text);
  return trimmed(std::move(probe));
}

// (sequence byte, the entry's 13 UTF-16LE code units).
using LfnPart = std::pair<std::uint8_t, std::array<std::uint8_t, kLfnPart>>;

LfnPart lfn_part(ByteView e) {
  LfnPart p{e.u8(0), {}};
  std::size_t at = 0;
  for (const auto& [from, len] : {std::pair<std::size_t, std::size_t>{1, 10}, {14, 12}, {28, 4}})
    for (std::size_t k = 0; k < len; ++k) p.second[at++] = e.u8(from + k);
  return p;
}

std::string long_name(std::vector<LfnPart>& lfn) {
  const bool all_deleted = std::all_of(lfn.begin(), lfn.end(), [](const LfnPart& p) { return p.first == 0xE5; });
  if (all_deleted) {
    // A deleted name's parts stand on disk last part first, as live ones do, but their
    // sequence numbers are gone; reversing the gathering restores the order.
    std::reverse(lfn.begin(), lfn.end());
  } else {
    std::stable_sort(lfn.begin(), lfn.end(),
                     [](const LfnPart& a, const LfnPart& b) { return (a.first & 0x3F) < (b.first & 0x3F); });
  }
  Bytes joined;
  joined.reserve(lfn.size() * kLfnPart);
  for (const auto& part : lfn) joined.insert(joined.end(), part.second.begin(), part.second.end());
  std::u32string text = decode_utf16le(joined);
  if (const auto nul = text.find(U'\0'); nul != std::u32string::npos) text.resize(nul);
  return to_utf8(text);
}

// Bytes 0 to 10 as Windows shows them: the NT case bits of byte 12 (0x08 base, 0x10
// extension) say which part was written in lower case.
std::string short_name(ByteView e, bool marked_deleted) {
  const std::uint8_t nt_case = e.u8(12);
  const auto lowered = [](std::string text, bool lower) { return lower ? platform::ascii_lower(text) : text; };
  std::string base = trimmed(lowered(ascii_of(e.sub(0, 8)), (nt_case & 0x08) != 0));
  // The first byte of a deleted entry is the 0xE5 mark, not a character.
  if (marked_deleted) base = underscore_and_trimmed_tail(lowered(ascii_of(e.sub(1, 7)), (nt_case & 0x08) != 0));
  const std::string ext = trimmed(lowered(ascii_of(e.sub(8, 3)), (nt_case & 0x10) != 0));
  if (!ext.empty()) base.append(1, '.').append(ext);
  return base;
}

// A short entry that could have been written by a driver: below a deleted folder, whose
// cluster may hold anything by now, nothing else is taken for an entry.
bool plausible_short_name(ByteView e) {
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  if (e.u8(0) == ' ') return false;
  for (std::size_t k = 0; k < 11; ++k) {
    const std::uint8_t b = e.u8(k);
    if (b < 0x20 && !(k == 0 && b == 0x05)) return false;
    if (b < 0x80 && kForbidden.find(static_cast<char>(b)) != std::string_view::npos) return false;
  }
  return true;
}

// Long names have at most 20 parts (255 units); more in a row cannot belong to one name,
// and keeping them all would let one crafted folder hold megabytes of parts.
constexpr std::size_t kMaxLfnParts = 20;

class FatWalk {
 public:
  explicit FatWalk(const WalkInput& in) : in_(in), report_(in) {}

  std::optional<WalkResult> run() {
    const Bytes boot_bytes = in_.dev.read(in_.base, 512);
    const ByteView boot(boot_bytes);
    const std::uint64_t bps = boot.u16le(11);
    const std::uint64_t spc = boot.u8(13);
    // Sectors of 512 to 4096 bytes are all the format and every driver allow. A labelled
    // boot sector can claim 1-byte sectors, and then a folder of a million 1-byte
    // clusters, each costing a table lookup.
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
    if (spc == 0) return std::nullopt;
    const std::uint64_t reserved = boot.u16le(14);
    const std::uint64_t num_fats = boot.u8(16);
    const std::uint64_t root_entries = boot.u16le(17);
    const std::uint64_t total16 = boot.u16le(19);
    const std::uint64_t fatsz16 = boot.u16le(22);
    const std::uint64_t total32 = boot.u32le(32);
    const std::uint64_t fatsz32 = boot.u32le(36);
    const std::uint32_t root_cluster = boot.u32le(44);

    const std::uint64_t fatsz = fatsz16 != 0 ? fatsz16 : fatsz32;
    const std::uint64_t total = total16 != 0 ? total16 : total32;
    const std::uint64_t root_dir_start_sector = reserved + num_fats * fatsz;
    const std::uint64_t root_dir_sectors = div_ceil(root_entries * 32, bps);
    const std::uint64_t data_start_sector = root_dir_start_sector + root_dir_sectors;
    // The FATs and the fixed root must end before the volume does and leave at least one
    // whole cluster; otherwise every offset below would point past the volume.
    if (data_start_sector >= total) return std::nullopt;
    const std::uint64_t clusters = (total - data_start_sector) / spc;
    if (clusters == 0) return std::nullopt;

    ClusterGeometry g;
    g.cluster_size = bps * spc;
    g.fat_off = in_.base + reserved * bps;
    g.fat_len = fatsz * bps;
    g.heap_off = in_.base + data_start_sector * bps;
    g.volume_end = in_.base + total * bps;
    const bool is_fat32 = fatsz16 == 0 && root_entries == 0;
    std::uint32_t chain_end = kFat32ChainEnd;
    if (is_fat32) {
      g.width = FatWidth::fat32;
    } else {
      // The on-disk format's own rule: the count of data clusters tells FAT12 from FAT16.
      const bool fat12 = clusters < static_cast<std::uint64_t>(kFat12MaxClusters);
      g.width = fat12 ? FatWidth::fat12 : FatWidth::fat16;
      chain_end = fat12 ? kFat12ChainEnd : kFat16ChainEnd;
    }
    g.last_cluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters + 1, chain_end - 1));
    chains_.emplace(in_.dev, g);
    reads_.emplace(dir_read_budget(in_.base, g.volume_end, in_.end));

    if (report_.stop_requested()) return report_.take();
    if (is_fat32) {
      DirStream root = DirStream::chain(*chains_, *reads_, root_cluster, false);
      parse_dir(root, 0, std::string(), false);
    } else {
      DirStream root =
          DirStream::fixed(in_.dev, *reads_, in_.base + root_dir_start_sector * bps, root_dir_sectors * bps);
      parse_dir(root, 0, std::string(), false);
    }
    return report_.take();
  }

 private:
  // The entry's name: its long name where the parts before it give one, else its short
  // name, else "file_" and its position in the folder.
  static std::string entry_name(std::vector<LfnPart>& lfn, ByteView e, bool marked_deleted, std::uint64_t i) {
    std::string name;
    if (!lfn.empty()) name = long_name(lfn);
    if (name.empty()) name = short_name(e, marked_deleted);
    name = trimmed(std::move(name));
    if (name.empty()) name = "file_" + std::to_string(i);
    return name;
  }

  void parse_dir(DirStream& dir, int depth, const std::string& folder, bool deleted_tree) {
    std::vector<LfnPart> lfn;
    for (std::uint64_t i = 0;; i += kEntry) {
      const ByteView e = dir.at(i, kEntry);
      if (e.size() < kEntry) return;
      const std::uint8_t first = e.u8(0);
      const std::uint8_t attr = e.u8(11);
      if (first == 0) {
        // A sector that could not be read is lost entries, not the folder's end: the
        // photos after a bad sector of a camera's folder are still listed.
        if (!dir.unreadable(i)) return;
        lfn.clear();
        continue;
      }
      if (attr == 0x0F) {
        if (lfn.size() == kMaxLfnParts) lfn.erase(lfn.begin());
        lfn.push_back(lfn_part(e));
        continue;
      }
      const bool marked_deleted = first == 0xE5;
      if (first == 0x2E) {
        lfn.clear();
        continue;
      }
      const std::uint32_t first_cluster = (std::uint32_t{e.u16le(20)} << 16) | e.u16le(26);
      const std::uint32_t size = e.u32le(28);
      const std::uint16_t mtime = e.u16le(22);
      const std::uint16_t mdate = e.u16le(24);

      // Every short entry uses up the long-name parts before it. Its name is built only
      // when it is reported or entered: most entries of a large folder are not.
      if ((attr & 0x08) != 0) {  // volume label
        lfn.clear();
        continue;
      }
      const bool deleted = deleted_tree || marked_deleted;
      if (deleted_tree && !(plausible_short_name(e) && chains_->in_heap(first_cluster) &&
                            chains_->offset_of(first_cluster) + size <= chains_->geometry().volume_end)) {
        lfn.clear();
        continue;
      }
      if ((attr & 0x10) != 0) {
        enter(lfn, e, i, first_cluster, deleted, depth, folder, deleted_tree);
        lfn.clear();
        continue;
      }
      if (!chains_->in_heap(first_cluster) || size == 0) {
        lfn.clear();
        continue;
      }
      std::string name = entry_name(lfn, e, marked_deleted, i);
      lfn.clear();
      std::vector<Extent> extents =
          deleted ? chains_->contiguous(first_cluster, size) : chains_->chain_extents(first_cluster, size);
      report_.report(std::move(name), chains_->offset_of(first_cluster), size, deleted, _fat_datetime(mdate, mtime),
                     folder, std::move(extents));
    }
  }

  void enter(std::vector<LfnPart>& lfn, ByteView e, std::uint64_t i, std::uint32_t first_cluster, bool deleted,
             int depth, const std::string& folder, bool deleted_tree) {
    // A folder whose first cluster was read already (a loop in the tree, two entries
    // sharing it, a link to the root) has been listed already.
    const bool below_deleted = deleted_tree || deleted;
    if (!chains_->in_heap(first_cluster) || depth >= kMaxDepth ||
        !reads_->would_read(first_cluster, chains_->cluster_size(), below_deleted))
      return;
    // A deleted folder's chain is gone, so only its first cluster is read, and only while
    // the table still marks it free: a cluster in use again holds something else.
    if (deleted && (!in_.enter_deleted_folders || chains_->entry(first_cluster) != 0)) return;
    if (report_.stop_requested()) return;
    const std::string name = entry_name(lfn, e, e.u8(0) == 0xE5, i);
    const std::string path = folder.empty() ? name : folder + "/" + name;
    DirStream sub = deleted ? DirStream::run(*chains_, *reads_, first_cluster, 1, below_deleted)
                            : DirStream::chain(*chains_, *reads_, first_cluster, below_deleted);
    parse_dir(sub, depth + 1, path, below_deleted);
  }

  const WalkInput& in_;
  Reporter report_;
  std::optional<ClusterChains> chains_;
  std::optional<DirReads> reads_;
};

}  // namespace

std::optional<WalkResult> _scan_fat(const WalkInput& in) { return FatWalk(in).run(); }

std::optional<std::string> _fat_datetime(std::uint16_t date, std::uint16_t time) {
  if (date == 0) return std::nullopt;
  const unsigned day = date & 31;
  const unsigned month = (date >> 5) & 15;
  const unsigned year = 1980 + ((date >> 9) & 127);
  const unsigned minute = (time >> 5) & 63;
  const unsigned hour = (time >> 11) & 31;
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  return date_text(year, month, day, hour, minute);
}

}  // namespace sorvel::fsscan_detail
