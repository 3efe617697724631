// Finding the filesystem: the boot-sector test, the MBR and GPT candidates, the medium's
// size, and the driver that hands the volume to its walk.

#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/fsscan/exfat.hpp"
#include "engine/fsscan/fat.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/walk.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel {
namespace {

constexpr std::uint64_t kMaxGptTableBytes = 1 << 20;
constexpr std::uint32_t kMaxGptEntries = 128;
constexpr std::uint64_t kMbrLba = 512;
constexpr std::uint64_t kLba4Kn = 4096;

bool has_boot_signature(ByteView s) { return s.has(510, 2) && s.u8(510) == 0x55 && s.u8(511) == 0xAA; }

// Byte offset of an LBA, or absent when it lies beyond the range of offsets a read can reach.
std::optional<std::uint64_t> lba_offset(std::uint64_t lba, std::uint64_t lba_size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (lba > kMax / lba_size) return std::nullopt;
  return lba * lba_size;
}

// The boot sector at `offset` names a filesystem; a failing read counts as no.
std::optional<std::string> test_at(RawDevice& dev, std::uint64_t offset) {
  try {
    return detect_fs_bytes(dev.read(offset, 512));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool gpt_header_at(RawDevice& dev, std::uint64_t offset) {
  try {
    return ByteView(dev.read(offset, 512)).matches(0, "EFI PART");
  } catch (const std::system_error&) {
    return false;
  }
}

std::vector<std::uint64_t> gpt_starts(RawDevice& dev, std::uint64_t lba_size) {
  const Bytes header = dev.read(lba_size, 512);
  const ByteView h(header);
  const std::uint64_t table_lba = h.u64le(72);
  const std::uint32_t count = std::min(h.u32le(80), kMaxGptEntries);
  const std::uint64_t entry_size = h.u32le(84) == 0 ? 128 : h.u32le(84);
  const std::uint64_t table_len = count * entry_size;
  // A real table is 16 KiB; anything past a megabyte is damage, not a partition list.
  if (table_len > kMaxGptTableBytes) return {};
  const auto table_off = lba_offset(table_lba, lba_size);
  if (!table_off) return {};
  const Bytes table_bytes = dev.read(*table_off, static_cast<std::int64_t>(table_len));
  const ByteView table(table_bytes);
  std::vector<std::uint64_t> starts;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t e = i * entry_size;
    if (e + 40 > table.size()) break;
    if (table.all_zero(e, 16)) continue;
    const std::uint64_t start = table.u64le(e + 32);
    if (start != 0) starts.push_back(start);
  }
  return starts;
}

}  // namespace

std::optional<std::string> detect_fs_bytes(ByteView boot) {
  if (boot.size() < 512) return std::nullopt;
  if (boot.matches(3, "EXFAT   ")) {
    // Sector sizes of 512 to 4096 bytes and clusters of at most 32 MiB are all exFAT
    // allows; beyond them the geometry is damage and would ask for gigabytes per cluster.
    const unsigned bps_shift = boot.u8(108);
    const unsigned spc_shift = boot.u8(109);
    if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return std::nullopt;
    return "exfat";
  }
  if (boot.matches(82, "FAT32")) return "fat";
  if (boot.matches(54, "FAT")) return "fat";
  // NTFS and BitLocker boot sectors have the shape of a FAT one; taking them as FAT would
  // hide the FAT or exFAT partition that follows a Windows system partition.
  if (boot.matches(3, "NTFS    ") || boot.matches(3, "-FVE-FS-")) return std::nullopt;
  const std::uint8_t jump = boot.u8(0);
  if (jump != 0xEB && jump != 0xE9) return std::nullopt;
  if (!has_boot_signature(boot)) return std::nullopt;
  const std::uint16_t bps = boot.u16le(11);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
  const std::uint8_t spc = boot.u8(13);
  if (spc == 0 || (spc & (spc - 1)) != 0) return std::nullopt;
  return "fat";
}

std::optional<std::uint32_t> _gpt_lba_size(RawDevice& dev) {
  if (gpt_header_at(dev, kMbrLba)) return static_cast<std::uint32_t>(kMbrLba);
  if (gpt_header_at(dev, kLba4Kn)) return static_cast<std::uint32_t>(kLba4Kn);
  return std::nullopt;
}

std::vector<std::uint64_t> _gpt_partition_starts(RawDevice& dev) {
  // Whatever goes wrong with the header or table, the GPT simply contributes nothing.
  try {
    const auto lba_size = _gpt_lba_size(dev);
    if (!lba_size) return {};
    return gpt_starts(dev, *lba_size);
  } catch (const std::system_error&) {
  } catch (const std::out_of_range&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return {};
}

std::pair<std::optional<std::string>, std::uint64_t> find_fs_base(RawDevice& dev) {
  const Bytes sector0 = dev.read(0, 512);
  if (auto fs = detect_fs_bytes(sector0)) return {fs, 0};
  const ByteView mbr(sector0);
  if (!has_boot_signature(mbr)) return {std::nullopt, 0};

  std::vector<std::uint64_t> candidates;
  bool gpt = false;
  for (std::size_t entry = 446; entry <= 494; entry += 16) {
    const std::uint8_t type = mbr.u8(entry + 4);
    const std::uint32_t start = mbr.u32le(entry + 8);
    if (type == 0xEE) gpt = true;
    if (start != 0 && type != 0) candidates.push_back(start);
  }
  std::uint64_t lba_size = kMbrLba;
  if (gpt) {
    // A 4Kn disk keeps its GPT header at LBA 1 = byte 4096; every LBA of it is 4096 bytes.
    const auto gpt_lba = _gpt_lba_size(dev);
    if (gpt_lba) lba_size = *gpt_lba;
    const auto starts = _gpt_partition_starts(dev);
    candidates.insert(candidates.end(), starts.begin(), starts.end());
  }
  for (const std::uint64_t lba : candidates) {
    const auto base = lba_offset(lba, lba_size);
    if (!base) continue;
    if (auto fs = test_at(dev, *base)) return {fs, *base};
  }
  return {std::nullopt, 0};
}

std::string _ext_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return platform::unicode_lower(name.substr(dot + 1));
}

std::uint64_t _device_size(RawDevice& dev) {
  try {
    if (auto s = dev.size(); s && *s > 0) return *s;
  } catch (const std::system_error&) {
  }
  return kUnknownSize;
}

QuickScanResult quick_scan(RawDevice& dev, const QuickScanOptions& opts) {
  const std::uint64_t end = _device_size(dev);
  const auto [fs, base] = find_fs_base(dev);
  if (!fs) return {std::nullopt, {}};
  const fsscan_detail::WalkInput in{dev, base, opts.only_exts, opts.on_file, opts.progress, opts.cancel, end};
  if (*fs == "exfat") return {fs, fsscan_detail::_scan_exfat(in)};
  return {fs, fsscan_detail::_scan_fat(in)};
}

QuickScanResult quick_scan(const std::string& device_path, const QuickScanOptions& opts) {
  // The reader closes on every way out, errors of the walk included.
  RawDevice dev(device_path, opts.sector_size);
  return quick_scan(dev, opts);
}

}  // namespace sorvel
