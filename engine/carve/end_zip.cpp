#include <algorithm>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::uint8_t kEocd[] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::uint32_t kCentralSig = 0x02014B50, kZip64Sig = 0x06064B50, kLocatorSig = 0x07064B50;

}  // namespace

std::optional<std::uint64_t> _zip_end_at(EndSource& src, std::uint64_t eocd) {
  const auto rec = src.get(eocd, 22);
  if (!rec || rec->u32le(0) != 0x06054B50) return std::nullopt;
  // One disk only: a carve cannot join the parts of a spanned archive.
  if (rec->u16le(4) != 0 || rec->u16le(6) != 0 || rec->u16le(8) != rec->u16le(10)) return std::nullopt;
  std::uint64_t entries = rec->u16le(10);
  std::uint64_t cd_size = rec->u32le(12), cd_offset = rec->u32le(16);
  const std::uint64_t comment = rec->u16le(20);
  // Where the central directory must end: at this record, or at the ZIP64 record.
  std::uint64_t cd_end = eocd;
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (eocd < 20) return std::nullopt;
    const auto loc = src.get(eocd - 20, 20);
    if (!loc || loc->u32le(0) != kLocatorSig || loc->u32le(4) != 0 || loc->u32le(16) != 1) return std::nullopt;
    const std::uint64_t at = loc->u64le(8);
    const auto z = src.get(at, 56);
    if (!z || z->u32le(0) != kZip64Sig || z->u32le(16) != 0 || z->u32le(20) != 0) return std::nullopt;
    // The record, however long its extensible part, ends where the locator begins.
    if (z->u64le(4) > eocd - 20 || at + 12 + z->u64le(4) != eocd - 20) return std::nullopt;
    entries = z->u64le(32);
    cd_size = z->u64le(40);
    cd_offset = z->u64le(48);
    cd_end = at;
  }
  // Offsets count from the archive's first byte: a record of an archive stored inside
  // this one does not add up here.
  if (cd_offset > cd_end || cd_size != cd_end - cd_offset) return std::nullopt;
  if (entries > 0) {
    const auto first = src.get(cd_offset, 4);
    if (!first || first->u32le(0) != kCentralSig) return std::nullopt;
  } else if (cd_size != 0) {
    return std::nullopt;
  }
  const std::uint64_t end = eocd + 22 + comment;
  if (end > src.limit()) return std::nullopt;
  return end;
}

std::optional<std::uint64_t> _zip_end(EndSource& src, std::uint64_t from) {
  const auto head = src.get(0, 4);
  if (!head || head->u32le(0) != 0x04034B50) return std::nullopt;
  for (std::uint64_t pos = std::max<std::uint64_t>(from, 4);;) {
    const auto at = _find_in(src, pos, kEocd);
    if (!at) return std::nullopt;
    if (const auto end = _zip_end_at(src, *at)) return end;
    pos = *at + 1;
  }
}

}  // namespace sorvel
