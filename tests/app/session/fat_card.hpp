#pragma once
// Cards made for a test by the real tools, as a camera would fill them: a FAT image made
// by mkfs.fat and filled by mtools, files deleted by mdel, and, where a test wants the
// filesystem gone, its boot sector, tables and root folder wiped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

struct CardFile {
  std::string path;             // on the card: "DCIM/100CAMERA/IMG_0001.JPG"
  std::filesystem::path bytes;  // the file whose bytes it holds
};

inline bool have_mtools() {
  return shell("command -v mkfs.fat && command -v mcopy && command -v mmd && command -v mdel");
}

// A FAT16 card of `mib` MiB at `image` holding `files` (folders made as needed), then the
// `deleted` ones removed. Empty `why` when it worked.
inline std::string make_fat_card(const std::filesystem::path& image, unsigned mib, const std::vector<CardFile>& files,
                                 const std::vector<std::string>& deleted = {}) {
  const std::string img = shell_quoted(image.string());
  const std::string env = "MTOOLS_SKIP_CHECK=1 ";
  if (!shell("mkfs.fat -C -F 16 -n CARD " + img + " " + std::to_string(mib * 1024))) return "mkfs.fat failed";
  std::vector<std::string> made;
  for (const CardFile& f : files) {
    std::string folder;
    for (std::size_t cut = f.path.find('/'); cut != std::string::npos; cut = f.path.find('/', cut + 1)) {
      folder = f.path.substr(0, cut);
      if (std::find(made.begin(), made.end(), folder) != made.end()) continue;
      if (!shell(env + "mmd -i " + img + " " + shell_quoted("::/" + folder))) return "mmd failed";
      made.push_back(folder);
    }
    if (!shell(env + "mcopy -i " + img + " " + shell_quoted(f.bytes.string()) + " " + shell_quoted("::/" + f.path)))
      return "mcopy failed for " + f.path;
  }
  for (const std::string& d : deleted)
    if (!shell(env + "mdel -i " + img + " " + shell_quoted("::/" + d))) return "mdel failed for " + d;
  return {};
}

// Zeros over everything before the first data cluster of a FAT16 card: boot sector,
// tables and root folder, as after a wipe that left the files' clusters alone.
inline void wipe_filesystem(const std::filesystem::path& image) {
  Bytes card = read_file(image);
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(card[at] | (card[at + 1] << 8)); };
  const std::uint32_t bps = u16(11), reserved = u16(14), fats = card[16], roots = u16(17), fat_sectors = u16(22);
  const std::size_t data = (reserved + fats * fat_sectors) * bps + roots * 32;
  std::fill(card.begin(), card.begin() + static_cast<std::ptrdiff_t>(data), 0);
  write_file(image, card);
}

}  // namespace sorvel::test
