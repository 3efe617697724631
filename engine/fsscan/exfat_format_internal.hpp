#pragma once
// The exFAT on-disk structures the walk reads, by name: boot-sector offsets, directory
// entry types and the fields of the entries. The names follow The Sleuth Kit's
// (EXFATFS_DIR_ENTRY_TYPE_FILE, EXFATFS_INVALID_FAT_CHAIN_MASK, the fields of its boot
// record and entries).

#include <cstddef>
#include <cstdint>

namespace sorvel::fsscan_detail::exfat {

// Main boot sector, offsets from the volume's first byte.
namespace boot {
inline constexpr std::size_t kFsName = 3;            // "EXFAT   "
inline constexpr std::size_t kVolLenInSectors = 72;  // 64 bits
inline constexpr std::size_t kFatOffset = 80;        // sectors from the volume start
inline constexpr std::size_t kFatLenInSectors = 84;
inline constexpr std::size_t kClusterHeapOffset = 88;  // sectors from the volume start
inline constexpr std::size_t kClusterCnt = 92;
inline constexpr std::size_t kRootDirCluster = 96;
inline constexpr std::size_t kBytesPerSector = 108;     // a power of two: its exponent
inline constexpr std::size_t kSectorsPerCluster = 109;  // a power of two: its exponent
}  // namespace boot

// Directory entries are 32 bytes.
inline constexpr std::size_t kDentrySize = 32;

// Entry types: bit 7 is InUse, clear in a deleted entry.
inline constexpr std::uint8_t kTypeInUse = 0x80;
inline constexpr std::uint8_t kTypeUnused = 0x00;  // no entry here or after it
inline constexpr std::uint8_t kTypeAllocBitmap = 0x81;
inline constexpr std::uint8_t kTypeVolumeLabel = 0x83;
inline constexpr std::uint8_t kTypeFile = 0x85;
inline constexpr std::uint8_t kTypeFileDeleted = 0x05;
inline constexpr std::uint8_t kTypeFileStream = 0xC0;
inline constexpr std::uint8_t kTypeFileStreamDeleted = 0x40;
inline constexpr std::uint8_t kTypeFileName = 0xC1;
inline constexpr std::uint8_t kTypeFileNameDeleted = 0x41;

// The type with InUse set: a deleted entry and a live one of the same kind compare equal.
[[nodiscard]] constexpr std::uint8_t as_in_use(std::uint8_t type) { return type | kTypeInUse; }

// File entry fields.
namespace file {
inline constexpr std::size_t kSecondaryCount = 1;
inline constexpr std::size_t kCheckSum = 2;       // 16 bits, over the whole set
inline constexpr std::size_t kAttrs = 4;          // 16 bits
inline constexpr std::size_t kCreateTime = 8;     // 32-bit timestamp
inline constexpr std::size_t kModifiedTime = 12;  // 32-bit timestamp
inline constexpr std::size_t kCreate10ms = 20;    // 10 ms units past the creation's even second
inline constexpr std::uint16_t kAttrDirectory = 0x10;
}  // namespace file

// Stream extension entry fields.
namespace stream {
inline constexpr std::size_t kFlags = 1;
inline constexpr std::size_t kNameLength = 3;  // in UTF-16 code units
inline constexpr std::size_t kFirstCluster = 20;
inline constexpr std::size_t kDataLength = 24;  // 64 bits
// The file's clusters are one run from the first and its FAT entries mean nothing.
inline constexpr std::uint8_t kInvalidFatChainMask = 0x02;
}  // namespace stream

// File name entry: 15 UTF-16LE code units.
namespace name {
inline constexpr std::size_t kChars = 2;
inline constexpr std::size_t kCharsLen = 30;
}  // namespace name

// Allocation bitmap entry fields.
namespace bitmap {
inline constexpr std::size_t kFlags = 1;  // bit 0: the bitmap of the second FAT (TexFAT)
inline constexpr std::size_t kFirstCluster = 20;
inline constexpr std::size_t kLength = 24;  // bytes, 64 bits
}  // namespace bitmap

// Volume label entry fields.
namespace label {
inline constexpr std::size_t kCharCount = 1;
inline constexpr std::size_t kChars = 2;  // at most 11 UTF-16LE code units
inline constexpr std::size_t kMaxChars = 11;
}  // namespace label

}  // namespace sorvel::fsscan_detail::exfat
