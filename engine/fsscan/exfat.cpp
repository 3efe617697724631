// The exFAT walk: from the root directory's first cluster, every directory read through
// the first FAT, its entry sets parsed, live subdirectories walked depth-first.

#include <string>
#include <unordered_set>

#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kChainEnd = 0xFFFFFFF6;
constexpr std::size_t kEntry = 32;

class ExfatWalk {
 public:
  ExfatWalk(const WalkInput& in, const ClusterGeometry& g, std::uint32_t root_cluster)
      : report_(in), chains_(in.dev, g), root_cluster_(root_cluster) {}

  WalkResult run() {
    walk(root_cluster_, 0);
    return report_.take();
  }

 private:
  void walk(std::uint32_t dir_start, int depth) {
    if (depth > kMaxDepth || visited_.contains(dir_start)) return;
    if (report_.stop_requested()) return;
    visited_.insert(dir_start);
    const Bytes data = chains_.read_chain(dir_start);
    parse(data, depth);
  }

  void parse(ByteView d, int depth) {
    const std::size_t n = d.size();
    std::size_t i = 0;
    while (i + kEntry <= n) {
      const std::uint8_t type = d.u8(i);
      if (type == 0) return;
      if ((type & 0x7F) != 0x05) {
        i += kEntry;
        continue;
      }
      const bool deleted = (type & 0x80) == 0;
      const unsigned sec_count = d.u8(i + 1);
      const std::uint16_t attrs = d.u16le(i + 4);
      const std::uint32_t mtime = d.u32le(i + 12);
      const std::size_t s = i + kEntry;
      if (s + kEntry > n) return;
      if ((d.u8(s) & 0x7F) != 0x40) {
        i += kEntry;  // a file entry without its stream: parse what follows in its own right
        continue;
      }
      const unsigned name_len = d.u8(s + 3);
      const std::uint32_t first_cluster = d.u32le(s + 20);
      const std::uint64_t data_len = d.u64le(s + 24);

      const std::size_t set_at = i;
      i += kEntry * (1 + std::size_t{sec_count});
      if (first_cluster < 2) continue;
      if ((attrs & 0x10) != 0) {
        if (!deleted) walk(first_cluster, depth + 1);
        continue;
      }
      if (data_len == 0) continue;
      std::string name = set_name(d, set_at, sec_count, name_len);
      if (name.empty()) name = "file_" + std::to_string(first_cluster);
      report_.report(std::move(name), chains_.offset_of(first_cluster), data_len, deleted, _exfat_timestamp(mtime));
    }
  }

  // The name entries of the set at `at`, joined, cut to `name_len` code points, trimmed.
  // Built only for files that are reported.
  static std::string set_name(ByteView d, std::size_t at, unsigned sec_count, unsigned name_len) {
    std::u32string name32;
    for (unsigned k = 1; k + 1 <= sec_count; ++k) {
      const std::size_t e = at + kEntry + kEntry * k;
      if (e + kEntry > d.size()) break;
      if ((d.u8(e) & 0x7F) == 0x41) name32 += decode_utf16le(d.sub(e + 2, 30));
    }
    if (name32.size() > name_len) name32.resize(name_len);
    while (!name32.empty() && name32.back() == U'\0') name32.pop_back();
    return platform::trim_white_space(to_utf8(name32));
  }

  Reporter report_;
  ClusterChains chains_;
  std::uint32_t root_cluster_;
  std::unordered_set<std::uint32_t> visited_;
};

}  // namespace

WalkResult _scan_exfat(const WalkInput& in) {
  const Bytes boot_bytes = in.dev.read(in.base, 512);
  const ByteView boot(boot_bytes);
  // detect_fs_bytes accepts only sectors of 512-4096 bytes and clusters of at most
  // 32 MiB, so no position below can overflow; a sector outside them lists nothing.
  const unsigned bps_shift = boot.u8(108);
  const unsigned spc_shift = boot.u8(109);
  if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return {};
  const std::uint64_t bps = std::uint64_t{1} << bps_shift;
  ClusterGeometry g;
  g.width = FatWidth::exfat;
  g.cluster_size = bps << spc_shift;
  g.fat_off = in.base + std::uint64_t{boot.u32le(80)} * bps;
  g.heap_off = in.base + std::uint64_t{boot.u32le(88)} * bps;
  g.last_cluster = kChainEnd - 1;
  return ExfatWalk(in, g, boot.u32le(96)).run();
}

std::optional<std::string> _exfat_timestamp(std::uint32_t ts) {
  if (ts == 0) return std::nullopt;
  const unsigned minute = (ts >> 5) & 63;
  const unsigned hour = (ts >> 11) & 31;
  const unsigned day = (ts >> 16) & 31;
  const unsigned month = (ts >> 21) & 15;
  const unsigned year = 1980 + ((ts >> 25) & 127);
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  return date_text(year, month, day, hour, minute);
}

}  // namespace sorvel::fsscan_detail
