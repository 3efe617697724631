// The GPT: the header at LBA 1 and its entry table. No checksum is verified and the
// backup table is never read; whatever goes wrong, the GPT contributes no partitions and
// the MBR's entries stand.

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/fsscan/fsscan_internal.hpp"
#include "engine/fsscan/partitions_internal.hpp"

namespace sorvel {
namespace {

using fsscan_detail::kMbrLba;
using fsscan_detail::lba_offset;
using fsscan_detail::PartitionEntry;

constexpr std::uint64_t kMaxGptTableBytes = 1 << 20;
constexpr std::uint32_t kMaxGptEntries = 128;
constexpr std::uint64_t kLba4Kn = 4096;

bool gpt_header_at(RawDevice& dev, std::uint64_t offset) {
  try {
    return ByteView(dev.read(offset, 512)).matches(0, "EFI PART");
  } catch (const std::system_error&) {
    return false;
  }
}

std::vector<PartitionEntry> gpt_entries(RawDevice& dev, std::uint64_t lba_size) {
  const Bytes header = dev.read(lba_size, 512);
  const ByteView h(header);
  const std::uint64_t table_lba = h.u64le(72);
  const std::uint32_t count = std::min(h.u32le(80), kMaxGptEntries);
  const std::uint64_t entry_size = h.u32le(84) == 0 ? 128 : h.u32le(84);
  const std::uint64_t table_len = count * entry_size;
  // A real table is 16 KiB; anything past a megabyte is damage, not a partition list.
  if (table_len > kMaxGptTableBytes) throw std::length_error("GPT table too large");
  const auto table_off = lba_offset(table_lba, lba_size);
  if (!table_off) throw std::out_of_range("GPT table beyond the medium's offsets");
  const Bytes table_bytes = dev.read(*table_off, static_cast<std::int64_t>(table_len));
  const ByteView table(table_bytes);
  std::vector<PartitionEntry> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t e = i * entry_size;
    if (e + 40 > table.size()) break;
    if (table.all_zero(e, 16)) continue;
    const std::uint64_t start = table.u64le(e + 32);
    // An entry too short to hold its last LBA still names where its partition starts.
    const std::uint64_t last = entry_size >= 48 && table.has(e + 40, 8) ? table.u64le(e + 40) : 0;
    if (start != 0)
      out.push_back({static_cast<std::uint32_t>(i + 1), start, last >= start ? last - start + 1 : 0, false});
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> _gpt_lba_size(RawDevice& dev) {
  if (gpt_header_at(dev, kMbrLba)) return static_cast<std::uint32_t>(kMbrLba);
  if (gpt_header_at(dev, kLba4Kn)) return static_cast<std::uint32_t>(kLba4Kn);
  return std::nullopt;
}

std::vector<std::uint64_t> _gpt_partition_starts(RawDevice& dev) {
  std::vector<std::uint64_t> starts;
  if (const auto lba_size = _gpt_lba_size(dev))
    if (const auto entries = fsscan_detail::gpt_partitions(dev, *lba_size))
      for (const auto& e : *entries) starts.push_back(e.start_lba);
  return starts;
}

namespace fsscan_detail {

std::optional<std::vector<PartitionEntry>> gpt_partitions(RawDevice& dev, std::uint64_t lba_size) {
  try {
    return gpt_entries(dev, lba_size);
  } catch (const std::system_error&) {
  } catch (const std::out_of_range&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::nullopt;
}

}  // namespace fsscan_detail

}  // namespace sorvel
