#pragma once
// The FAT12/16/32 on-disk structures the walk reads, by name: boot-sector offsets, short
// and long directory entries, attributes and marks. The names follow The Sleuth Kit's
// (FATFS_ATTR_LFN, FATFS_SLOT_DELETED, the fields of its boot record and entries).

#include <cstddef>
#include <cstdint>

namespace sorvel::fsscan_detail::fat {

// Boot sector: the BIOS parameter block, offsets from the volume's first byte.
namespace boot {
inline constexpr std::size_t kOemName = 3;        // 8 bytes: the formatter ("NTFS    " on NTFS)
inline constexpr std::size_t kSsize = 11;         // bytes per sector, 16 bits
inline constexpr std::size_t kCsize = 13;         // sectors per cluster
inline constexpr std::size_t kReserved = 14;      // sectors before the first FAT, 16 bits
inline constexpr std::size_t kNumFat = 16;        // number of FATs
inline constexpr std::size_t kNumRoot = 17;       // entries of the fixed root, 16 bits
inline constexpr std::size_t kSectors16 = 19;     // total sectors, 16 bits (0: see kSectors32)
inline constexpr std::size_t kSectPerFat16 = 22;  // sectors per FAT, 16 bits (0 on FAT32)
inline constexpr std::size_t kSectors32 = 32;     // total sectors, 32 bits
inline constexpr std::size_t kSectPerFat32 = 36;  // FAT32: sectors per FAT, 32 bits
inline constexpr std::size_t kRootClust = 44;     // FAT32: first cluster of the root
inline constexpr std::size_t kVolLab16 = 43;      // FAT12/16: volume label, 11 bytes
inline constexpr std::size_t kFsType16 = 54;      // FAT12/16: "FAT12   ", "FAT16   "
inline constexpr std::size_t kVolLab32 = 71;      // FAT32: volume label, 11 bytes
inline constexpr std::size_t kFsType32 = 82;      // FAT32: "FAT32   "
inline constexpr std::size_t kVolLabLen = 11;
}  // namespace boot

// Directory entries are 32 bytes.
inline constexpr std::size_t kDentrySize = 32;

// Short entry fields.
namespace dentry {
inline constexpr std::size_t kName = 0;  // 8 bytes, blank-padded; byte 0 is also the slot mark
inline constexpr std::size_t kNameLen = 8;
inline constexpr std::size_t kExt = 8;  // 3 bytes, blank-padded
inline constexpr std::size_t kExtLen = 3;
inline constexpr std::size_t kAttrib = 11;
inline constexpr std::size_t kLowercase = 12;   // NT case bits
inline constexpr std::size_t kCtimeTen = 13;    // creation time, 10 ms units past its even second
inline constexpr std::size_t kCtime = 14;       // creation time
inline constexpr std::size_t kCdate = 16;       // creation date
inline constexpr std::size_t kHighClust = 20;   // high 16 bits of the first cluster
inline constexpr std::size_t kWtime = 22;       // time of the last write
inline constexpr std::size_t kWdate = 24;       // date of the last write
inline constexpr std::size_t kStartClust = 26;  // low 16 bits of the first cluster
inline constexpr std::size_t kSize = 28;        // 32 bits
}  // namespace dentry

// Long-name entry fields: 13 UTF-16LE code units in three parts.
namespace lfn {
inline constexpr std::size_t kSeq = 0;
inline constexpr std::size_t kPart1 = 1;  // 10 bytes
inline constexpr std::size_t kPart1Len = 10;
inline constexpr std::size_t kPart2 = 14;  // 12 bytes
inline constexpr std::size_t kPart2Len = 12;
inline constexpr std::size_t kPart3 = 28;  // 4 bytes
inline constexpr std::size_t kPart3Len = 4;
inline constexpr std::size_t kPartBytes = kPart1Len + kPart2Len + kPart3Len;
inline constexpr std::size_t kStartClust = 26;  // always 0 in a long-name entry
inline constexpr std::uint8_t kSeqMask = 0x3F;  // the sequence number of a part
}  // namespace lfn

// Attribute bits.
inline constexpr std::uint8_t kAttrVolume = 0x08;     // a volume label
inline constexpr std::uint8_t kAttrDirectory = 0x10;  // a folder
inline constexpr std::uint8_t kAttrLfn = 0x0F;        // exactly this: a long-name entry
inline constexpr std::uint8_t kAttrAll = 0x3F;        // every bit an entry may have

// NT case bits of kLowercase.
inline constexpr std::uint8_t kCaseLowerBase = 0x08;
inline constexpr std::uint8_t kCaseLowerExt = 0x10;

// The first byte of a short entry.
inline constexpr std::uint8_t kSlotEmpty = 0x00;    // no entry here or after it
inline constexpr std::uint8_t kSlotE5 = 0x05;       // a name whose first byte is 0xE5
inline constexpr std::uint8_t kSlotDeleted = 0xE5;  // a deleted entry
inline constexpr std::uint8_t kSlotDot = 0x2E;      // "." and ".."

}  // namespace sorvel::fsscan_detail::fat
