#include "engine/fsscan/dir_sectors_internal.hpp"

#include <string_view>

#include "engine/fsscan/exfat_format_internal.hpp"
#include "engine/fsscan/fat_format_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

constexpr std::size_t kEntries = kDirSector / 32;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A FAT date word that a clock could have written: 0, or a real month and day.
bool sane_date(std::uint16_t d) {
  if (d == 0) return true;
  const unsigned month = (d >> 5) & 15, day = d & 31;
  return month >= 1 && month <= 12 && day >= 1;
}

// The "." or ".." entry's name: dots then blanks to 11 bytes.
bool dot_name(const std::uint8_t* e) {
  std::size_t dots = 0;
  while (dots < 2 && e[dots] == '.') ++dots;
  if (dots == 0) return false;
  for (std::size_t k = dots; k < 11; ++k)
    if (e[k] != ' ') return false;
  return true;
}

bool fat_entry(const std::uint8_t* e) {
  const std::uint8_t first = e[fat::dentry::kName];
  const std::uint8_t attr = e[fat::dentry::kAttrib];
  if (attr == fat::kAttrLfn) {
    // A long-name part: its sequence number (or the deleted mark), no cluster, type 0.
    if (u16(e + fat::lfn::kStartClust) != 0 || e[12] != 0) return false;
    if (first == fat::kSlotDeleted) return true;
    const unsigned seq = first & fat::lfn::kSeqMask;
    return (first & ~(fat::lfn::kSeqMask | 0x40)) == 0 && seq >= 1 && seq <= 20;
  }
  if ((attr & ~fat::kAttrAll) != 0) return false;
  // The byte after the attributes holds only the NT case bits.
  if ((e[fat::dentry::kLowercase] & ~(fat::kCaseLowerBase | fat::kCaseLowerExt)) != 0) return false;
  if (!sane_date(u16(e + fat::dentry::kWdate)) || !sane_date(u16(e + fat::dentry::kCdate))) return false;
  if (first == fat::kSlotDot) return (attr & fat::kAttrDirectory) != 0 && dot_name(e);
  if (first == ' ') return false;
  constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
  for (std::size_t k = 0; k < 11; ++k) {
    const std::uint8_t b = e[k];
    if (b < 0x20 && !(k == 0 && b == fat::kSlotE5)) return false;
    if (b < 0x80 && kForbidden.find(static_cast<char>(b)) != std::string_view::npos) return false;
  }
  return true;
}

bool fat_sector(const std::uint8_t* s) {
  for (std::size_t k = 0; k < kEntries; ++k) {
    const std::uint8_t* e = s + 32 * k;
    if (e[0] == fat::kSlotEmpty) {
      // The end mark: nothing written after it.
      if (k == 0) return false;
      for (std::size_t j = k; j < kEntries; ++j)
        if (s[32 * j] != 0 || s[32 * j + fat::dentry::kAttrib] != 0) return false;
      return true;
    }
    if (!fat_entry(e)) return false;
  }
  return true;
}

bool exfat_type(std::uint8_t t) {
  switch (t) {
    case exfat::kTypeAllocBitmap:
    case 0x82:  // up-case table
    case exfat::kTypeVolumeLabel:
    case 0x03:  // a label taken away
    case exfat::kTypeFile:
    case exfat::kTypeFileDeleted:
    case 0xA0:  // volume GUID
    case 0xA1:  // TexFAT padding
    case 0xA2:  // Windows CE access control
    case exfat::kTypeFileStream:
    case exfat::kTypeFileStreamDeleted:
    case exfat::kTypeFileName:
    case exfat::kTypeFileNameDeleted:
    case 0xE0:  // vendor extension
    case 0xE1:  // vendor allocation
    case 0x60:
    case 0x61:
      return true;
    default:
      return false;
  }
}

bool exfat_sector(const std::uint8_t* s) {
  bool file_or_stream = false;
  for (std::size_t k = 0; k < kEntries; ++k) {
    const std::uint8_t t = s[32 * k];
    if (t == exfat::kTypeUnused) {
      if (k == 0) return false;
      for (std::size_t j = k; j < kEntries; ++j)
        if (s[32 * j] != 0) return false;
      break;
    }
    if (!exfat_type(t)) return false;
    const std::uint8_t in_use = exfat::as_in_use(t);
    if (in_use == exfat::kTypeFile) {
      const unsigned count = s[32 * k + exfat::file::kSecondaryCount];
      if (count < 2 || count > 18) return false;
      file_or_stream = true;
    } else if (in_use == exfat::kTypeFileStream) {
      file_or_stream = true;
    }
  }
  return file_or_stream;
}

}  // namespace

DirSectorKind dir_sector_kind(const std::uint8_t* s) {
  const std::uint8_t first = s[0];
  if (first == 0) return DirSectorKind::none;
  if (exfat_type(first) && exfat_sector(s)) return DirSectorKind::exfat;
  if ((s[fat::dentry::kAttrib] & ~fat::kAttrAll) == 0 && fat_sector(s)) return DirSectorKind::fat;
  return DirSectorKind::none;
}

void find_dir_sectors(std::span<const std::uint8_t> piece, std::uint64_t piece_offset,
                      std::vector<std::uint32_t>& out) {
  std::size_t at = static_cast<std::size_t>((kDirSector - piece_offset % kDirSector) % kDirSector);
  for (; at + kDirSector <= piece.size(); at += kDirSector) {
    const std::uint8_t* s = piece.data() + at;
    // Most sectors fail on their first looks: a zero first byte (free space, the end of
    // a folder), or attribute and case bytes FAT does not have, unless exFAT's type.
    const std::uint8_t first = s[0];
    if (first == 0) continue;
    const bool fat_like = (s[fat::dentry::kAttrib] & ~fat::kAttrAll) == 0 &&
                          (s[fat::dentry::kLowercase] & ~(fat::kCaseLowerBase | fat::kCaseLowerExt)) == 0;
    if (!fat_like && !exfat_type(first)) continue;
    if (dir_sector_kind(s) != DirSectorKind::none) out.push_back(static_cast<std::uint32_t>(at));
  }
}

}  // namespace sorvel::fsscan_detail
