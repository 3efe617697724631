#include "engine/fsscan/exfat.hpp"

#include <string>
#include <unordered_set>

#include "platform/text.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::uint32_t kChainEnd = 0xFFFFFFF6;
constexpr std::size_t kEntry = 32;

class ExfatWalk {
 public:
  explicit ExfatWalk(const WalkInput& in) : in_(in), report_(in) {
    const Bytes boot_bytes = in.dev.read(in.base, 512);
    const ByteView boot(boot_bytes);
    // detect_fs_bytes accepts only sectors of 512-4096 bytes and clusters of at most
    // 32 MiB, so no position below can overflow; a sector outside them lists nothing.
    const unsigned bps_shift = boot.u8(108);
    const unsigned spc_shift = boot.u8(109);
    if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return;
    bps_ = std::uint64_t{1} << bps_shift;
    cluster_size_ = bps_ << spc_shift;
    fat_off_b_ = in.base + std::uint64_t{boot.u32le(80)} * bps_;
    heap_off_b_ = in.base + std::uint64_t{boot.u32le(88)} * bps_;
    root_cluster_ = boot.u32le(96);
  }

  std::vector<FoundFile> run() {
    if (cluster_size_ == 0) return {};
    walk(root_cluster_, 0);
    return report_.take();
  }

 private:
  [[nodiscard]] std::uint64_t cl_to_off(std::uint32_t c) const {
    return heap_off_b_ + (std::uint64_t{c} - 2) * cluster_size_;
  }

  std::uint32_t fat_next(std::uint32_t c) {
    std::uint8_t entry[4];
    in_.dev.read_into(fat_off_b_ + 4 * std::uint64_t{c}, entry);
    return ByteView(entry).u32le(0);
  }

  // One read per cluster, following the chain lazily: the FAT entry after the last
  // cluster taken is never read. A chain that comes back to a cluster it has taken ends
  // there.
  Bytes read_directory(std::uint32_t start) {
    Bytes buf;
    ChainGuard guard;
    std::uint32_t c = start;
    for (std::uint64_t count = 0; c >= 2 && c < kChainEnd && count < kMaxChainClusters; ++count) {
      if (!guard.first_visit(c)) break;
      const std::size_t at = buf.size();
      buf.resize(at + cluster_size_);
      in_.dev.read_into(cl_to_off(c), std::span(buf).subspan(at));
      if (buf.size() > kMaxDirBytes) break;
      c = fat_next(c);
    }
    return buf;
  }

  void walk(std::uint32_t dir_start, int depth) {
    if (depth > kMaxDepth || visited_.contains(dir_start)) return;
    if (in_.cancel && in_.cancel()) return;
    visited_.insert(dir_start);
    const Bytes data = read_directory(dir_start);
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
      report_.report(std::move(name), cl_to_off(first_cluster), data_len, deleted, _exfat_timestamp(mtime));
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

  const WalkInput& in_;
  Reporter report_;
  std::uint64_t bps_ = 0;
  std::uint64_t cluster_size_ = 0;
  std::uint64_t fat_off_b_ = 0;
  std::uint64_t heap_off_b_ = 0;
  std::uint32_t root_cluster_ = 0;
  std::unordered_set<std::uint32_t> visited_;
};

}  // namespace

std::vector<FoundFile> _scan_exfat(const WalkInput& in) { return ExfatWalk(in).run(); }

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
