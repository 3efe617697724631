// The quick scan over volumes and disks made by real tools (scripts/make-fs-fixtures): the
// listing must equal the committed expected listing of each image and, where The Sleuth Kit
// is installed, its own listing of the same image with the differences the quick scan
// intends. The images are kept as .xz and unpacked once per run; Linux only (xz, fls).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/carve/carver.hpp"
#include "engine/catalogue.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
#include "tests/engine/fsscan/listing.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace {

using sorvel::FoundFile;
namespace fs = std::filesystem;

struct Case {
  const char* name;        // fixture stem under tests/fixtures/fs
  const char* fs;          // filesystem name quick_scan must give
  std::uint64_t base;      // byte offset of the boot sector on the medium
  std::uint64_t part_lba;  // the same in disk sectors, as fls -o takes it
  std::uint32_t disk_sector;
  // Holds the fixture script's standard tree (deleted folders, zero-size and fragmented
  // files), which the RealMedia tests rely on; the other images hold a tree of their own.
  bool standard_tree = true;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case kCases[] = {
    {"fat12", "fat", 0, 0, 512},
    {"fat16", "fat", 0, 0, 512},
    {"fat32", "fat", 0, 0, 512},
    {"exfat", "exfat", 0, 0, 512},
    {"exfat_32k", "exfat", 0, 0, 512},
    {"exfat_4k", "exfat", 0, 0, 4096},
    {"mbr_fat16", "fat", 2048 * 512, 2048, 512},
    {"mbr_2part_exfat", "exfat", 8192 * 512, 8192, 512},
    {"mbr_ntfs_exfat", "exfat", 18432 * 512, 18432, 512},
    {"gpt_exfat", "exfat", 2048 * 512, 2048, 512},
    {"gpt4k_fat32", "fat", 256 * 4096, 256, 4096},
};

// Regression images, named after the fault each showed, and 300 folders of two files each
// (fill_folders in the fixture script).
const Case kFault1{"fault1_fat16_cluster_past_end", "fat", 0, 0, 512, false};
const Case kFault2{"fault2_exfat_split_emoji", "exfat", 0, 0, 512, false};
const Case kFolders{"exfat_folders", "exfat", 0, 0, 512, false};
// Thirty files of the extensions people have (scripts/make-fs-fixtures).
const Case kExtensions{"extensions_fat32", "fat", 0, 0, 512, false};

std::vector<Case> every_image() {
  std::vector<Case> all(std::begin(kCases), std::end(kCases));
  all.insert(all.end(), {kFault1, kFault2, kFolders, kExtensions});
  return all;
}

// Fixture files use dashes; test names cannot.
std::string stem(const Case& c) {
  std::string s = c.name;
  for (char& ch : s) {
    if (ch == '_') ch = '-';
  }
  return s;
}

#ifndef _WIN32
bool have_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, or absent when it fails.
std::optional<std::string> run(const std::string& cmd) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
#endif

// The unpacked image of a fixture, made once per test program.
std::optional<fs::path> image(const Case& c) { return sorvel::test::unpacked_fixture("fs/" + stem(c) + ".img.xz"); }

std::string show(const std::optional<std::string>& s) { return s ? *s : "null"; }

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char ch : line) {
    if (ch == '\t') {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<FoundFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}
std::string show(const std::optional<sorvel::FsKind>& fs) { return !fs ? "null" : std::string(sorvel::fs_name(*fs)); }

// The bytes of a file copied through its extents.
std::string bytes_through(const fs::path& img, const std::vector<sorvel::Extent>& extents) {
  std::ifstream in(img, std::ios::binary);
  std::string out;
  for (const auto& e : extents) {
    std::string piece(e.length, '\0');
    in.seekg(static_cast<std::streamoff>(e.offset));
    in.read(piece.data(), static_cast<std::streamsize>(e.length));
    out += piece;
  }
  return out;
}

using Expected = sorvel::test::Listing;
using sorvel::test::line_of;
using sorvel::test::same_listing;

Expected expected_listing(const Case& c) {
  return sorvel::test::read_listing(sorvel::test::fixture("fs/" + stem(c) + ".expected.jsonl"));
}

class RealMedia : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    img_ = image(GetParam());
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
  }
  std::optional<fs::path> img_;
};

TEST_P(RealMedia, FindsTheFilesystemAtItsBase) {
  sorvel::RawDevice dev(img_->string());
  const auto volumes = sorvel::find_volumes(dev);
  const auto at = std::find_if(volumes.begin(), volumes.end(),
                               [](const sorvel::FoundVolume& v) { return v.offset == GetParam().base; });
  ASSERT_NE(at, volumes.end());
  EXPECT_EQ(show(at->fs), GetParam().fs);
  EXPECT_TRUE(at->supported);
}

// Every image, the regression and folder images too, against its oracles: the committed
// listing here, The Sleuth Kit's own below.
class ImageListing : public RealMedia {};

TEST_P(ImageListing, IsTheExpectedOne) {
  const Expected want = expected_listing(GetParam());
  ASSERT_FALSE(want.files.empty());
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string());
  EXPECT_EQ(show(name), GetParam().fs);
  EXPECT_EQ(show(name), show(want.fs));
  EXPECT_TRUE(same_listing(files, want.files));
}

// on_file sees the very records of the result, in order; progress follows each file with
// done = min(offset, end), total = the image's size, found = the count so far.
TEST_P(RealMedia, CallbacksFollowEveryReportedFile) {
  const std::uint64_t end = fs::file_size(*img_);
  std::vector<FoundFile> seen;
  std::vector<std::uint64_t> done, total, found;
  sorvel::QuickScanOptions opts;
  opts.on_file = [&](const FoundFile& f) { seen.push_back(f); };
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t n) {
    done.push_back(d);
    total.push_back(t);
    found.push_back(n);
  };
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string(), opts);
  ASSERT_TRUE(same_listing(seen, files));
  ASSERT_EQ(done.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(done[i], std::min(files[i].offset, end)) << files[i].name;
    EXPECT_EQ(total[i], end);
    EXPECT_EQ(found[i], i + 1);
  }
}

// The filter keeps the reporting order of the full listing and compares whole,
// Unicode-lowered extensions ("ΚΕΙΜΕΝΟΣ" → "κειμενος", with the final sigma).
TEST_P(RealMedia, TypeFilterKeepsOnlyThoseExtensions) {
  const Expected want = expected_listing(GetParam());
  for (const std::set<std::string>& exts :
       {std::set<std::string>{"jpg"}, std::set<std::string>{"jpeg", "png"}, std::set<std::string>{"κειμενος"},
        std::set<std::string>{"nothing-has-this"}}) {
    std::vector<FoundFile> subset;
    for (const auto& f : want.files) {
      if (exts.count(f.ext) != 0) subset.push_back(f);
    }
    if (exts.count("nothing-has-this") == 0) {
      EXPECT_FALSE(subset.empty()) << "the fixture should hold such files";
    }
    sorvel::QuickScanOptions opts;
    opts.only_exts = exts;
    int progress_calls = 0;
    opts.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t) { ++progress_calls; };
    const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string(), opts);
    // With nothing left to list, the name is the first listed volume's.
    if (!subset.empty()) {
      EXPECT_EQ(show(name), show(want.fs)) << "a filter leaves the filesystem name alone";
    }
    EXPECT_TRUE(same_listing(files, subset));
    EXPECT_EQ(progress_calls, static_cast<int>(subset.size())) << "dropped files report no progress";
  }
}

// A cancel that turns true after the root was read: no further folder is read, every root
// file is still reported, and the result says it was cancelled.
TEST_P(RealMedia, CancelAfterTheRootReadsNoFurtherFolder) {
  const Expected want = expected_listing(GetParam());
  // Counted from the first file on: an empty volume in front asks too.
  int calls = 0;
  bool any = false;
  sorvel::QuickScanOptions opts;
  opts.on_file = [&](const FoundFile&) { any = true; };
  opts.cancel = [&] { return ++calls > 1 && any; };
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string(), opts);
  std::vector<FoundFile> root;
  for (const auto& f : want.files) {
    if (f.folder.empty()) root.push_back(f);
  }
  EXPECT_TRUE(same_listing(files, root));
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(cancelled);
}

// A digest of the whole file, read in pieces (the largest image is 300 MB); std::hash runs
// from the optimised standard library even in a debug build.
std::uint64_t digest(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::uint64_t h = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::string_view piece(buf.data(), static_cast<std::size_t>(in.gcount()));
    h = h * 1099511628211ULL ^ std::hash<std::string_view>{}(piece);
  }
  return h;
}

TEST_P(RealMedia, LeavesTheImageUnchanged) {
  const auto before = digest(*img_);
  const auto when = fs::last_write_time(*img_);
  (void)sorvel::quick_scan(img_->string());
  EXPECT_EQ(fs::last_write_time(*img_), when);
  EXPECT_EQ(digest(*img_), before);
}

// ---- Damaged media: the real images with the harm a failing card does ---------------------

enum class Harm { kTruncate, kScrambleFat, kZeroBootSector, kZeroGptHeader };

struct DamageCase {
  const char* name;
  const char* fixture;  // a name of kCases
  Harm harm;
  const char* left = "null";  // the filesystem found once the harm is done (boot sector harms)
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

const Case& case_named(const std::string& name) {
  for (const auto& c : kCases) {
    if (name == c.name) return c;
  }
  throw std::logic_error("no fixture " + name);
}

std::uint32_t le(const sorvel::Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

void overwrite(const fs::path& p, std::uint64_t at, const sorvel::Bytes& bytes) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same file, or the same file whose entry set the damage cut short: an exFAT set whose
// last name entries fell into a lost cluster keeps the start of its name.
bool same_or_cut(const FoundFile& g, const FoundFile& w) {
  if (g == w) return true;
  return g.offset == w.offset && g.size == w.size && g.deleted == w.deleted && g.date == w.date && !g.name.empty() &&
         w.name.rfind(g.name, 0) == 0;
}

// Is `got` the listing `want` with some files left out, order kept?
bool is_subsequence(const std::vector<FoundFile>& got, const std::vector<FoundFile>& want) {
  std::size_t j = 0;
  for (const auto& g : got) {
    while (j < want.size() && !same_or_cut(g, want[j])) ++j;
    if (j == want.size()) return false;
    ++j;
  }
  return true;
}

class DamagedMedia : public ::testing::TestWithParam<DamageCase> {};

// A damaged medium never crashes or hangs the scan: what the damage leaves readable is listed
// as before, what it destroys is missing, and nothing is made up where the tables still hold.
TEST_P(DamagedMedia, ListsWhatSurvives) {
  const DamageCase& d = GetParam();
  const Case& c = case_named(d.fixture);
  const auto img = image(c);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Expected want = expected_listing(c);
  sorvel::test::TempDir dir;
  const fs::path copy = dir / "damaged.img";
  fs::copy_file(*img, copy);
  const auto boot = [&] {
    std::ifstream in(copy, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(c.base));
    sorvel::Bytes b(512);
    in.read(reinterpret_cast<char*>(b.data()), 512);
    return b;
  }();

  switch (d.harm) {
    case Harm::kTruncate: {
      // The card ends in the middle of the folder that spans several clusters.
      std::uint64_t cut = 0;
      for (const auto& f : want.files) {
        if (f.name == "long file name number 45.dat") cut = f.offset;
      }
      ASSERT_GT(cut, 0U);
      fs::resize_file(copy, cut);
      const auto [name, files, cancelled, volumes] = sorvel::quick_scan(copy.string());
      EXPECT_EQ(show(name), c.fs);
      EXPECT_TRUE(is_subsequence(files, want.files));
      EXPECT_LT(files.size(), want.files.size());
      EXPECT_GT(files.size(), 20U) << "the folders before the cut are still listed";
      return;
    }
    case Harm::kScrambleFat: {
      std::uint64_t fat_at = 0, fat_len = 0;
      if (std::string(c.fs) == "exfat") {
        const std::uint32_t bps = 1U << boot[108];
        fat_at = c.base + static_cast<std::uint64_t>(le(boot, 80, 4)) * bps;
        fat_len = static_cast<std::uint64_t>(le(boot, 84, 4)) * bps;
      } else {
        const std::uint32_t bps = le(boot, 11, 2);
        const std::uint32_t fatsz = le(boot, 22, 2) != 0 ? le(boot, 22, 2) : le(boot, 36, 4);
        fat_at = c.base + static_cast<std::uint64_t>(le(boot, 14, 2)) * bps;
        fat_len = static_cast<std::uint64_t>(fatsz) * bps;
      }
      ASSERT_GT(fat_len, 0U);
      overwrite(copy, fat_at, sorvel::test::random_bytes(fat_len, 42));
      const auto [name, files, cancelled, volumes] = sorvel::quick_scan(copy.string());
      EXPECT_EQ(show(name), c.fs);
      // The first cluster of the root (or the fixed root) is found without the FAT.
      ASSERT_FALSE(files.empty());
      // Its runs and state follow whatever the scrambled table says now.
      FoundFile first = files[0], listed = want.files[0];
      first.extents.clear();
      listed.extents.clear();
      first.state = listed.state;
      EXPECT_EQ(line_of(first), line_of(listed));
      return;
    }
    case Harm::kZeroBootSector:
      overwrite(copy, c.base, sorvel::Bytes(512, 0));
      break;
    case Harm::kZeroGptHeader:
      overwrite(copy, c.disk_sector, sorvel::Bytes(c.disk_sector, 0));
      break;
  }
  // Nothing recognisable is left (or only an empty volume in front): no file, so a session
  // goes on to the deep scan.
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(copy.string());
  EXPECT_EQ(show(name), d.left);
  EXPECT_TRUE(files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Harms, DamagedMedia,
    ::testing::Values(DamageCase{"fat12_truncated", "fat12", Harm::kTruncate},
                      DamageCase{"fat32_truncated", "fat32", Harm::kTruncate},
                      DamageCase{"exfat_truncated", "exfat", Harm::kTruncate},
                      DamageCase{"gpt4k_fat32_truncated", "gpt4k_fat32", Harm::kTruncate},
                      DamageCase{"fat12_scrambled_fat", "fat12", Harm::kScrambleFat},
                      DamageCase{"fat16_scrambled_fat", "fat16", Harm::kScrambleFat},
                      DamageCase{"fat32_scrambled_fat", "fat32", Harm::kScrambleFat},
                      DamageCase{"exfat_scrambled_fat", "exfat", Harm::kScrambleFat},
                      DamageCase{"exfat_4k_scrambled_fat", "exfat_4k", Harm::kScrambleFat},
                      DamageCase{"mbr_fat16_zeroed_boot_sector", "mbr_fat16", Harm::kZeroBootSector},
                      DamageCase{"gpt_exfat_zeroed_boot_sector", "gpt_exfat", Harm::kZeroBootSector},
                      // The empty NTFS partition left in front is what is found, and not as FAT.
                      DamageCase{"mbr_ntfs_exfat_zeroed_exfat_boot_sector", "mbr_ntfs_exfat", Harm::kZeroBootSector,
                                 "ntfs"},
                      DamageCase{"gpt_exfat_zeroed_gpt_header", "gpt_exfat", Harm::kZeroGptHeader},
                      DamageCase{"gpt4k_fat32_zeroed_gpt_header", "gpt4k_fat32", Harm::kZeroGptHeader}),
    [](const auto& i) { return std::string(i.param.name); });

// Where the folder entries of "Many files in one folder/long file name number 45.dat"
// lie: the exFAT name entry holds "number 45.dat" whole; a FAT long-name entry holds
// "ber 45" in its middle field, then the zero cluster word, then ".d".
std::optional<std::uint64_t> entry_of_file_45(const sorvel::Bytes& img, bool exfat) {
  const auto units = [](std::string_view ascii) {
    std::string out;
    for (const char ch : ascii) out += std::string{ch, '\0'};
    return out;
  };
  const std::string pattern = exfat ? units("number 45.dat") : units("ber 45") + std::string(2, '\0') + units(".d");
  const std::string_view hay(reinterpret_cast<const char*>(img.data()), img.size());
  const std::size_t at = hay.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

class BadSectorInAFolder : public ::testing::TestWithParam<Case> {};

// One sector of a folder of 90 files cannot be read. Its zeros are lost entries, not the
// folder's end: the files whose entries lay there are missing (or keep only the part of
// their long name outside it), and every file after it is still listed, as is everything
// else of the volume. The sector is counted once.
TEST_P(BadSectorInAFolder, KeepsTheFilesAfterIt) {
  const Case& c = GetParam();
  const auto img = image(c);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const sorvel::Bytes bytes = sorvel::test::read_file(*img);
  const auto at = entry_of_file_45(bytes, std::string(c.fs) == "exfat");
  ASSERT_TRUE(at) << "the entry of file 45 is not in the image";
  const std::uint64_t bad = *at / 512;
  sorvel::RawDevice dev("card", std::make_unique<sorvel::test::MemoryMedium>(bytes, nullptr, std::set{bad}), 512);
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(dev);
  EXPECT_EQ(show(name), c.fs);
  const Expected want = expected_listing(c);
  EXPECT_TRUE(is_subsequence(files, want.files)) << "nothing made up";
  EXPECT_LT(files.size(), want.files.size());
  EXPECT_GE(files.size() + 16, want.files.size()) << "at most the 16 entries of one sector are lost";
  const auto listed = [&](const std::string& n) {
    return std::any_of(files.begin(), files.end(), [&](const FoundFile& f) { return f.name == n; });
  };
  EXPECT_FALSE(listed("long file name number 45.dat"));
  for (const char* after : {"long file name number 60.dat", "long file name number 90.dat", "video.mp4"})
    EXPECT_TRUE(listed(after)) << after << " comes after the bad sector";
  EXPECT_EQ(dev.unreadable_sectors(), 1u);
  EXPECT_GE(dev.bad_sectors(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BadSectorInAFolder,
                         ::testing::Values(case_named("fat12"), case_named("fat16"), case_named("fat32"),
                                           case_named("exfat"), case_named("exfat_32k")),
                         [](const auto& i) { return std::string(i.param.name); });

#ifndef _WIN32
// The Sleuth Kit's view of one image, with the rules of the quick scan applied to it.
struct TskFile {
  std::string path;  // as fls -p prints it, deleted folders' names included
  bool deleted = false;
  std::uint64_t size = 0;
  std::optional<std::string> date;
  std::string inode;
  std::vector<std::uint64_t> sectors;  // istat's, in file order
  bool first_in_use = false;           // blkstat's word on its first sector
};

struct TskListing {
  std::vector<TskFile> files;                  // what the quick scan must list, in order
  std::vector<std::string> unentered_folders;  // deleted folders whose first cluster is in use again
  std::uint64_t sector_size = 0;
  int below_deleted = 0;  // files listed below deleted folders
  int zero_size = 0;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

std::string tsk_where(const Case& c) {
  return " -b " + std::to_string(c.disk_sector) + " -o " + std::to_string(c.part_lba) + " ";
}

// The output of `tool` for each argument, from one shell, split at the markers.
std::optional<std::vector<std::string>> each(const std::string& tool, const std::vector<std::string>& args) {
  if (args.empty()) return std::vector<std::string>{};
  std::string script;
  for (const auto& a : args) script += "echo '@@'; " + tool + " " + a + " 2>/dev/null; ";
  const auto all = run("{ " + script + "}");
  if (!all) return std::nullopt;
  std::vector<std::string> out;
  std::istringstream in(*all);
  for (std::string line; std::getline(in, line);) {
    if (line == "@@") {
      out.emplace_back();
    } else if (!out.empty()) {
      out.back() += line + "\n";
    }
  }
  if (out.size() != args.size()) return std::nullopt;
  return out;
}

std::vector<std::uint64_t> sectors_of(const std::string& istat) {
  std::vector<std::uint64_t> out;
  bool on = false;
  std::istringstream in(istat);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Sectors:", 0) == 0) {
      on = true;
      continue;
    }
    if (!on) continue;
    std::istringstream nums(line);
    std::uint64_t n = 0;
    bool any = false;
    while (nums >> n) {
      any = true;
      if (n != 0) out.push_back(n);  // TSK pads the last cluster's line with zeros
    }
    if (!any) break;
  }
  return out;
}

std::string dirname_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::optional<TskListing> tsk_listing(const fs::path& img, const Case& c) {
  const std::string where = tsk_where(c);
  const auto fls = run("fls" + where + "-r -p -l -z UTC " + quoted(img) + " 2>/dev/null");
  const auto fsstat = run("fsstat" + where + quoted(img) + " 2>/dev/null");
  if (!fls || !fsstat) return std::nullopt;
  TskListing out;
  std::istringstream ss(*fsstat);
  for (std::string line; std::getline(ss, line);) {
    if (line.rfind("Sector Size: ", 0) == 0 && out.sector_size == 0) out.sector_size = std::stoull(line.substr(13));
  }
  struct Row {
    bool dir;
    TskFile f;
  };
  std::vector<Row> rows;
  std::istringstream ls(*fls);
  for (std::string line; std::getline(ls, line);) {
    // "r/r * 390:\tpath\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
    const auto cols = split(line, '\t');
    if (cols.size() < 7) continue;
    const std::string& head = cols[0];
    const std::string& path = cols[1];
    const std::string leaf = path.substr(path.rfind('/') + 1);
    if (path.rfind("$OrphanFiles", 0) == 0 || leaf.rfind('$', 0) == 0) continue;
    const bool dir = head.rfind("d/d", 0) == 0;
    if (!dir && (head.rfind("r/r", 0) != 0 || path.find("(Volume Label Entry)") != std::string::npos)) continue;
    TskFile f;
    f.path = path;
    f.deleted = head.find(" * ") != std::string::npos;
    f.size = std::stoull(cols[6]);
    if (cols[2].rfind("0000-00-00", 0) != 0) f.date = cols[2].substr(0, 16);
    const auto colon = head.find(':');
    const auto space = head.find_last_of(' ', colon);
    f.inode = head.substr(space + 1, colon - space - 1);
    rows.push_back({dir, f});
  }
  std::vector<std::string> istat_args;
  for (const auto& r : rows) istat_args.push_back(where + quoted(img) + " " + r.f.inode);
  const auto istats = each("istat", istat_args);
  if (!istats) return std::nullopt;
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k].f.sectors = sectors_of((*istats)[k]);
  // Allocation of each deleted entry's first sector, asked of blkstat in one go.
  std::vector<std::string> blk_args;
  std::vector<std::size_t> blk_rows;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (!rows[k].f.sectors.empty()) {
      blk_args.push_back(where + quoted(img) + " " + std::to_string(rows[k].f.sectors[0]));
      blk_rows.push_back(k);
    }
  }
  const auto blks = each("blkstat", blk_args);
  if (!blks) return std::nullopt;
  std::map<std::size_t, bool> in_use;
  for (std::size_t k = 0; k < blk_rows.size(); ++k)
    in_use[blk_rows[k]] = (*blks)[k].find("Not Allocated") == std::string::npos;
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k].f.first_in_use = in_use[k];

  // Folder path -> (entered, counts as deleted); the root is entered.
  std::map<std::string, std::pair<bool, bool>> folders{{"", {true, false}}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    TskFile f = rows[k].f;
    const auto parent = folders.count(dirname_of(f.path)) ? folders[dirname_of(f.path)] : std::pair{false, false};
    if (rows[k].dir) {
      const bool gone = f.deleted || parent.second;
      const bool reused = gone && (f.sectors.empty() || in_use[k]);
      if (parent.first && reused) out.unentered_folders.push_back(f.path);
      folders[f.path] = {parent.first && !f.sectors.empty() && !reused, gone};
      continue;
    }
    if (!parent.first) continue;
    if (f.size == 0) {
      ++out.zero_size;
      continue;
    }
    if (parent.second) ++out.below_deleted;
    f.deleted = f.deleted || parent.second;
    out.files.push_back(f);
  }
  // The quick scan reports a volume's deleted files once its folders are all read.
  std::stable_partition(out.files.begin(), out.files.end(), [](const TskFile& f) { return !f.deleted; });
  return out;
}

// The runs of `size` bytes over the sectors, adjacent ones merged.
std::vector<sorvel::Extent> runs_of(const std::vector<std::uint64_t>& sectors, std::uint64_t sector_size,
                                    std::uint64_t base, std::uint64_t size) {
  std::vector<sorvel::Extent> runs;
  std::uint64_t left = size;
  for (const std::uint64_t s : sectors) {
    if (left == 0) break;
    const std::uint64_t at = base + s * sector_size, n = std::min(sector_size, left);
    if (!runs.empty() && runs.back().offset + runs.back().length == at) {
      runs.back().length += n;
    } else {
      runs.push_back({at, n});
    }
    left -= n;
  }
  return runs;
}

// Our listing against TSK's. Where the two differ by design, the difference is written here:
//  - folders, volume labels and TSK's metadata files ($MBR, $FAT1, $ALLOC_BITMAP, ...) are
//    not files to recover, and zero-size files have nothing to recover;
//  - a deleted folder is entered only while its first cluster is unallocated: one in use
//    again holds another file's bytes, which TSK reads as entries all the same;
//  - everything below a deleted folder counts as deleted;
//  - a volume's deleted files come after its live ones, once its folders are all read;
//  - a deleted file's clusters are checked against the originals (recovery_cards_test).
// Everything else (names as TSK shows them, folders, sizes, deleted flags, offsets, a live
// file's runs, dates, order) must match, and the bytes of every live file read through our
// extents must equal icat's.
void expect_agreement_with_tsk(const Case& c, const fs::path& img, bool standard_tree) {
  const auto tsk = tsk_listing(img, c);
  ASSERT_TRUE(tsk.has_value()) << "The Sleuth Kit could not read " << stem(c);
  ASSERT_GT(tsk->sector_size, 0U);
  if (standard_tree) {
    // The standard tree holds each kind, so the rules above are exercised on every image.
    EXPECT_GT(tsk->below_deleted, 0);
    EXPECT_GT(tsk->zero_size, 0);
  }

  std::vector<FoundFile> want;
  for (const auto& f : tsk->files) {
    ASSERT_FALSE(f.sectors.empty()) << "istat gave no sectors for " << f.path;
    FoundFile e;
    e.name = f.path.substr(f.path.rfind('/') + 1);
    e.folder = dirname_of(f.path);
    e.offset = c.base + f.sectors[0] * tsk->sector_size;
    e.size = f.size;
    e.deleted = f.deleted;
    e.date = f.date;
    if (!f.deleted) e.extents = runs_of(f.sectors, tsk->sector_size, c.base, f.size);
    // A deleted file whose first cluster another file holds now is overwritten; the states
    // of the others are checked against the committed listing.
    if (f.deleted && f.first_in_use) e.state = sorvel::RecoveryState::overwritten;
    want.push_back(e);
  }

  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img.string());
  // The volume TSK was pointed at, and our files of it.
  const auto at = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v.offset == c.base; });
  ASSERT_NE(at, volumes.end()) << "no volume at byte " << c.base;
  const auto index = static_cast<std::uint32_t>(at - volumes.begin());
  EXPECT_EQ(at->fs ? std::string(sorvel::fs_name(*at->fs)) : "null", c.fs);
  for (auto& f : want) f.volume = index;
  std::vector<FoundFile> ours, of_volume;
  for (const auto& f : files) {
    if (f.volume != index) continue;
    of_volume.push_back(f);
    ours.push_back(f);
    ours.back().ext.clear();  // TSK has no extension; ListsTheExpectedFiles checks it
    if (f.deleted) {
      ours.back().extents.clear();
      if (f.state != sorvel::RecoveryState::overwritten) ours.back().state = sorvel::RecoveryState::intact;
    }
  }
  ASSERT_TRUE(same_listing(ours, want));
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (want[k].deleted) continue;
    EXPECT_EQ(ours[k].extents, want[k].extents) << want[k].name;
    const auto icat = run("icat" + tsk_where(c) + quoted(img) + " " + tsk->files[k].inode);
    ASSERT_TRUE(icat.has_value()) << want[k].name;
    EXPECT_TRUE(bytes_through(img, of_volume[k].extents) == *icat)
        << "bytes of " << want[k].name << " differ from icat's";
  }
}

bool have_tsk() { return have_tool("fls") && have_tool("istat") && have_tool("fsstat") && have_tool("blkstat"); }

TEST_P(ImageListing, AgreesWithTheSleuthKit) {
  if (!have_tsk()) GTEST_SKIP() << "needs The Sleuth Kit (fls, istat, fsstat, blkstat, icat)";
  expect_agreement_with_tsk(GetParam(), *img_, GetParam().standard_tree);
}
#endif

INSTANTIATE_TEST_SUITE_P(Fixtures, RealMedia, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Fixtures, ImageListing, ::testing::ValuesIn(every_image()),
                         [](const auto& i) { return std::string(i.param.name); });

// The deleted folders of a fixture, as The Sleuth Kit's committed listing names them.
std::vector<std::string> deleted_folders(const Case& c) {
  std::vector<std::string> out;
  std::ifstream in(sorvel::test::fixture("fs/" + stem(c) + ".tsk.txt"));
  for (std::string line; std::getline(in, line);) {
    const auto cols = split_tabs(line);
    if (cols.size() >= 2 && cols[0].rfind("d/d * ", 0) == 0) out.push_back(cols[1]);
  }
  return out;
}

bool below(const std::string& folder, const std::string& dir) {
  return folder == dir || folder.rfind(dir + "/", 0) == 0;
}

// Deleted folders are entered and their files come out deleted; with the option off the
// listing is the same but for those files, as before this was done.
TEST_P(RealMedia, DeletedFoldersAreEnteredUnlessSwitchedOff) {
  const Expected want = expected_listing(GetParam());
  const auto gone = deleted_folders(GetParam());
  ASSERT_FALSE(gone.empty());
  std::vector<FoundFile> outside;
  int inside = 0;
  for (const auto& f : want.files) {
    const bool in_gone =
        std::any_of(gone.begin(), gone.end(), [&](const std::string& d) { return below(f.folder, d); });
    if (in_gone) {
      ++inside;
      EXPECT_TRUE(f.deleted) << f.name;
    } else {
      outside.push_back(f);
    }
  }
  EXPECT_GE(inside, 3) << "the deleted folder tree holds files";
  sorvel::QuickScanOptions opts;
  opts.enter_deleted_folders = false;
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string(), opts);
  EXPECT_TRUE(same_listing(files, outside));
}

// Large files written into the holes that deleted small ones left come out in several
// runs, and a folder written before its files (one NoFatChain run on exFAT) lists whole.
TEST_P(RealMedia, FragmentedFilesAndContiguousFolders) {
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img_->string());
  int fragmented = 0, contiguous_folder = 0;
  for (const auto& f : files) {
    if (f.folder == "Fragmented" && f.name.rfind("whole ", 0) == 0) {
      std::uint64_t total = 0;
      for (const auto& e : f.extents) total += e.length;
      EXPECT_EQ(total, f.size) << f.name;
      EXPECT_EQ(f.extents.front().offset, f.offset) << f.name;
      fragmented += f.extents.size() >= 2 ? 1 : 0;
      // Copied through its runs, the file is whole: the script's content, line after line.
      sorvel::test::TempDir out;
      sorvel::extract_region(img_->string(), f.extents, (out / "copy.bin").string());
      const sorvel::Bytes copy = sorvel::test::read_file(out / "copy.bin");
      std::string want;
      while (want.size() < f.size) want += "sorvel fixture content\n";
      want.resize(f.size);
      EXPECT_TRUE(std::string(copy.begin(), copy.end()) == want) << f.name << " copied through its extents";
      EXPECT_TRUE(bytes_through(*img_, f.extents) == want) << f.name;
    }
    if (f.folder == "Contiguous folder") ++contiguous_folder;
  }
  EXPECT_GE(fragmented, 1) << "the first large file fills the holes";
  EXPECT_EQ(contiguous_folder, 60);
}

// ---- Regression images, named after the fault each showed ----------------------------------
// (Their whole listings are checked with every image's above.)

// A FAT16 file whose first cluster is 0xFFF0 was listed at byte 134,232,064 of a 16 MiB
// image; it lies past the volume and is not listed (fls drops it too).
TEST(RegressionImages, Fault1FirstClusterPastTheEndIsNotListed) {
  const auto img = image(kFault1);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img->string());
  EXPECT_EQ(names_of(files), std::vector<std::string>{"B.TXT"});
  for (const auto& f : files) EXPECT_LT(f.offset, fs::file_size(*img));
}

// A surrogate pair split across two exFAT name entries was dropped from the name.
TEST(RegressionImages, Fault2EmojiAcrossNameEntriesStayWhole) {
  const auto img = image(kFault2);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img->string());
  const auto names = names_of(files);
  EXPECT_EQ(names.front(), "0040 😀 Ελλάδα budget ğüşıöç 😀.mp4");
  for (int k = 0; k <= 32; ++k) {
    const std::string want = std::string(static_cast<std::size_t>(k), 'x') + "😀 " + std::to_string(k) + ".txt";
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  EXPECT_EQ(files.back().folder, "😀 folder 🙂");
  EXPECT_EQ(files.back().name, "inside 😀😀😀😀😀😀😀😀.txt");
}

// cancel is asked once per folder about to be read (the root first): turning true at its
// (k + 2)-th call leaves exactly the files of the first k folders, which the walk had read.
TEST(RealMediaFolders, CancelStopsAtTheNextFolder) {
  const auto img = image(kFolders);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Expected want = expected_listing(kFolders);
  ASSERT_EQ(want.files.size(), 600U) << "300 folders of two files each";
  for (const std::size_t k : {0U, 1U, 10U, 299U}) {
    std::size_t calls = 0;
    sorvel::QuickScanOptions opts;
    opts.cancel = [&] { return ++calls >= k + 2; };
    const auto [name, files, cancelled, volumes] = sorvel::quick_scan(img->string(), opts);
    EXPECT_EQ(show(name), "exfat");
    const std::vector<FoundFile> head(want.files.begin(), want.files.begin() + static_cast<std::ptrdiff_t>(2 * k));
    EXPECT_TRUE(same_listing(files, head)) << "k = " << k;
    EXPECT_EQ(calls, 300U + 1U) << "asked once per folder, also after it turned true";
    EXPECT_TRUE(cancelled) << "k = " << k;
  }
}

}  // namespace

namespace {

// ---- Disks of several volumes ----------------------------------------------------------------

struct MultiCase {
  const char* name;           // fixture stem, with underscores
  std::vector<Case> volumes;  // each volume compared with The Sleuth Kit, as it is pointed at it
  std::size_t listed = 0;     // volumes whose files are listed, when more than those
  friend void PrintTo(const MultiCase& c, std::ostream* os) { *os << c.name; }
};

const MultiCase kMulti[] = {
    {"mbr_fat32_exfat",
     {{"mbr_fat32_exfat", "fat", 2048 * 512, 2048, 512}, {"mbr_fat32_exfat", "exfat", 71680 * 512, 71680, 512}}},
    {"gpt_efi_exfat",
     {{"gpt_efi_exfat", "fat", 2048 * 512, 2048, 512}, {"gpt_efi_exfat", "exfat", 71680 * 512, 71680, 512}}},
    {"mbr_logical_fat16",
     {{"mbr_logical_fat16", "fat", 2048 * 512, 2048, 512}, {"mbr_logical_fat16", "fat", 73728 * 512, 73728, 512}}},
    // The empty NTFS volume in front is listed too; fls would list its system files.
    {"mbr_ntfs_fat32", {{"mbr_ntfs_fat32", "fat", 18432 * 512, 18432, 512}}, 2},
};

class MultiVolumeMedia : public ::testing::TestWithParam<MultiCase> {
 protected:
  void SetUp() override {
    img_ = image(GetParam().volumes.front());
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
  }
  std::optional<fs::path> img_;
};

// Every volume is named, each listed one's files are listed, each naming its volume.
TEST_P(MultiVolumeMedia, ListsEveryVolume) {
  const Expected want = expected_listing(GetParam().volumes.front());
  const sorvel::QuickScanResult r = sorvel::quick_scan(img_->string());
  EXPECT_TRUE(same_listing(r.files, want.files));
  ASSERT_EQ(r.volumes.size(), want.volumes.size());
  for (std::size_t i = 0; i < r.volumes.size(); ++i) {
    const auto& v = r.volumes[i];
    const auto& w = want.volumes[i];
    EXPECT_EQ(v.partition, w["partition"].get<std::uint32_t>()) << "volume " << i;
    EXPECT_EQ(v.offset, w["offset"].get<std::uint64_t>()) << "volume " << i;
    EXPECT_EQ(v.size, w["size"].get<std::uint64_t>()) << "volume " << i;
    EXPECT_EQ(v.fs ? sorvel::fs_name(*v.fs) : "null", w["fs"].is_null() ? "null" : w["fs"].get<std::string>());
    EXPECT_EQ(v.label, w["label"].get<std::string>()) << "volume " << i;
    EXPECT_EQ(v.supported, w["supported"].get<bool>()) << "volume " << i;
    EXPECT_EQ(v.files, w["count"].get<std::uint64_t>()) << "volume " << i;
  }
  std::size_t listed = 0;
  for (const auto& v : r.volumes) listed += v.supported ? 1 : 0;
  EXPECT_EQ(listed, GetParam().listed != 0 ? GetParam().listed : GetParam().volumes.size());
}

#ifndef _WIN32
// mmls names the same partitions, and fls, istat and icat agree with each volume's listing.
TEST_P(MultiVolumeMedia, EveryVolumeAgreesWithTheSleuthKit) {
  if (!have_tsk() || !have_tool("mmls")) GTEST_SKIP() << "needs The Sleuth Kit (mmls, fls, istat, fsstat, icat)";
  const auto mmls = run("mmls " + quoted(*img_) + " 2>/dev/null");
  ASSERT_TRUE(mmls.has_value());
  std::vector<std::uint64_t> starts;
  std::istringstream rows(*mmls);
  for (std::string row; std::getline(rows, row);) {
    // "002:  000:000   0000002048   0000071679   0000069632   Win95 FAT32 (0x0c)"
    std::istringstream cols(row);
    std::string index, slot;
    std::uint64_t start = 0;
    if (!(cols >> index >> slot >> start) || index.back() != ':' || slot == "Meta" || slot == "-------") continue;
    starts.push_back(start * 512);
  }
  const sorvel::QuickScanResult r = sorvel::quick_scan(img_->string());
  std::vector<std::uint64_t> ours;
  for (const auto& v : r.volumes) ours.push_back(v.offset);
  EXPECT_EQ(ours, starts);
  for (const Case& c : GetParam().volumes) expect_agreement_with_tsk(c, *img_, false);
}
#endif

INSTANTIATE_TEST_SUITE_P(Fixtures, MultiVolumeMedia, ::testing::ValuesIn(kMulti),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A card of thirty extensions people's files have: each is in its category, and with every
// category ticked, as with none, every file is listed.
TEST(ExtensionsCard, EveryCategoryTickedListsEveryFile) {
  const auto img = image(kExtensions);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto files = sorvel::quick_scan(img->string()).files;
  ASSERT_EQ(files.size(), 30u);
  std::set<std::string> exts, every;
  for (const auto& c : sorvel::CATEGORIES()) {
    if (!c.exts.empty()) every.insert(c.name);
    // What a dialog of every category ticked asks the scan for.
    exts.insert(c.exts.begin(), c.exts.end());
  }
  for (const auto& f : files) {
    EXPECT_EQ(sorvel::CAT_OF().count(f.ext), 1u) << f.name << " has a category of its own";
    EXPECT_TRUE(sorvel::ticked_categories_take(every, f.ext)) << f.name;
  }
  sorvel::QuickScanOptions opts;
  opts.only_exts = exts;
  EXPECT_EQ(sorvel::quick_scan(img->string(), opts).files.size(), 30u);
}

}  // namespace
