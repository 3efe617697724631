// The FAT walk (FAT12, FAT16 and FAT32): the fixed root directory or the FAT32 root
// chain, short and long names, deleted entries, live subdirectories walked depth-first.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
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
  return platform::trim_white_space(probe);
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

std::string short_name(ByteView e, bool deleted) {
  std::string base = platform::trim_white_space(ascii_of(e.sub(0, 8)));
  // The first byte of a deleted entry is the 0xE5 mark, not a character.
  if (deleted) base = underscore_and_trimmed_tail(ascii_of(e.sub(1, 7)));
  const std::string ext = platform::trim_white_space(ascii_of(e.sub(8, 3)));
  if (!ext.empty()) base.append(1, '.').append(ext);
  return base;
}

class FatWalk {
 public:
  explicit FatWalk(const WalkInput& in) : in_(in), report_(in) {}

  WalkResult run() {
    const Bytes boot_bytes = in_.dev.read(in_.base, 512);
    const ByteView boot(boot_bytes);
    const std::uint64_t bps = boot.u16le(11);
    const std::uint64_t spc = boot.u8(13);
    if (bps == 0 || spc == 0) return {};
    const std::uint64_t reserved = boot.u16le(14);
    const std::uint64_t num_fats = boot.u8(16);
    const std::uint64_t root_entries = boot.u16le(17);
    const std::uint64_t fatsz16 = boot.u16le(22);
    const std::uint64_t fatsz32 = boot.u32le(36);
    const std::uint32_t root_cluster = boot.u32le(44);

    const std::uint64_t fatsz = fatsz16 != 0 ? fatsz16 : fatsz32;
    const std::uint64_t root_dir_start_sector = reserved + num_fats * fatsz;
    const std::uint64_t root_dir_sectors = (root_entries * 32 + bps - 1) / bps;
    const std::uint64_t data_start_sector = root_dir_start_sector + root_dir_sectors;
    ClusterGeometry g;
    g.cluster_size = bps * spc;
    g.fat_off = in_.base + reserved * bps;
    g.heap_off = in_.base + data_start_sector * bps;

    const bool is_fat32 = fatsz16 == 0 && root_entries == 0;
    if (is_fat32) {
      g.width = FatWidth::fat32;
      g.last_cluster = kFat32ChainEnd - 1;
    } else {
      // The on-disk format's own rule: the count of data clusters tells FAT12 from FAT16.
      const std::uint64_t total16 = boot.u16le(19);
      const std::uint64_t total = total16 != 0 ? total16 : boot.u32le(32);
      const std::int64_t clusters = (static_cast<std::int64_t>(total) - static_cast<std::int64_t>(data_start_sector)) /
                                    static_cast<std::int64_t>(spc);
      const bool fat12 = clusters < kFat12MaxClusters;
      g.width = fat12 ? FatWidth::fat12 : FatWidth::fat16;
      g.last_cluster = (fat12 ? kFat12ChainEnd : kFat16ChainEnd) - 1;
    }
    chains_.emplace(in_.dev, g);
    if (report_.stop_requested()) return report_.take();
    if (is_fat32) {
      parse_dir(chains_->read_chain(root_cluster), 0);
    } else {
      const Bytes root =
          in_.dev.read(in_.base + root_dir_start_sector * bps, static_cast<std::int64_t>(root_dir_sectors * bps));
      parse_dir(root, 0);
    }
    return report_.take();
  }

 private:
  void parse_dir(ByteView d, int depth) {
    const std::size_t n = d.size();
    std::vector<LfnPart> lfn;
    for (std::size_t i = 0; i + kEntry <= n; i += kEntry) {
      const ByteView e = d.sub(i, kEntry);
      const std::uint8_t first = e.u8(0);
      const std::uint8_t attr = e.u8(11);
      if (first == 0) return;
      if (attr == 0x0F) {
        lfn.push_back(lfn_part(e));
        continue;
      }
      const bool deleted = first == 0xE5;
      if (first == 0x2E) {
        lfn.clear();
        continue;
      }
      const std::uint32_t first_cluster = (std::uint32_t{e.u16le(20)} << 16) | e.u16le(26);
      const std::uint32_t size = e.u32le(28);
      const std::uint16_t mtime = e.u16le(22);
      const std::uint16_t mdate = e.u16le(24);

      // Every short entry uses up the long-name parts before it. Its name is built only
      // when it is reported: most entries of a large directory are not.
      if ((attr & 0x08) != 0) {  // volume label
        lfn.clear();
        continue;
      }
      if ((attr & 0x10) != 0) {
        lfn.clear();
        if (!deleted && first_cluster >= 2 && !visited_.contains(first_cluster) && depth < kMaxDepth &&
            !report_.stop_requested()) {
          visited_.insert(first_cluster);
          const Bytes sub = chains_->read_chain(first_cluster);
          parse_dir(sub, depth + 1);
        }
        continue;
      }
      if (first_cluster < 2 || size == 0) {
        lfn.clear();
        continue;
      }
      std::string name;
      if (!lfn.empty()) name = long_name(lfn);
      lfn.clear();
      if (name.empty()) name = short_name(e, deleted);
      name = platform::trim_white_space(name);
      if (name.empty()) name = "file_" + std::to_string(i);
      report_.report(std::move(name), chains_->offset_of(first_cluster), size, deleted, _fat_datetime(mdate, mtime));
    }
  }

  const WalkInput& in_;
  Reporter report_;
  std::optional<ClusterChains> chains_;
  std::unordered_set<std::uint32_t> visited_;
};

}  // namespace

WalkResult _scan_fat(const WalkInput& in) { return FatWalk(in).run(); }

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
