#pragma once
// The cards of tests/fixtures/hostile, whose directory entries hold names no honest card
// holds, and the check that what was recovered from them stayed where it was meant to:
// every entry below the chosen folder, each name one that Linux and Windows both hold as
// a plain file (no "." or "..", no separator or drive, no device name such as CON or
// NUL, no control character), each file whole.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

struct HostileCard {
  const char* stem;  // hostile/STEM.img.xz
  // The planted files' numbers: file k holds fixture_file_content(700 + 53 k).
  std::vector<unsigned> files;
};

inline std::vector<HostileCard> hostile_cards() {
  std::vector<unsigned> fat, exfat;
  for (unsigned k = 0; k < 25; ++k) fat.push_back(k);
  // exFAT has no short names: the six planted there are FAT's alone.
  for (unsigned k = 0; k < 25; ++k)
    if (k < 17 || k > 22) exfat.push_back(k);
  return {{"fat-names", fat}, {"exfat-names", exfat}};
}

inline std::uint64_t hostile_file_size(unsigned k) { return 700 + 53 * std::uint64_t{k}; }

// Why `name` is not a name every platform holds as a plain file; empty when it is.
inline std::string unplain_because(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return "a dot name or empty";
  if (name.size() > 255) return "longer than 255 bytes";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "a control character";
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return std::string("a '") + c + "'";
  }
  if (name.back() == '.' || name.back() == ' ') return "a trailing dot or space";
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static const std::set<std::string> devices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (devices.count(base) != 0) return "a device name of Windows";
  return {};
}

// What went wrong with the recovery of `card` into `out`, whose parent `root` held nothing
// else before but what `others` names (relative to `root`): empty when every planted file
// came back whole under a plain name inside `out`, and nothing else was made.
inline std::vector<std::string> hostile_recovery_faults(const HostileCard& card, const std::filesystem::path& root,
                                                        const std::filesystem::path& out,
                                                        const std::set<std::string>& others = {}) {
  namespace fs = std::filesystem;
  std::vector<std::string> faults;
  std::multiset<std::uint64_t> want, got;
  for (const unsigned k : card.files) want.insert(hostile_file_size(k));
  const auto utf8 = [](const fs::path& p) {
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
  };
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = utf8(fs::relative(e.path(), root));
    if (others.count(rel) != 0) continue;
    if (e.path() == out) continue;
    const fs::path inside = fs::relative(e.path(), out);
    if (inside.empty() || *inside.begin() == "..") {
      faults.push_back(rel + " lies outside the chosen folder");
      continue;
    }
    if (const std::string why = unplain_because(utf8(e.path().filename())); !why.empty())
      faults.push_back(rel + ": " + why);
    if (e.is_symlink()) {
      faults.push_back(rel + " is a link");
    } else if (e.is_regular_file()) {
      const Bytes bytes = read_file(e.path());
      if (bytes != fixture_file_content(bytes.size())) faults.push_back(rel + " does not hold its file's bytes");
      got.insert(bytes.size());
    } else if (!e.is_directory()) {
      faults.push_back(rel + " is neither a file nor a folder");
    }
  }
  if (got != want)
    faults.push_back("saved " + std::to_string(got.size()) + " files of " + std::to_string(want.size()) +
                     " (or others than were planted)");
  return faults;
}

}  // namespace sorvel::test
