#pragma once
// Cards made for a test by the real tools, as a camera would fill them: a FAT image made
// by mkfs.fat and filled by mtools, files deleted by mdel, and, where a test wants the
// filesystem gone, its boot sector, tables and root folder wiped.
//
// Windows has neither tool: there a card is the one the Linux run of the same test made.
// When SORVEL_MADE_CARDS names a folder, the Linux run leaves a copy of each card there,
// named by what the card was made of (its size, each file's path and bytes, the deleted
// ones), and the Windows run takes the copy of that name.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

struct CardFile {
  std::string path;             // on the card: "DCIM/100CAMERA/IMG_0001.JPG"
  std::filesystem::path bytes;  // the file whose bytes it holds
};

inline std::filesystem::path made_cards_dir() {
  const char* dir = std::getenv("SORVEL_MADE_CARDS");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

// Why no card can be had here; empty when one can.
inline std::string card_tools_missing() {
#ifdef _WIN32
  if (made_cards_dir().empty()) return "no mkfs.fat and mtools on Windows, and no SORVEL_MADE_CARDS from the Linux run";
  return {};
#else
  if (!shell("command -v mkfs.fat && command -v mcopy && command -v mmd && command -v mdel"))
    return "needs mkfs.fat and mtools";
  return {};
#endif
}

// The name of the card made of these: FNV-1a over everything that goes into it.
inline std::string card_name(unsigned mib, const std::vector<CardFile>& files,
                             const std::vector<std::string>& deleted) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const auto& bytes) {
    for (const auto c : bytes) {
      h ^= static_cast<std::uint8_t>(c);
      h *= 0x100000001b3ull;
    }
    h ^= 0xff;  // ends each field, so that "ab"+"c" differs from "a"+"bc"
    h *= 0x100000001b3ull;
  };
  mix(std::to_string(mib));
  for (const CardFile& f : files) {
    mix(f.path);
    mix(read_file(f.bytes));
  }
  for (const std::string& d : deleted) mix(d);
  char name[32];
  std::snprintf(name, sizeof name, "card-%016llx.img", static_cast<unsigned long long>(h));
  return name;
}

// A FAT16 card of `mib` MiB at `image` holding `files` (folders made as needed), then the
// `deleted` ones removed. Empty `why` when it worked.
inline std::string make_fat_card(const std::filesystem::path& image, unsigned mib, const std::vector<CardFile>& files,
                                 const std::vector<std::string>& deleted = {}) {
  namespace fs = std::filesystem;
  const fs::path made = made_cards_dir();
#ifdef _WIN32
  if (made.empty()) return card_tools_missing();
  const fs::path copy = made / card_name(mib, files, deleted);
  std::error_code ec;
  if (!fs::copy_file(copy, image, fs::copy_options::overwrite_existing, ec))
    return "the Linux run made no card " + copy.string() + " (scripts/test runs it first)";
  return {};
#else
  const std::string img = shell_quoted(image.string());
  const std::string env = "MTOOLS_SKIP_CHECK=1 ";
  if (!shell("mkfs.fat -C -F 16 -n CARD " + img + " " + std::to_string(mib * 1024))) return "mkfs.fat failed";
  std::vector<std::string> folders;
  for (const CardFile& f : files) {
    std::string folder;
    for (std::size_t cut = f.path.find('/'); cut != std::string::npos; cut = f.path.find('/', cut + 1)) {
      folder = f.path.substr(0, cut);
      if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
      if (!shell(env + "mmd -i " + img + " " + shell_quoted("::/" + folder))) return "mmd failed";
      folders.push_back(folder);
    }
    if (!shell(env + "mcopy -i " + img + " " + shell_quoted(f.bytes.string()) + " " + shell_quoted("::/" + f.path)))
      return "mcopy failed for " + f.path;
  }
  for (const std::string& d : deleted)
    if (!shell(env + "mdel -i " + img + " " + shell_quoted("::/" + d))) return "mdel failed for " + d;
  if (!made.empty()) {
    // Under a temporary name first: tests running at once may make the same card.
    fs::create_directories(made);
    const fs::path copy = made / card_name(mib, files, deleted);
    const fs::path part = fs::path(copy.string() + "." + std::to_string(::getpid()) + ".part");
    std::error_code ec;
    if (!fs::copy_file(image, part, fs::copy_options::overwrite_existing, ec))
      return "cannot keep the card in " + made.string();
    fs::rename(part, copy, ec);
    if (ec) return "cannot keep the card in " + made.string();
  }
  return {};
#endif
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
