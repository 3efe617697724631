#pragma once
// One NTFS file record: its update sequence checked and put back, its header, and its
// attributes walked within the record's bounds, with the fields of the few this scan
// reads ($STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME, $DATA).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Attribute types.
inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// Record header flags.
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordDirectory = 0x0002;

// Attribute header flags.
inline constexpr std::uint16_t kAttrCompressedMask = 0x00FF;
inline constexpr std::uint16_t kAttrEncrypted = 0x4000;
inline constexpr std::uint16_t kAttrSparse = 0x8000;

// $STANDARD_INFORMATION and $FILE_NAME file attribute bits.
inline constexpr std::uint32_t kFileAttrEncrypted = 0x4000;

// $FILE_NAME namespaces: a DOS name is the 8.3 twin of a Win32 one.
inline constexpr std::uint8_t kNamespacePosix = 0;
inline constexpr std::uint8_t kNamespaceWin32 = 1;
inline constexpr std::uint8_t kNamespaceDos = 2;
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;

// A reference to a file record: its number (48 bits) and sequence number (16 bits).
[[nodiscard]] constexpr std::uint64_t ref_record(std::uint64_t ref) { return ref & 0xFFFFFFFFFFFFULL; }
[[nodiscard]] constexpr std::uint16_t ref_sequence(std::uint64_t ref) { return static_cast<std::uint16_t>(ref >> 48); }

enum class RecordCheck {
  ok,
  empty,  // never used, or not a file record ("FILE" missing)
  torn,   // the update sequence does not match: a write was cut short, or "BAAD"
};

// Checks the update sequence of `record` (one record's bytes) and puts back the two bytes
// it took from the end of each 512-byte stride. A record whose sequence array does not fit
// the record or does not match every stride is torn and left as it was.
[[nodiscard]] RecordCheck apply_fixups(std::span<std::uint8_t> record);

struct RecordHeader {
  std::uint16_t sequence = 0;
  std::uint16_t flags = 0;
  std::uint64_t base_ref = 0;  // 0 in a base record; an extension record names its base
  std::uint32_t first_attribute = 0;
  std::uint32_t bytes_used = 0;  // attributes end here at the latest
  [[nodiscard]] bool in_use() const { return (flags & kRecordInUse) != 0; }
  [[nodiscard]] bool directory() const { return (flags & kRecordDirectory) != 0; }
};

// The header of a record whose fixups were applied; absent when its offsets point outside it.
[[nodiscard]] std::optional<RecordHeader> record_header(ByteView record);

// One attribute's header and where its parts lie in the record.
struct Attribute {
  std::uint32_t type = 0;
  std::uint16_t flags = 0;
  bool non_resident = false;
  ByteView name;         // UTF-16LE units; empty for the unnamed one
  std::uint32_t at = 0;  // offset of the attribute in the record
  // Resident: the value, and its offset in the record.
  ByteView value;
  std::uint32_t value_offset = 0;
  // Non-resident.
  std::uint64_t lowest_vcn = 0;
  std::uint64_t highest_vcn = 0;
  std::uint64_t allocated_size = 0;
  std::uint64_t data_size = 0;
  std::uint64_t initialized_size = 0;
  unsigned compression_shift = 0;  // log2 of clusters per compression unit; 0 without
  ByteView mapping_pairs;          // the run list
};

// Walks the attributes of a record from its header's first one: stops at the end mark, at
// the end of the bytes used, and at the first attribute whose length or offsets do not fit;
// at most one attribute per 16 bytes of the record.
class AttributeWalk {
 public:
  AttributeWalk(ByteView record, const RecordHeader& header);
  // The next well-formed attribute; absent at the end (or at the first malformed one).
  [[nodiscard]] std::optional<Attribute> next();

 private:
  ByteView record_;
  std::size_t pos_;
  std::size_t end_;
  std::size_t left_;
};

// $STANDARD_INFORMATION: the last write time and the file attribute bits.
struct StandardInformation {
  std::uint64_t modified = 0;  // 100 ns since 1601-01-01 UTC
  std::uint32_t file_attributes = 0;
};
[[nodiscard]] std::optional<StandardInformation> parse_standard_information(ByteView value);

// $FILE_NAME: the parent folder and the name in its namespace.
struct FileName {
  std::uint64_t parent_ref = 0;
  std::uint8_t name_space = 0;
  Bytes name;  // as stored: UTF-16LE, at least one unit
};
[[nodiscard]] std::optional<FileName> parse_file_name(ByteView value);

// One $ATTRIBUTE_LIST entry: an attribute of the file and the record that holds it.
struct AttributeListEntry {
  std::uint32_t type = 0;
  bool named = false;
  std::uint64_t lowest_vcn = 0;
  std::uint64_t record_ref = 0;
};
// The entries of a list, in order; it stops at the first entry whose length does not fit.
[[nodiscard]] std::vector<AttributeListEntry> parse_attribute_list(ByteView list);

}  // namespace sorvel::fsscan_detail
