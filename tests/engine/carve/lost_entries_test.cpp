// Files found by their lost directory entries in the deep scan's pass, on cards made by
// scripts/make-lost-fixtures: quick-formatted FAT12/16/32 and exFAT cards, one formatted
// with another cluster size, one given three new photos after the format, and cards whose
// root's first cluster was zeroed. The Sleuth Kit's orphans (NAME.fls.txt: what `fls`
// lists under $OrphanFiles, with a hash of `icat`'s bytes) are the oracle for FAT; the
// originals the fill wrote (NAME.files.txt) for exFAT, where `fls` finds no orphans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/fsscan/dir_sectors_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
#include "tests/support/test_support.hpp"

namespace {

using sorvel::Bytes;
using sorvel::FoundFile;
using sorvel::RecoveryState;

// What the fixture script writes into each file: its type's header, then the lines
// "PATH NNNNNNNN" counting up, cut at its size.
Bytes original(const std::string& path, std::uint64_t size) {
  std::string ext = path.substr(path.rfind('.') + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string out;
  if (ext == "jpg") out = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  if (ext == "pdf") out = "%PDF-1.4\n";
  char line[32];
  for (unsigned k = 0; out.size() < size; ++k) {
    std::snprintf(line, sizeof line, " %08u\n", k);
    out += path + line;
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

std::uint64_t fnv(const Bytes& b) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t c : b) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Written {
  std::string path;
  std::uint64_t size = 0;
  std::string how;  // kept, deleted (before the format), new (after it)
};

std::vector<Written> written(const std::string& stem) {
  std::ifstream in(sorvel::test::fixture("lost/" + stem + ".files.txt"));
  std::vector<Written> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    Written w;
    std::string size;
    std::getline(f, w.path, '\t');
    std::getline(f, size, '\t');
    std::getline(f, w.how);
    w.size = std::stoull(size);
    out.push_back(w);
  }
  return out;
}

struct Orphan {
  std::string path;  // below $OrphanFiles
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
};

std::vector<Orphan> orphans(const std::string& stem) {
  std::ifstream in(sorvel::test::fixture("lost/" + stem + ".fls.txt"));
  std::vector<Orphan> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    Orphan o;
    std::string size, hash;
    std::getline(f, o.path, '\t');
    std::getline(f, size, '\t');
    std::getline(f, hash);
    o.size = std::stoull(size);
    o.hash = std::stoull(hash, nullptr, 16);
    out.push_back(o);
  }
  return out;
}

struct Scan {
  std::vector<FoundFile> lost;
  std::vector<sorvel::Recovered> carved;
  std::string image;
};

Scan deep_scan(const std::string& stem, sorvel::CarveOptions opts = {}) {
  const auto img = sorvel::test::unpacked_fixture("lost/" + stem + ".img.xz");
  if (!img) return {};
  Scan s;
  s.image = img->string();
  opts.deliver = sorvel::Delivery::defer;
  opts.on_lost = [&](const FoundFile& f) { s.lost.push_back(f); };
  s.carved = sorvel::carve(s.image, "", opts).files;
  return s;
}

Bytes bytes_of(const std::string& image, const FoundFile& f) {
  sorvel::RawDevice dev(image);
  Bytes out;
  for (const sorvel::Extent& e : f.extents) {
    const Bytes b = dev.read(e.offset, static_cast<std::int64_t>(e.length));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct FatCard {
  const char* stem;
  bool same_layout;  // formatted again with the cluster size it had
  // fls puts each file in the folder this does: not so where a folder went on in a
  // cluster without "." (fls lists its files at the top, this in their folder).
  bool same_folders = true;
  friend void PrintTo(const FatCard& c, std::ostream* os) { *os << c.stem; }
};

class TskOrphans : public ::testing::TestWithParam<FatCard> {};

// Every regular file fls lists under $OrphanFiles with a size comes back, lost and
// deleted, of its size, with icat's bytes; under its name, or its long name where fls
// gives the short one (fls takes no long names for orphans); in the folder fls puts it in
// where the layout is the one the entries were written in (in another, the new clusters
// join old folders: the folders fls and this give differ, and are neither right).
TEST_P(TskOrphans, EveryOrphanComesBackWithIcatsBytes) {
  const FatCard card = GetParam();
  const Scan s = deep_scan(card.stem);
  if (s.image.empty()) GTEST_SKIP() << "no xz";
  const auto expected = orphans(card.stem);
  ASSERT_FALSE(expected.empty() && std::string(card.stem) != "fat32-root-zeroed");
  std::set<std::size_t> matched;
  std::size_t icats_bytes = 0;
  for (const Orphan& o : expected) {
    SCOPED_TRACE(o.path);
    std::vector<std::size_t> same;
    for (std::size_t k = 0; k < s.lost.size(); ++k)
      if (s.lost[k].size == o.size && (!card.same_layout || fnv(bytes_of(s.image, s.lost[k])) == o.hash))
        same.push_back(k);
    ASSERT_FALSE(same.empty()) << "not found by size and bytes";
    if (!card.same_layout && fnv(bytes_of(s.image, s.lost[same.front()])) == o.hash) ++icats_bytes;
    const auto it = std::find_if(same.begin(), same.end(), [&](std::size_t k) {
      const std::string tsk = base_name(o.path);
      return s.lost[k].name == tsk || (tsk.find('~') != std::string::npos && !matched.count(k));
    });
    ASSERT_NE(it, same.end()) << "found under another name: " << s.lost[same.front()].name;
    const FoundFile& f = s.lost[*it];
    matched.insert(*it);
    EXPECT_TRUE(f.deleted);
    EXPECT_TRUE(f.lost);
    if (card.same_layout && card.same_folders) {
      const std::string folder = parent_of(o.path);
      EXPECT_EQ(lower(f.folder), lower(folder.empty() ? "Lost files" : "Lost files/" + folder));
    }
  }
  // In another layout both read the same wrong clusters, except where this side passes
  // over clusters that hold the entries it found or another lost file's start.
  if (!card.same_layout) {
    EXPECT_GE(icats_bytes + 3, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, TskOrphans,
                         ::testing::Values(FatCard{"fat12-formatted", true}, FatCard{"fat16-formatted", true},
                                           FatCard{"fat32-formatted", true}, FatCard{"fat32-new-photos", true},
                                           FatCard{"fat16-reformatted-8k", false},
                                           FatCard{"fat32-big-folder", true, false}));

struct Card {
  const char* stem;
  friend void PrintTo(const Card& c, std::ostream* os) { *os << c.stem; }
};

class Originals : public ::testing::TestWithParam<Card> {};

// On a card formatted with its own geometry, or whose root's first cluster was zeroed,
// every file the fill wrote comes back by its entry: name, size, its folder below "Lost
// files" (the root's entries, and so the top folders' names, are gone), a date, and the
// original bytes, those deleted before the format too (nothing wrote over them), under
// the name FAT left them (its first letter gone). Forty photos in one folder of 512-byte
// clusters stay in it: the clusters it grew into, after the photos written before them,
// have no "." and go on the folder whose last cluster was full.
TEST_P(Originals, EveryWrittenFileComesBackWhole) {
  const Card card = GetParam();
  const Scan s = deep_scan(card.stem);
  if (s.image.empty()) GTEST_SKIP() << "no xz";
  const bool fat = std::string(card.stem).rfind("fat", 0) == 0;
  // Those files and nothing else.
  EXPECT_EQ(s.lost.size(), written(card.stem).size());
  for (const Written& w : written(card.stem)) {
    SCOPED_TRACE(w.path);
    // FAT marks a deleted entry in its name's first byte (these names have no long one).
    std::string name = base_name(w.path);
    if (fat && w.how == "deleted") name[0] = '_';
    const auto it = std::find_if(s.lost.begin(), s.lost.end(),
                                 [&](const FoundFile& f) { return f.size == w.size && f.name == name; });
    ASSERT_NE(it, s.lost.end());
    EXPECT_TRUE(it->deleted && it->lost);
    EXPECT_TRUE(it->date.has_value());
    // The top folder's own name stood in the root.
    const std::string folder = parent_of(w.path);
    const auto slash = folder.find('/');
    EXPECT_EQ(it->folder, slash == std::string::npos ? "Lost files" : "Lost files/" + folder.substr(slash + 1));
    EXPECT_EQ(bytes_of(s.image, *it), original(w.path, w.size));
    EXPECT_EQ(it->state, RecoveryState::intact);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, Originals,
                         ::testing::Values(Card{"fat12-formatted"}, Card{"fat16-formatted"}, Card{"fat32-formatted"},
                                           Card{"fat32-root-zeroed"}, Card{"exfat-formatted"},
                                           Card{"exfat-root-zeroed"}, Card{"fat32-big-folder"}));

// A card whose boot sector is gone keeps its backup (FAT32: sector 6; exFAT: the backup
// boot region from sector 12): the lost entries are read with the backup's geometry and
// give the files the whole card gives.
TEST(LostEntries, TheBackupBootSectorGivesTheGeometryWhenTheFirstIsGone) {
  struct Damage {
    const char* stem;
    std::size_t zeroed;  // bytes from the start: the boot sector, or exFAT's boot region
  };
  for (const Damage d : {Damage{"fat32-formatted", 512}, Damage{"exfat-formatted", 12 * 512}}) {
    SCOPED_TRACE(d.stem);
    const Scan whole = deep_scan(d.stem);
    if (whole.image.empty()) GTEST_SKIP() << "no xz";
    ASSERT_FALSE(whole.lost.empty());
    sorvel::test::TempDir dir;
    const std::filesystem::path copy = dir / "card.img";
    std::filesystem::copy_file(whole.image, copy);
    {
      std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(d.zeroed, '\0');
      f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      ASSERT_TRUE(f.good());
    }
    sorvel::CarveOptions opts;
    opts.deliver = sorvel::Delivery::defer;
    std::vector<FoundFile> lost;
    opts.on_lost = [&](const FoundFile& f) { lost.push_back(f); };
    (void)sorvel::carve(copy.string(), "", opts);
    const auto key = [](const FoundFile& f) { return f.folder + "/" + f.name; };
    std::map<std::string, std::vector<sorvel::Extent>> want, got;
    for (const FoundFile& f : whole.lost) want[key(f)] = f.extents;
    for (const FoundFile& f : lost) got[key(f)] = f.extents;
    EXPECT_EQ(got, want);
  }
}

// Formatted again with another cluster size, the entries' cluster numbers are those of
// the old layout: the files are found by name and size, but the offsets the new layout
// gives them hold other bytes.
TEST(LostEntries, AnotherClusterSizePointsTheEntriesElsewhere) {
  for (const char* stem : {"fat16-reformatted-8k", "exfat-reformatted-32k"}) {
    SCOPED_TRACE(stem);
    const Scan s = deep_scan(stem);
    if (s.image.empty()) GTEST_SKIP() << "no xz";
    std::size_t named = 0, whole = 0;
    for (const Written& w : written(stem)) {
      const auto it = std::find_if(s.lost.begin(), s.lost.end(),
                                   [&](const FoundFile& f) { return f.size == w.size && f.name == base_name(w.path); });
      if (it == s.lost.end()) continue;
      ++named;
      if (bytes_of(s.image, *it) == original(w.path, w.size)) ++whole;
    }
    // exFAT's new root, bitmap and up-case table, in 32 KiB clusters, wrote over the first
    // folders (DCIM, 100CANON): the other folders' files are still named.
    EXPECT_GE(named, 8U);
    EXPECT_LE(whole, 1U);
  }
}

// Three photos written after the format: they are the quick scan's, never lost entries;
// the entries of the folders they wrote over are gone, the others come back, and one
// whose first cluster a new photo holds now is said to be overwritten.
TEST(LostEntries, NewPhotosAfterTheFormatAreNotLostEntries) {
  const Scan s = deep_scan("fat32-new-photos");
  if (s.image.empty()) GTEST_SKIP() << "no xz";
  const auto listed = sorvel::quick_scan(s.image);
  std::set<std::uint64_t> live;
  for (const FoundFile& f : listed.files) live.insert(f.offset);
  EXPECT_EQ(listed.files.size(), 3U);
  for (const FoundFile& f : s.lost) {
    EXPECT_FALSE(f.name.rfind("IMG_02", 0) == 0) << f.name;
    if (live.count(f.offset)) {
      EXPECT_EQ(f.state, RecoveryState::overwritten) << f.name;
    }
  }
  for (const Written& w : written("fat32-new-photos")) {
    if (w.how == "new" || w.path.rfind("DCIM/100CANON/", 0) == 0) continue;
    SCOPED_TRACE(w.path);
    std::string name = base_name(w.path);
    if (w.how == "deleted") name[0] = '_';
    const auto it = std::find_if(s.lost.begin(), s.lost.end(),
                                 [&](const FoundFile& f) { return f.name == name && f.size == w.size; });
    ASSERT_NE(it, s.lost.end());
    EXPECT_EQ(bytes_of(s.image, *it), original(w.path, w.size));
  }
}

// A healthy card's folders are the quick scan's: none of their entries comes back as lost,
// whether the carve runs its own quick scan or is told what one listed.
TEST(LostEntries, ListedFoldersAreNotListedAgain) {
  const auto img = sorvel::test::unpacked_fixture("fs/recovery-fat32.img.xz");
  if (!img) GTEST_SKIP() << "no xz";
  sorvel::Listed listed;
  sorvel::QuickScanOptions q;
  q.on_folder = [&](const sorvel::Extent& e) { listed.add_folder(e); };
  const auto scan = sorvel::quick_scan(img->string(), q);
  for (const FoundFile& f : scan.files) listed.add(f);
  ASSERT_FALSE(listed.folders.empty());
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    sorvel::CarveOptions opts;
    if (told) opts.listed = listed;
    std::vector<FoundFile> lost;
    opts.deliver = sorvel::Delivery::defer;
    opts.on_lost = [&](const FoundFile& f) { lost.push_back(f); };
    sorvel::carve(img->string(), "", opts);
    for (const FoundFile& f : lost)
      for (const FoundFile& q2 : scan.files)
        EXPECT_FALSE(f.name == q2.name && f.size == q2.size && f.offset == q2.offset) << f.folder << "/" << f.name;
  }
}

// A carve stopped after its first block hands out the lost entries it passed when told
// what the quick scan listed, and none without: a quick scan of its own would be stopped
// too, and the live folders would pass for lost.
TEST(LostEntries, AStoppedCarveNeedsTheListing) {
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    sorvel::CarveOptions opts;
    int asked = 0;
    opts.cancel = [&] { return ++asked > 1; };
    if (told) {
      const auto img = sorvel::test::unpacked_fixture("lost/fat32-new-photos.img.xz");
      if (!img) GTEST_SKIP() << "no xz";
      sorvel::Listed listed;
      sorvel::QuickScanOptions q;
      q.on_folder = [&](const sorvel::Extent& e) { listed.add_folder(e); };
      q.on_file = [&](const FoundFile& f) { listed.add(f); };
      (void)sorvel::quick_scan(img->string(), q);
      opts.listed = listed;
    }
    const Scan s = deep_scan("fat32-new-photos", opts);
    if (s.image.empty()) GTEST_SKIP() << "no xz";
    ASSERT_GT(asked, 1);
    if (told) {
      EXPECT_EQ(s.lost.size(), 8U);
      for (const FoundFile& f : s.lost) EXPECT_NE(f.name.rfind("IMG_02", 0), 0U) << f.name;
    } else {
      EXPECT_TRUE(s.lost.empty());
    }
  }
}

// The extensions a caller asks for are the only lost files handed out; without on_lost
// nothing is looked for.
TEST(LostEntries, OnlyTheExtensionsAskedFor) {
  sorvel::CarveOptions opts;
  opts.only_exts = {"txt"};
  const Scan s = deep_scan("fat32-formatted", opts);
  if (s.image.empty()) GTEST_SKIP() << "no xz";
  ASSERT_FALSE(s.lost.empty());
  for (const FoundFile& f : s.lost) EXPECT_EQ(f.ext, "txt") << f.name;
}

// Sectors told as directory data, and others that are not.
TEST(DirSectors, TellsDirectoryDataFromOtherBytes) {
  using sorvel::fsscan_detail::dir_sector_kind;
  using sorvel::fsscan_detail::DirSectorKind;
  Bytes zeros(512, 0);
  EXPECT_EQ(dir_sector_kind(zeros.data()), DirSectorKind::none);
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    const Bytes r = sorvel::test::random_bytes(512, seed);
    ASSERT_EQ(dir_sector_kind(r.data()), DirSectorKind::none) << seed;
  }
  const Bytes text = original("Text/readme.txt", 512);
  EXPECT_EQ(dir_sector_kind(text.data()), DirSectorKind::none);
  // A FAT folder's first sector: ".", "..", a file, the end.
  Bytes fat(512, 0);
  auto put = [&](std::size_t at, const char* name, std::uint8_t attr, std::uint16_t cluster) {
    std::copy(name, name + 11, fat.begin() + static_cast<std::ptrdiff_t>(at));
    fat[at + 11] = attr;
    fat[at + 26] = static_cast<std::uint8_t>(cluster);
    fat[at + 24] = 0x21;  // 1980-01-01
  };
  put(0, ".          ", 0x10, 5);
  put(32, "..         ", 0x10, 0);
  put(64, "IMG_0001JPG", 0x20, 6);
  EXPECT_EQ(dir_sector_kind(fat.data()), DirSectorKind::fat);
  fat[64 + 3] = '*';  // no driver writes that
  EXPECT_EQ(dir_sector_kind(fat.data()), DirSectorKind::none);
  fat[64 + 3] = '_';
  fat[192] = 'A';  // an entry after the end mark
  EXPECT_EQ(dir_sector_kind(fat.data()), DirSectorKind::none);
}

}  // namespace
