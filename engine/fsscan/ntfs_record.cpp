// NTFS file records: the update sequence, the header and the attribute headers, by their
// offsets in the on-disk structures; every length and offset checked against the record
// before it is used.

#include <algorithm>

#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

// Record header.
constexpr std::size_t kUsaOffsetAt = 4;
constexpr std::size_t kUsaCountAt = 6;
constexpr std::size_t kSequenceAt = 16;
constexpr std::size_t kFirstAttributeAt = 20;
constexpr std::size_t kFlagsAt = 22;
constexpr std::size_t kBytesUsedAt = 24;
constexpr std::size_t kBaseRefAt = 32;
// record_header rejects a first attribute offset below this, so the walk cannot start inside the
// header fields.
constexpr std::size_t kHeaderBytes = 42;  // through the next attribute id: every version has them

// Attribute header.
constexpr std::size_t kResidentHeader = 24;
constexpr std::size_t kNonResidentHeader = 64;

}  // namespace

// Validates everything before changing a byte. A 1024-byte record has 2 strides, so the count must
// be 3; with the array at 48 it takes bytes 48 to 53, and the saved pairs go back to 510 and 1022.
// It must run once, before record_header and AttributeWalk, since fields that cross a stride's end
// are wrong until then.
RecordCheck apply_fixups(std::span<std::uint8_t> record) {
  const ByteView r(record);
  if (r.matches(0, "BAAD")) return RecordCheck::torn;
  if (!r.matches(0, "FILE")) return RecordCheck::empty;
  if (r.size() < kNtfsMinRecord || r.size() % kNtfsFixupStride != 0) return RecordCheck::torn;
  const std::size_t usa = r.u16le(kUsaOffsetAt);
  const std::size_t count = r.u16le(kUsaCountAt);
  const std::size_t strides = r.size() / kNtfsFixupStride;
  // The array (the sequence number, then one saved pair per stride) lies in the first
  // stride, clear of that stride's own last two bytes.
  if (count != strides + 1 || usa % 2 != 0 || usa < kUsaCountAt + 2 || usa + 2 * count > kNtfsFixupStride - 2)
    return RecordCheck::torn;
  const std::uint16_t usn = r.u16le(usa);
  // This loop is kept apart from the restoring one so that a mismatch in a later stride leaves the
  // earlier ones unaltered.
  for (std::size_t k = 1; k <= strides; ++k)
    if (r.u16le(k * kNtfsFixupStride - 2) != usn) return RecordCheck::torn;
  for (std::size_t k = 1; k <= strides; ++k) {
    record[k * kNtfsFixupStride - 2] = record[usa + 2 * k];
    record[k * kNtfsFixupStride - 1] = record[usa + 2 * k + 1];
  }
  return RecordCheck::ok;
}

std::optional<RecordHeader> record_header(ByteView record) {
  if (record.size() < kHeaderBytes) return std::nullopt;
  RecordHeader h;
  h.sequence = record.u16le(kSequenceAt);
  h.flags = record.u16le(kFlagsAt);
  h.base_ref = record.u64le(kBaseRefAt);
  h.first_attribute = record.u16le(kFirstAttributeAt);
  // A count of bytes used past the record's end is taken as the record's end.
  h.bytes_used = static_cast<std::uint32_t>(std::min<std::uint64_t>(record.u32le(kBytesUsedAt), record.size()));
  // Together with the clamp above, this gives first_attribute < bytes_used <= record size, which
  // AttributeWalk relies on without checking again.
  if (h.first_attribute < kHeaderBytes || h.first_attribute >= h.bytes_used) return std::nullopt;
  return h;
}

// The header must come from record_header on this same record, as its offsets are used as bounds
// here.
AttributeWalk::AttributeWalk(ByteView record, const RecordHeader& header)
    : record_(record), pos_(header.first_attribute), end_(header.bytes_used), left_(record.size() / 16) {}

std::optional<Attribute> AttributeWalk::next() {
  // Type and length take 8 bytes. pos_ never passes end_, so the subtraction in the length check
  // below cannot wrap.
  if (left_ == 0 || pos_ + 8 > end_) return std::nullopt;
  --left_;
  const ByteView r = record_;
  Attribute a;
  a.type = r.u32le(pos_);
  if (a.type == kAttrEnd) return std::nullopt;
  const std::size_t len = r.u32le(pos_ + 4);
  // The minimum of 24 covers each fixed field read before the non-resident branch and makes every
  // step move forward.
  if (len < kResidentHeader || len % 8 != 0 || len > end_ - pos_) return std::nullopt;
  const ByteView attr = r.sub(pos_, len);
  a.at = static_cast<std::uint32_t>(pos_);
  a.non_resident = attr.u8(8) != 0;
  const std::size_t name_units = attr.u8(9);
  const std::size_t name_at = attr.u16le(10);
  if (name_units != 0) {
    if (!attr.has(name_at, 2 * name_units)) return std::nullopt;
    a.name = attr.sub(name_at, 2 * name_units);
  }
  a.flags = attr.u16le(12);
  if (!a.non_resident) {
    const std::size_t value_len = attr.u32le(16);
    const std::size_t value_at = attr.u16le(20);
    if (!attr.has(value_at, value_len)) return std::nullopt;
    a.value = attr.sub(value_at, value_len);
    // Offsets in the attribute count from its own start, this one from the record's: an attribute
    // at 56 with its value at 24 gives 80.
    a.value_offset = static_cast<std::uint32_t>(pos_ + value_at);
  } else {
    if (len < kNonResidentHeader) return std::nullopt;
    a.lowest_vcn = attr.u64le(16);
    a.highest_vcn = attr.u64le(24);
    const std::size_t pairs_at = attr.u16le(32);
    a.compression_shift = attr.u8(34);
    a.allocated_size = attr.u64le(40);
    a.data_size = attr.u64le(48);
    a.initialized_size = attr.u64le(56);
    // An offset equal to the length is accepted and gives an empty run list.
    if (pairs_at < kNonResidentHeader || pairs_at > len) return std::nullopt;
    a.mapping_pairs = attr.tail(pairs_at);
  }
  // Only a well-formed attribute moves the position, so a call after a malformed one stops there
  // again.
  pos_ += len;
  return a;
}

std::optional<StandardInformation> parse_standard_information(ByteView value) {
  if (value.size() < 36) return std::nullopt;
  return StandardInformation{value.u64le(8), value.u32le(32)};
}

// The fixed part is 66 bytes and the length is one byte, so a name has 1 to 255 units. The parent
// reference still carries its sequence number; ref_record takes the record number out.
std::optional<FileName> parse_file_name(ByteView value) {
  if (value.size() < 66) return std::nullopt;
  const std::size_t units = value.u8(64);
  if (units == 0 || !value.has(66, 2 * units)) return std::nullopt;
  FileName fn;
  fn.parent_ref = value.u64le(0);
  fn.name_space = value.u8(65);
  const ByteView name = value.sub(66, 2 * units);
  fn.name.assign(name.span().begin(), name.span().end());
  return fn;
}

std::vector<AttributeListEntry> parse_attribute_list(ByteView list) {
  constexpr std::size_t kEntryMin = 26;
  std::vector<AttributeListEntry> out;
  for (std::size_t p = 0; p + kEntryMin <= list.size();) {
    const std::size_t len = list.u16le(p + 4);
    // A length under 26 would leave fields outside the entry, and zero would never advance.
    // Entries already collected are kept.
    if (len < kEntryMin || len > list.size() - p) break;
    AttributeListEntry e;
    e.type = list.u32le(p);
    e.named = list.u8(p + 6) != 0;
    e.lowest_vcn = list.u64le(p + 8);
    e.record_ref = list.u64le(p + 16);
    out.push_back(e);
    p += len;
  }
  return out;
}

}  // namespace sorvel::fsscan_detail
