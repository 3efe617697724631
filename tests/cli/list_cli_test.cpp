// sorvel-cli list end to end: on each real-media fixture it prints the expected JSON Lines,
// one object per file in reporting order and a closing {"fs", "count", "unreadable_sectors"}
// line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/engine/fsscan/test_image.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

Outcome run_shell(const std::string& cmd, const fs::path& err_file) {
  Outcome r;
  std::FILE* p = ::popen((cmd + " 2>" + quoted(err_file.string())).c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(err_file);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  return r;
}

sorvel::test::TempDir& scratch() {
  static sorvel::test::TempDir dir;
  return dir;
}

Outcome cli(const std::vector<std::string>& args) {
  std::string cmd = quoted(SORVEL_CLI);
  for (const auto& a : args) cmd += " " + quoted(a);
  return run_shell(cmd + " </dev/null", scratch() / "stderr.txt");
}

std::optional<fs::path> image(const std::string& stem) {
  return sorvel::test::unpacked_fixture("fs/" + stem + ".img.xz");
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

std::vector<Json> expected(const std::string& stem) {
  std::ifstream in(sorvel::test::fixture("fs/" + stem + ".expected.jsonl"));
  std::stringstream ss;
  ss << in.rdbuf();
  return json_lines(ss.str());
}

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// Field by field, keys in order, with the line number in every failure.
void expect_same_lines(const std::vector<Json>& got, const std::vector<Json>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(keys_of(got[i]), keys_of(want[i])) << "line " << i;
    EXPECT_EQ(got[i].dump(), want[i].dump()) << "line " << i;
  }
}

struct Case {
  const char* name;
  const char* stem;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case kFixtures[] = {
    {"fat12", "fat12"},
    {"fat16", "fat16"},
    {"fat32", "fat32"},
    {"exfat", "exfat"},
    {"exfat_32k", "exfat-32k"},
    {"exfat_4k", "exfat-4k"},
    {"mbr_fat16", "mbr-fat16"},
    {"mbr_2part_exfat", "mbr-2part-exfat"},
    {"mbr_ntfs_exfat", "mbr-ntfs-exfat"},
    {"gpt_exfat", "gpt-exfat"},
    {"gpt4k_fat32", "gpt4k-fat32"},
    {"fault1_fat16_cluster_past_end", "fault1-fat16-cluster-past-end"},
    {"fault2_exfat_split_emoji", "fault2-exfat-split-emoji"},
    {"mbr_fat32_exfat", "mbr-fat32-exfat"},
    {"gpt_efi_exfat", "gpt-efi-exfat"},
    {"mbr_logical_fat16", "mbr-logical-fat16"},
    {"mbr_ntfs_fat32", "mbr-ntfs-fat32"},
    {"extensions_fat32", "extensions-fat32"},
};

// The expected listing with only the file lines `keep` keeps: the volume lines and the
// closing line count what is left.
std::vector<Json> kept(const std::vector<Json>& listing, const std::function<bool(const Json&)>& keep) {
  std::vector<Json> files, volumes;
  Json summary;
  for (const auto& j : listing) {
    if (j.contains("name")) {
      if (keep(j)) files.push_back(j);
    } else if (j.contains("partition")) {
      volumes.push_back(j);
    } else {
      summary = j;
    }
  }
  for (auto& v : volumes) {
    std::size_t n = 0;
    for (const auto& f : files) n += f["volume"] == v["volume"] ? 1 : 0;
    v["count"] = n;
  }
  summary["count"] = files.size();
  files.insert(files.end(), volumes.begin(), volumes.end());
  files.push_back(summary);
  return files;
}

class ListFixture : public ::testing::TestWithParam<Case> {};

TEST_P(ListFixture, PrintsTheExpectedListing) {
  const auto img = image(GetParam().stem);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Outcome r = cli({"list", img->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no live line when stderr is not a terminal";
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  expect_same_lines(json_lines(r.out), expected(GetParam().stem));
}

// --types keeps only those extensions (compared in lower case), order unchanged, and the
// count line counts what was printed.
TEST_P(ListFixture, TypesFilterTheListing) {
  const auto img = image(GetParam().stem);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto want =
      kept(expected(GetParam().stem), [](const Json& j) { return j["ext"] == "jpg" || j["ext"] == "png"; });
  const Outcome r = cli({"list", img->string(), "--types", "JPG,png"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_lines(json_lines(r.out), want);
}

// The fields of a line in their order: "folder" after "name", "state" after "deleted",
// "extents" after "volume" and only for a file that is not one run of its size from its
// offset; then one line per volume and the closing line.
TEST_P(ListFixture, FieldsInTheirOrder) {
  const auto img = image(GetParam().stem);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Outcome r = cli({"list", img->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> plain = {"name",    "folder", "ext",  "offset", "size",
                                          "deleted", "state",  "date", "volume"};
  std::vector<std::string> runs = plain;
  runs.push_back("extents");
  const std::vector<std::string> volume = {"volume", "partition", "offset",    "size",
                                           "fs",     "label",     "supported", "count"};
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(keys_of(lines.back()), (std::vector<std::string>{"fs", "volumes", "count", "unreadable_sectors"}));
  const std::size_t volumes = lines.back()["volumes"].get<std::size_t>();
  ASSERT_GE(lines.size(), volumes + 1);
  const std::size_t files = lines.size() - volumes - 1;
  for (std::size_t i = files; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(keys_of(lines[i]), volume) << "line " << i;
    EXPECT_EQ(lines[i]["volume"], i - files) << "line " << i;
  }
  for (std::size_t i = 0; i < files; ++i) {
    const Json& j = lines[i];
    if (j.contains("extents")) {
      EXPECT_EQ(keys_of(j), runs) << "line " << i;
      EXPECT_NE(j["extents"], Json::array({Json::array({j["offset"], j["size"]})})) << "line " << i;
      EXPECT_EQ(j["extents"][0][0], j["offset"]) << "line " << i;
    } else {
      EXPECT_EQ(keys_of(j), plain) << "line " << i;
    }
  }
}

// --no-deleted-folders lists what the scan listed before deleted folders were entered:
// everything but the files below them.
TEST_P(ListFixture, NoDeletedFoldersLeavesTheirFilesOut) {
  const auto img = image(GetParam().stem);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  std::vector<std::string> gone;
  std::ifstream tsk(sorvel::test::fixture("fs/" + std::string(GetParam().stem) + ".tsk.txt"));
  for (std::string line; std::getline(tsk, line);) {
    if (line.rfind("d/d * ", 0) == 0)
      gone.push_back(line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1));
  }
  const auto want = kept(expected(GetParam().stem), [&](const Json& j) {
    const std::string folder = j["folder"].get<std::string>();
    bool below = false;
    for (const auto& d : gone) below = below || folder == d || folder.rfind(d + "/", 0) == 0;
    return !below;
  });
  const Outcome r = cli({"list", "--no-deleted-folders", img->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same_lines(json_lines(r.out), want);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& i) { return std::string(i.param.name); });

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "@IMG" stands for a readable FAT image
  int status;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ListErrors : public ::testing::TestWithParam<ErrorCase> {};

// Usage errors exit 2, failures to open the source exit 1; both say why on stderr and
// print nothing on stdout.
TEST_P(ListErrors, ExitWithAMessageAndNoListing) {
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) {
    if (a == "@IMG") {
      const auto img = image("fat12");
      if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
      args.push_back(img->string());
    } else {
      args.push_back(a);
    }
  }
  const Outcome r = cli(args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ListErrors,
                         ::testing::Values(ErrorCase{"missing_source", {"list"}, 2},
                                           ErrorCase{"types_without_value", {"list", "@IMG", "--types"}, 2},
                                           ErrorCase{"unknown_option", {"list", "@IMG", "--fast"}, 2},
                                           ErrorCase{"two_sources", {"list", "@IMG", "@IMG"}, 2},
                                           ErrorCase{"source_does_not_exist", {"list", "/nonexistent/card.img"}, 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// A medium without a supported filesystem is no error: the listing is empty and the summary
// says so, which is what sends a session on to the deep scan.
TEST(ListNoFilesystem, PrintsNullFsAndZeroCount) {
  const fs::path junk = scratch() / "junk.bin";
  sorvel::test::write_file(junk, sorvel::test::random_bytes(1 << 20, 7));
  const Outcome r = cli({"list", junk.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].dump(), R"({"fs":null,"volumes":0,"count":0,"unreadable_sectors":0})");
}

// An NTFS volume: every file the oracle lists, each with its folder, and "ntfs" in the summary.
TEST(ListNtfs, PrintsTheVolumesFilesAndItsKind) {
  const auto img = sorvel::test::unpacked_fixture("ntfs/ntfs-4k.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Outcome r = cli({"list", img->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::multiset<std::string> got, want;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (!lines[k].contains("name")) continue;  // the volume's own line
    const std::string folder = lines[k]["folder"].get<std::string>();
    got.insert((folder.empty() ? "" : folder + "/") + lines[k]["name"].get<std::string>());
  }
  std::ifstream oracle(sorvel::test::fixture("ntfs/ntfs-4k.oracle.tsv"));
  for (std::string line; std::getline(oracle, line);) {
    std::istringstream cols(line);
    std::string entry, deleted, path;
    std::getline(cols, entry, '\t');
    std::getline(cols, deleted, '\t');
    std::getline(cols, path, '\t');
    want.insert(path);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines.back()["fs"], "ntfs");
  EXPECT_EQ(lines.back()["count"], want.size());
}

// Ctrl-C part-way: the scan stops reading folders, what was found is still printed, the count
// line closes the listing, and the exit status is 130. The pipe is shrunk to one page, so the
// command blocks on its output within the first few folders and the interrupt is sure to land
// mid-scan.
TEST(ListInterrupt, CtrlCEndsTheListingCleanly) {
  const auto img = image("exfat-folders");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto want = expected("exfat-folders");
  const auto run = sorvel::test::run_cli_interrupted_at_first_output({"list", img->string()});
  EXPECT_EQ(run.status, 130);
  const std::string& out = run.out;

  const auto got = json_lines(out);
  ASSERT_GE(got.size(), 3U);
  const Json& summary = got.back();
  EXPECT_EQ(summary["fs"], "exfat");
  ASSERT_EQ(summary["volumes"], 1);
  const std::size_t files = got.size() - 2;
  EXPECT_EQ(summary["count"].get<std::size_t>(), files);
  EXPECT_EQ(got[files]["count"].get<std::size_t>(), files) << "the volume line counts what was printed";
  EXPECT_LT(got.size(), want.size()) << "the folders after the interrupt are not read";
  // The root holds only folders, so what was printed is the head of the full listing.
  for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(got[i].dump(), want[i].dump()) << "line " << i;
}

namespace memory {

using namespace sorvel::test;

// A FAT32 volume of 512-byte clusters whose folders D1 to D41 each hold their subfolder
// in their first cluster and then run on into one shared 8 MiB chain of entries: a walk
// that held each folder whole while it went down would hold 41 x 8 MiB at once.
Image deep_tree_of_large_folders() {
  FatGeometry g = fat32_geometry();
  g.spc = 1;
  g.fatsz32 = 160;  // 20,480 entries
  g.total32 = 32 + 2 * 160 + 20000;
  Image img;
  const FatLayout v = fat_boot(img, 0, g);
  constexpr std::uint32_t kShared = 100, kSharedClusters = 16384;  // 8 MiB
  for (std::uint32_t c = kShared; c + 1 < kShared + kSharedClusters; ++c) fat_set(img, v, 32, c, c + 1);
  fat_set(img, v, 32, kShared + kSharedClusters - 1, 0x0FFFFFFF);
  const std::vector<Entry> filler(16, short_entry("\xE5MPTY   TXT", 0x20, 9, 0));
  for (std::uint32_t c = kShared; c < kShared + kSharedClusters; ++c) put_entries(img, v.cl_off(c), filler);
  put_entries(img, v.cl_off(kShared + kSharedClusters - 1), {short_entry("LAST    TXT", 0x20, 9, 5)});
  fat_set(img, v, 32, 2, 0x0FFFFFFF);
  put_entries(img, v.cl_off(2), {short_entry("D1         ", 0x10, 10, 0)});
  for (std::uint32_t k = 1; k <= 41; ++k) {
    const std::string name = "D" + std::to_string(k + 1);
    const std::uint32_t c = 9 + k;
    std::vector<Entry> entries(16, short_entry("\xE5MPTY   TXT", 0x20, 9, 0));
    entries[0] = short_entry(name + std::string(11 - name.size(), ' '), 0x10, c + 1, 0);
    put_entries(img, v.cl_off(c), entries);
    fat_set(img, v, 32, c, kShared);
  }
  return img;
}

}  // namespace memory

// However deep and large the folders of a crafted image, the walk holds at most a window
// of each open folder: peak memory stays far below the 41 x 8 MiB of whole folders. The
// shared chain is listed once, for D41, whose parse comes to it first; D40 to D1 end
// where their chains run into it.
TEST(ListMemory, DeepTreeOfLargeFoldersStaysSmall) {
  const fs::path img = scratch() / "deep-large.img";
  sorvel::test::write_file(img, memory::deep_tree_of_large_folders().bytes());
  const fs::path out = scratch() / "deep-large.jsonl";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The sanitizer keeps freed memory in quarantine; without that the figure is the walk's.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0", 1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::execl(SORVEL_CLI, SORVEL_CLI, "list", img.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &st, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  const auto lines = json_lines(text.str());
  ASSERT_EQ(lines.size(), 3U) << "LAST.TXT once, then its volume and the summary";
  EXPECT_EQ(lines[0]["name"], "LAST.TXT");
  std::string deepest = "D1";
  for (int k = 2; k <= 41; ++k) deepest += "/D" + std::to_string(k);
  EXPECT_EQ(lines[0]["folder"], deepest);
  EXPECT_EQ(lines.back()["count"], 1);
  // ru_maxrss is in KiB. Holding the folders whole would pass 328 MiB.
  EXPECT_LT(usage.ru_maxrss, 160 * 1024) << "peak resident memory of sorvel-cli list, KiB";
}

}  // namespace
