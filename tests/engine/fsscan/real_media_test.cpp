// The quick scan over volumes and disks made by real tools (scripts/make-fs-fixtures): the
// listing must equal the committed expected listing of each image and, where The Sleuth Kit
// is installed, its own listing of the same image with the differences the quick scan
// intends. The images are kept as .xz and unpacked once per run; Linux only (xz, fls).

#include <gtest/gtest.h>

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

#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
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

std::string line_of(const FoundFile& f) {
  std::ostringstream os;
  os << f.name << " | ext=" << f.ext << " | off=" << f.offset << " | size=" << f.size << " | "
     << (f.deleted ? "deleted" : "live") << " | " << show(f.date);
  return os.str();
}

// Equal listings, or the lines that differ (a whole listing is too long to read in a failure).
::testing::AssertionResult same_listing(const std::vector<FoundFile>& got, const std::vector<FoundFile>& want) {
  std::ostringstream diff;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(got.size(), want.size()) && shown < 12; ++i) {
    const std::string g = i < got.size() ? line_of(got[i]) : "(none)";
    const std::string w = i < want.size() ? line_of(want[i]) : "(none)";
    if (g != w) {
      diff << "\n  #" << i << " got:  " << g << "\n  #" << i << " want: " << w;
      ++shown;
    }
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.size() << " files, want " << want.size() << diff.str();
}

struct Expected {
  std::optional<std::string> fs;
  std::vector<FoundFile> files;
};

Expected expected_listing(const Case& c) {
  Expected e;
  std::ifstream in(sorvel::test::fixture("fs/" + stem(c) + ".expected.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    if (j.contains("count")) {
      if (!j["fs"].is_null()) e.fs = j["fs"].get<std::string>();
      EXPECT_EQ(j["count"].get<std::size_t>(), e.files.size()) << "count line of " << stem(c);
      continue;
    }
    FoundFile f;
    f.name = j["name"].get<std::string>();
    f.ext = j["ext"].get<std::string>();
    f.offset = j["offset"].get<std::uint64_t>();
    f.size = j["size"].get<std::uint64_t>();
    f.deleted = j["deleted"].get<bool>();
    if (!j["date"].is_null()) f.date = j["date"].get<std::string>();
    e.files.push_back(f);
  }
  return e;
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
  const auto [name, base] = sorvel::find_fs_base(dev);
  EXPECT_EQ(show(name), GetParam().fs);
  EXPECT_EQ(base, GetParam().base);
}

TEST_P(RealMedia, ListsTheExpectedFiles) {
  const Expected want = expected_listing(GetParam());
  ASSERT_FALSE(want.files.empty());
  const auto [name, files] = sorvel::quick_scan(img_->string());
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
  const auto [name, files] = sorvel::quick_scan(img_->string(), opts);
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
    const auto [name, files] = sorvel::quick_scan(img_->string(), opts);
    EXPECT_EQ(show(name), show(want.fs)) << "a filter leaves the filesystem name alone";
    EXPECT_TRUE(same_listing(files, subset));
    EXPECT_EQ(progress_calls, static_cast<int>(subset.size())) << "dropped files report no progress";
  }
}

// Files of the root directory besides the "Root photo NN ..." series.
const std::set<std::string> kRootFiles = {
    "README.TXT", "Holiday photo.jpeg", "notes.txt", "Old holiday photo.jpeg", "OLD.TXT",
    "_LD.TXT",    "hidden.sys",         "video.mp4"};

// A cancel that turns true after the root was read: exFAT reads no further directory but still
// reports every root file; the FAT walk never asks and lists everything.
TEST_P(RealMedia, CancelAfterTheRootStopsOnlyExfat) {
  const Expected want = expected_listing(GetParam());
  int calls = 0;
  sorvel::QuickScanOptions opts;
  opts.cancel = [&] { return ++calls > 1; };
  const auto [name, files] = sorvel::quick_scan(img_->string(), opts);
  if (std::string(GetParam().fs) == "fat") {
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(same_listing(files, want.files));
    return;
  }
  std::vector<FoundFile> root;
  for (const auto& f : want.files) {
    if (kRootFiles.count(f.name) != 0 || f.name.rfind("Root photo ", 0) == 0) root.push_back(f);
  }
  EXPECT_TRUE(same_listing(files, root));
  EXPECT_GE(calls, 2);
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
      const auto [name, files] = sorvel::quick_scan(copy.string());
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
      const auto [name, files] = sorvel::quick_scan(copy.string());
      EXPECT_EQ(show(name), c.fs);
      // The first cluster of the root (or the fixed root) is found without the FAT.
      ASSERT_FALSE(files.empty());
      EXPECT_EQ(line_of(files[0]), line_of(want.files[0]));
      return;
    }
    case Harm::kZeroBootSector:
      overwrite(copy, c.base, sorvel::Bytes(512, 0));
      break;
    case Harm::kZeroGptHeader:
      overwrite(copy, c.disk_sector, sorvel::Bytes(c.disk_sector, 0));
      break;
  }
  // Nothing recognisable is left: no filesystem, so a session goes on to the deep scan.
  const auto [name, files] = sorvel::quick_scan(copy.string());
  EXPECT_EQ(show(name), "null");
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
                      // The NTFS partition left in front is not taken for FAT.
                      DamageCase{"mbr_ntfs_exfat_zeroed_exfat_boot_sector", "mbr_ntfs_exfat", Harm::kZeroBootSector},
                      DamageCase{"gpt_exfat_zeroed_gpt_header", "gpt_exfat", Harm::kZeroGptHeader},
                      DamageCase{"gpt4k_fat32_zeroed_gpt_header", "gpt4k_fat32", Harm::kZeroGptHeader}),
    [](const auto& i) { return std::string(i.param.name); });

#ifndef _WIN32
// The Sleuth Kit's view of one image: every regular file fls lists, with istat's first sector.
struct TskFile {
  std::string path;  // as fls -p prints it, deleted directories' names included
  bool deleted = false;
  std::uint64_t size = 0;
  std::optional<std::string> date;
  std::optional<std::uint64_t> first_sector;
};

struct TskListing {
  std::vector<TskFile> files;
  std::vector<std::string> deleted_dirs;  // each with a trailing "/"
  std::uint64_t sector_size = 0;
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

// A name that a short entry alone can hold once its letters are upper case: 1-8 characters,
// optionally a dot and 1-3 more, no long-name characters (space, lower/upper mix, non-ASCII).
bool is_lowered_short_name(const std::string& name) {
  const auto dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty())) return false;
  bool lower = false;
  for (const std::string& part : {base, ext}) {
    bool has_lower = false, has_upper = false;
    for (char ch : part) {
      const auto u = static_cast<unsigned char>(ch);
      if (!(std::islower(u) || std::isupper(u) || std::isdigit(u) || ch == '_' || ch == '-' || ch == '~')) return false;
      has_lower = has_lower || std::islower(u);
      has_upper = has_upper || std::isupper(u);
    }
    if (has_lower && has_upper) return false;  // mixed case needs a long name
    lower = lower || has_lower;
  }
  return lower;
}

std::optional<TskListing> tsk_listing(const fs::path& img, const Case& c) {
  const std::string where = " -b " + std::to_string(c.disk_sector) + " -o " + std::to_string(c.part_lba) + " ";
  const auto fls = run("fls" + where + "-r -p -l -z UTC " + quoted(img) + " 2>/dev/null");
  const auto fsstat = run("fsstat" + where + quoted(img) + " 2>/dev/null");
  if (!fls || !fsstat) return std::nullopt;
  TskListing out;
  std::istringstream ss(*fsstat);
  for (std::string line; std::getline(ss, line);) {
    if (line.rfind("Sector Size: ", 0) == 0 && out.sector_size == 0) out.sector_size = std::stoull(line.substr(13));
  }
  std::vector<std::string> inodes;
  std::istringstream ls(*fls);
  for (std::string line; std::getline(ls, line);) {
    // "r/r * 390:\tpath\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
    const auto cols = split(line, '\t');
    if (cols.size() < 7) continue;
    const std::string& head = cols[0];
    const bool deleted = head.find(" * ") != std::string::npos;
    const std::string& path = cols[1];
    const std::string leaf = path.substr(path.rfind('/') + 1);
    if (path.rfind("$OrphanFiles", 0) == 0 || leaf.rfind('$', 0) == 0) continue;
    if (head.rfind("d/d", 0) == 0) {
      if (deleted) out.deleted_dirs.push_back(path + "/");
      continue;
    }
    if (head.rfind("r/r", 0) != 0 || path.find("(Volume Label Entry)") != std::string::npos) continue;
    TskFile f;
    f.path = path;
    f.deleted = deleted;
    f.size = std::stoull(cols[6]);
    if (cols[2].rfind("0000-00-00", 0) != 0) f.date = cols[2].substr(0, 16);
    const auto colon = head.find(':');
    const auto space = head.find_last_of(' ', colon);
    inodes.push_back(head.substr(space + 1, colon - space - 1));
    out.files.push_back(f);
  }
  // One shell for every istat call keeps the run short.
  std::string script;
  for (const auto& i : inodes) script += "echo '@@'; istat" + where + quoted(img) + " " + i + " 2>/dev/null; ";
  const auto istat = run("{ " + script + "}");
  if (!istat) return std::nullopt;
  std::size_t k = 0;
  bool in_sectors = false;
  bool started = false;
  std::istringstream is(*istat);
  for (std::string line; std::getline(is, line);) {
    if (line == "@@") {
      if (started) ++k;
      started = true;
      in_sectors = false;
      continue;
    }
    if (line.rfind("Sectors:", 0) == 0) {
      in_sectors = true;
      continue;
    }
    if (in_sectors && k < out.files.size() && !out.files[k].first_sector) {
      std::istringstream nums(line);
      std::uint64_t first = 0;
      if (nums >> first) out.files[k].first_sector = first;
    }
  }
  return out;
}

// Our listing against TSK's. Where the two differ by design, the difference is written here:
//  - directories, volume labels and TSK's metadata files ($MBR, $FAT1, $ALLOC_BITMAP, ...)
//    are not files to recover;
//  - zero-size files have nothing to recover and are skipped;
//  - deleted directories are not entered, so nothing below one is found;
//  - deleted FAT short names show "_" for the marker byte (TSK does the same, so no rule here);
//  - a FAT name stored as a short entry alone keeps the case stored (upper case), where TSK
//    applies the lower-case flags of byte 12 that Windows NT writes for "notes.txt".
// Everything else (names, sizes, deleted flags, first-cluster offsets, dates, order) must match.
void expect_agreement_with_tsk(const Case& c, const fs::path& img, bool standard_tree) {
  const auto tsk = tsk_listing(img, c);
  ASSERT_TRUE(tsk.has_value()) << "The Sleuth Kit could not read " << stem(c);
  ASSERT_GT(tsk->sector_size, 0U);

  std::vector<FoundFile> want;
  int below_deleted_dir = 0;
  int zero_size = 0;
  for (const auto& f : tsk->files) {
    bool below = false;
    for (const auto& d : tsk->deleted_dirs) below = below || f.path.rfind(d, 0) == 0;
    if (below) {
      ++below_deleted_dir;
      continue;
    }
    if (f.size == 0) {
      ++zero_size;
      continue;
    }
    ASSERT_TRUE(f.first_sector.has_value()) << "istat gave no sectors for " << f.path;
    FoundFile e;
    e.name = f.path.substr(f.path.rfind('/') + 1);
    if (std::string(c.fs) == "fat" && is_lowered_short_name(e.name)) {
      for (char& ch : e.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    e.offset = c.base + *f.first_sector * tsk->sector_size;
    e.size = f.size;
    e.deleted = f.deleted;
    e.date = f.date;
    want.push_back(e);
  }
  if (standard_tree) {
    // The standard tree holds both kinds, so the rules above are exercised on every image.
    EXPECT_GT(below_deleted_dir, 0);
    EXPECT_GT(zero_size, 0);
  }

  const auto [name, files] = sorvel::quick_scan(img.string());
  EXPECT_EQ(show(name), c.fs);
  std::vector<FoundFile> ours = files;
  for (auto& f : ours) f.ext.clear();  // TSK has no extension; ListsTheExpectedFiles checks it
  EXPECT_TRUE(same_listing(ours, want));
}

TEST_P(RealMedia, AgreesWithTheSleuthKit) {
  if (!have_tool("fls") || !have_tool("istat") || !have_tool("fsstat")) {
    GTEST_SKIP() << "needs The Sleuth Kit (fls, istat, fsstat)";
  }
  expect_agreement_with_tsk(GetParam(), *img_, true);
}
#endif

INSTANTIATE_TEST_SUITE_P(Fixtures, RealMedia, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An exFAT volume of 300 folders with two files each (fill_folders in the fixture script).
const Case kFolders{"exfat_folders", "exfat", 0, 0, 512};

TEST(RealMediaFolders, ListsTheExpectedFiles) {
  const auto img = image(kFolders);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Expected want = expected_listing(kFolders);
  ASSERT_EQ(want.files.size(), 600U);
  const auto [name, files] = sorvel::quick_scan(img->string());
  EXPECT_EQ(show(name), "exfat");
  EXPECT_TRUE(same_listing(files, want.files));
#ifndef _WIN32
  if (have_tool("fls") && have_tool("istat") && have_tool("fsstat")) expect_agreement_with_tsk(kFolders, *img, false);
#endif
}

// cancel is asked once per folder about to be read (the root first): turning true at its
// (k + 2)-th call leaves exactly the files of the first k folders, which the walk had read.
TEST(RealMediaFolders, CancelStopsAtTheNextFolder) {
  const auto img = image(kFolders);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Expected want = expected_listing(kFolders);
  for (const std::size_t k : {0U, 1U, 10U, 299U}) {
    std::size_t calls = 0;
    sorvel::QuickScanOptions opts;
    opts.cancel = [&] { return ++calls >= k + 2; };
    const auto [name, files] = sorvel::quick_scan(img->string(), opts);
    EXPECT_EQ(show(name), "exfat");
    const std::vector<FoundFile> head(want.files.begin(), want.files.begin() + static_cast<std::ptrdiff_t>(2 * k));
    EXPECT_TRUE(same_listing(files, head)) << "k = " << k;
    EXPECT_EQ(calls, 300U + 1U) << "asked once per folder, also after it turned true";
  }
}

}  // namespace
