// sorvel-cli scan and recover: the application's session and recovery from a shell. scan
// prints what the quick scan's listing says, in the session's words; recover gives every
// live file of every committed image back byte for byte as The Sleuth Kit's icat reads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::run_cli;

struct Image {
  const char* stem;
  std::uint64_t sector;    // icat's -b
  std::uint64_t part_lba;  // icat's -o
  friend void PrintTo(const Image& c, std::ostream* os) { *os << c.stem; }
};

const Image kImages[] = {
    {"fat12", 512, 0},
    {"fat16", 512, 0},
    {"fat32", 512, 0},
    {"exfat", 512, 0},
    {"exfat-32k", 512, 0},
    {"exfat-4k", 4096, 0},
    {"exfat-folders", 512, 0},
    {"mbr-fat16", 512, 2048},
    {"mbr-2part-exfat", 512, 8192},
    {"mbr-ntfs-exfat", 512, 18432},
    {"gpt-exfat", 512, 2048},
    {"gpt4k-fat32", 4096, 256},
    {"fault1-fat16-cluster-past-end", 512, 0},
    {"fault2-exfat-split-emoji", 512, 0},
};

std::string name_of(const ::testing::TestParamInfo<Image>& info) {
  std::string n = info.param.stem;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  for (const std::string& l : test::lines_of(text)) out.push_back(Json::parse(l));
  return out;
}

// The file lines of a fixture's listing, then its closing line; its volume lines left out.
std::vector<Json> expected_listing(const std::string& stem) {
  std::ifstream in(test::fixture("fs/" + stem + ".expected.jsonl"));
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<Json> out;
  for (Json& j : json_lines(ss.str()))
    if (!j.contains("partition")) out.push_back(std::move(j));
  return out;
}

bool have_tool(const std::string& tool) { return test::shell("command -v " + tool); }

class ScanRecoverImage : public ::testing::TestWithParam<Image> {};

// The session's records are the quick scan's listing: the name as "path", "deleted" as
// the tile status, sig_name "fs", its state and volume as `list` prints them; the summary
// adds how the session ended.
TEST_P(ScanRecoverImage, ScanPrintsTheListingInTheSessionsWords) {
  const auto img = test::unpacked_fixture(std::string("fs/") + GetParam().stem + ".img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto r = run_cli({"scan", img->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = json_lines(r.out);
  const auto want = expected_listing(GetParam().stem);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i + 1 < want.size(); ++i) {
    const Json& w = want[i];
    Json line = {{"path", w["name"]},
                 {"folder", w["folder"]},
                 {"sig_name", "fs"},
                 {"ext", w["ext"]},
                 {"offset", w["offset"]},
                 {"size", w["size"]},
                 {"status", w["deleted"].get<bool>() ? "deleted" : "live"},
                 {"date", w["date"]},
                 {"state", w["state"]},
                 {"volume", w["volume"]}};
    if (w.contains("extents")) line["extents"] = w["extents"];
    EXPECT_EQ(got[i].dump(), line.dump()) << "line " << i;
  }
  const Json summary = {{"fs", want.back()["fs"]},       {"deep", false},           {"cancelled", false},
                        {"count", want.back()["count"]}, {"unreadable_sectors", 0}, {"looks_formatted", false}};
  EXPECT_EQ(got.back().dump(), summary.dump());
}

// Every live file the Sleuth Kit lists comes back whole in its folder, as icat reads it.
TEST_P(ScanRecoverImage, RecoverGivesEveryLiveFileAsIcatReadsIt) {
  const Image& c = GetParam();
  const auto img = test::unpacked_fixture(std::string("fs/") + c.stem + ".img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  if (!have_tool("icat")) GTEST_SKIP() << "needs The Sleuth Kit's icat";
  test::TempDir out;
  const auto r = run_cli({"recover", img->string(), "--to", (out / "saved").string(), "--keep-folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::string> saved_live;  // folder/name -> where it was saved
  std::size_t saved = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json& l = lines[i];
    ASSERT_TRUE(l.contains("saved")) << l.dump();
    ++saved;
    const std::string folder = l["folder"];
    const std::string key = (folder.empty() ? "" : folder + "/") + l["name"].get<std::string>();
    EXPECT_TRUE(fs::path(l["saved"].get<std::string>()).string().starts_with((out / "saved").string()));
    if (l["status"] == "live") saved_live[key] = l["saved"];
  }
  EXPECT_EQ(lines.back()["saved"], saved);
  EXPECT_EQ(lines.back()["failed"], 0);

  // The live regular files of The Sleuth Kit's listing, and their inodes.
  std::ifstream tsk(test::fixture(std::string("fs/") + c.stem + ".tsk.txt"));
  std::vector<std::pair<std::string, std::string>> live;  // path, inode
  for (std::string line; std::getline(tsk, line);) {
    if (!line.starts_with("r/r ") || line.starts_with("r/r * ")) continue;
    const auto colon = line.find(":\t");
    const std::string inode = line.substr(4, colon - 4);
    std::istringstream fields(line.substr(colon + 2));
    std::string path, when, size;
    std::getline(fields, path, '\t');
    std::getline(fields, when, '\t');
    std::getline(fields, size, '\t');
    const std::string last = path.substr(path.find_last_of('/') + 1);
    if (last.starts_with("$") || path.find("(Volume Label Entry)") != std::string::npos || size == "0") continue;
    live.emplace_back(path, inode);
  }
  ASSERT_FALSE(live.empty());
  // One shell for every icat: each inode's bytes into a file of its own.
  std::string script;
  for (const auto& [path, inode] : live)
    script += "icat -b " + std::to_string(c.sector) + " -o " + std::to_string(c.part_lba) + " " +
              test::shell_quoted(img->string()) + " " + inode + " >" + test::shell_quoted((out / inode).string()) +
              " || exit 1\n";
  ASSERT_TRUE(test::shell(script + "true")) << "icat failed";
  for (const auto& [path, inode] : live) {
    const auto it = saved_live.find(path);
    ASSERT_NE(it, saved_live.end()) << path << " was not saved";
    EXPECT_TRUE(test::read_file(fs::path(it->second)) == test::read_file(out / inode)) << path << " differs from icat";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanRecoverImage, ::testing::ValuesIn(kImages), name_of);

TEST(Recover, OnlyDeletedFilesWhenAskedAndNumberedNamesInOneFolder) {
  const auto img = test::unpacked_fixture("fs/exfat.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto want = expected_listing("exfat");
  std::size_t deleted = 0;
  for (std::size_t i = 0; i + 1 < want.size(); ++i) deleted += want[i]["deleted"].get<bool>() ? 1 : 0;
  {
    test::TempDir out;
    const auto r = run_cli({"recover", img->string(), "--to", out.path().string(), "--only-deleted"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), deleted + 1);
    for (std::size_t i = 0; i < deleted; ++i) EXPECT_EQ(lines[i]["status"], "deleted");
    EXPECT_EQ(lines.back()["saved"], deleted);
  }
  {
    // All into one folder: names met twice are numbered, nothing is lost.
    test::TempDir out;
    const auto r = run_cli({"recover", img->string(), "--to", out.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    std::set<std::string> paths;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const fs::path p = lines[i]["saved"].get<std::string>();
      EXPECT_EQ(p.parent_path(), out.path());
      paths.insert(p.string());
    }
    EXPECT_EQ(paths.size(), want.size() - 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(want.size() - 1));
  }
}

TEST(Recover, WhatCannotBeSavedIsCountedAndTheExitStatusSaysSo) {
  // A file whose run lies wholly past the medium's end (its run shorter than its size).
  const auto img = test::unpacked_fixture("crafted/offsets-beyond-medium-fat32.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  test::TempDir dir;
  const auto r = run_cli({"recover", img->string(), "--to", (dir / "out").string()});
  EXPECT_EQ(r.status, 1);
  const auto lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  std::size_t failed = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].contains("failed")) continue;
    ++failed;
    EXPECT_EQ(lines[i]["reason"], "past the end of the medium") << lines[i].dump();
  }
  EXPECT_GE(failed, 1u);
  EXPECT_EQ(lines.back()["failed"], failed);
  EXPECT_NE(r.err.find(" could not be saved: past the end of the medium"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unknown error"), std::string::npos) << r.err;
}

// Reused cards, whose deleted files were written over in part or whole: recover saves them
// all, and its summary counts apart those whose state is not intact, the same files that
// scan calls so, each saved line saying its state.
TEST(Recover, TheSummaryCountsTheOverwrittenOrDamagedFilesSavedFromAReusedCard) {
  for (const char* stem : {"recovery-fat32", "recovery-exfat", "recovery-exfat-kept-fat"}) {
    SCOPED_TRACE(stem);
    const auto img = test::unpacked_fixture(std::string("fs/") + stem + ".img.xz");
    if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
    const auto scan = run_cli({"scan", img->string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, std::size_t> harmed_by_scan;  // folder/name: how many, not intact
    std::size_t listed = 0;
    for (const Json& j : json_lines(scan.out)) {
      if (!j.contains("path")) continue;
      ++listed;
      ASSERT_TRUE(j.contains("state")) << j.dump();
      if (j["state"] != "intact") ++harmed_by_scan[j["folder"].get<std::string>() + "/" + j["path"].get<std::string>()];
    }
    std::size_t want = 0;
    for (const auto& [name, n] : harmed_by_scan) want += n;
    ASSERT_GE(want, 1u) << "a reused card has overwritten deleted files";

    test::TempDir out;
    const auto r = run_cli({"recover", img->string(), "--to", out.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_FALSE(lines.empty());
    std::map<std::string, std::size_t> harmed_saved;
    std::size_t saved = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const Json& j = lines[i];
      ASSERT_TRUE(j.contains("saved")) << j.dump();
      ++saved;
      ASSERT_TRUE(j.contains("state")) << j.dump();
      const std::string name = j.contains("name") ? j["name"].get<std::string>()
                                                  : fs::path(j["saved"].get<std::string>()).filename().string();
      if (j["state"] != "intact") ++harmed_saved[j["folder"].get<std::string>() + "/" + name];
      EXPECT_TRUE(fs::is_regular_file(j["saved"].get<std::string>())) << j.dump();
    }
    const Json& summary = lines.back();
    EXPECT_EQ(saved, listed) << "every file saved, the overwritten ones too";
    EXPECT_EQ(summary["saved"], saved);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["overwritten_or_damaged"], want) << summary.dump();
    EXPECT_EQ(harmed_saved, harmed_by_scan);
  }
}

// A destination that cannot be made as a folder (a file stands there): its own error,
// once, and no line per file.
TEST(Recover, AFolderThatCannotBeMadeIsOneError) {
  const auto img = test::unpacked_fixture("fs/fat12.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  test::TempDir dir;
  test::write_file(dir / "a file", {1});
  const auto r = run_cli({"recover", img->string(), "--to", (dir / "a file").string(), "--types", "jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(json_lines(r.out).empty()) << r.out;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_NE(r.err.find("cannot create " + (dir / "a file").string() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(test::read_file(dir / "a file"), Bytes{1});
}

TEST(ScanRecover, AMissingSourceIsOneLineAndNothingIsWritten) {
  test::TempDir dir;
  const std::string missing = (dir / "gone.img").string();
  const auto scan = run_cli({"scan", missing});
  EXPECT_EQ(scan.status, 1);
  EXPECT_EQ(scan.err, "sorvel-cli scan: Device or image not found: " + missing + "\n");
  EXPECT_TRUE(scan.out.empty());
  const auto rec = run_cli({"recover", missing, "--to", (dir / "out").string()});
  EXPECT_EQ(rec.status, 1);
  EXPECT_EQ(rec.err, "sorvel-cli recover: Device or image not found: " + missing + "\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ScanRecover, TheDeepScanFallbackAndTheDeepScanAlone) {
  test::TempDir dir;
  // A card without a filesystem: two real photos in zeros.
  Bytes card(1 << 20, 0);
  const Bytes jpg = test::read_file(test::fixture("carve/baseline.jpg"));
  const Bytes png = test::read_file(test::fixture("carve/image.png"));
  std::copy(jpg.begin(), jpg.end(), card.begin() + 65536);
  std::copy(png.begin(), png.end(), card.begin() + 131072);
  test::write_file(dir / "wiped.img", card);
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "--deep" : "fallback");
    std::vector<std::string> args = {"recover", (dir / "wiped.img").string(), "--to", (dir / "out").string()};
    if (deep) args.push_back("--deep");
    const auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["status"], "unknown");
    EXPECT_EQ(test::read_file(fs::path(lines[0]["saved"].get<std::string>())), jpg);
    EXPECT_EQ(test::read_file(fs::path(lines[1]["saved"].get<std::string>())), png);
    EXPECT_EQ(lines.back()["deep"], true);
    EXPECT_EQ(lines.back()["fs"], nullptr);
  }
  // A carved file has no volume and no state to tell.
  const auto r = run_cli({"scan", (dir / "wiped.img").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["state"], nullptr);
  EXPECT_EQ(lines[0]["volume"], nullptr);
}

// A folder on the medium being recovered only with --force; checked before anything is written.
TEST(Recover, AFolderOnTheSourceMediumNeedsForce) {
  test::TempDir dir;
  test::PartitionedDisk disk(dir / "disk.img", 32);
  if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
  const std::string to = (disk.mount->path() / "saved").string();
  const auto refused = run_cli({"recover", disk.partition(), "--to", to});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refusing to write to " + to), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(to));
  const auto forced = run_cli({"recover", disk.partition(), "--to", to, "--force"});
  // An ext4 partition: no FAT, nothing carvable in a fresh filesystem, nothing saved, no error.
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(json_lines(forced.out).back()["saved"], 0);
}

TEST(ScanRecover, CtrlCEndsTheScanWithWhatWasFoundAndRecoversNothing) {
  const auto img = test::unpacked_fixture("fs/exfat-folders.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto scan = test::run_cli_interrupted_at_first_output({"scan", img->string()});
  EXPECT_EQ(scan.status, 130);
  const auto lines = json_lines(scan.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back()["cancelled"], true);
  EXPECT_EQ(lines.back()["deep"], false);
  EXPECT_EQ(lines.back()["count"], lines.size() - 1);
  EXPECT_LT(lines.size(), 601u) << "the folders after the interrupt are not read";
}

// A camera card quick-formatted and given three new photos: the quick scan lists the three
// and says the card looks formatted; with --deep the old photos join them, each file once,
// in "Found by deep scan" with their EXIF date; recover --deep saves the same list.
TEST(ScanRecover, TheDeepScanJoinsTheQuickScansListOnAFormattedCard) {
  const auto img = test::unpacked_fixture("formatted/formatted-fat32.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto quick = run_cli({"scan", img->string()});
  ASSERT_EQ(quick.status, 0) << quick.err;
  const auto listed = json_lines(quick.out);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.back()["looks_formatted"], true);
  EXPECT_EQ(listed.back()["deep"], false);

  const auto deep = run_cli({"scan", img->string(), "--deep"});
  ASSERT_EQ(deep.status, 0) << deep.err;
  const auto lines = json_lines(deep.out);
  ASSERT_GT(lines.size(), 400u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].dump(), listed[i].dump());
  // Each file is printed once as found; an old photo's lost directory entry then names its
  // carved record again, on a line that says it replaces the one at that offset.
  std::set<std::uint64_t> offsets;
  std::size_t renamed = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const bool again = lines[i].value("replaces", false);
    EXPECT_EQ(offsets.insert(lines[i]["offset"].get<std::uint64_t>()).second, !again) << lines[i].dump();
    if (i < 3) continue;
    if (again) {
      ++renamed;
      EXPECT_EQ(lines[i]["lost"], true);
      EXPECT_EQ(lines[i]["folder"], "Lost files");
      EXPECT_EQ(lines[i]["status"], "deleted");
    } else {
      EXPECT_FALSE(lines[i].contains("lost"));
      EXPECT_EQ(lines[i]["folder"], "Found by deep scan");
      EXPECT_EQ(lines[i]["status"], "unknown");
    }
    EXPECT_EQ(lines[i]["date"], "2019-08-17 14:03");
  }
  EXPECT_EQ(renamed, 486u);  // as many as The Sleuth Kit lists under $OrphanFiles
  EXPECT_EQ(lines.back()["count"], offsets.size());
  EXPECT_EQ(lines.back()["deep"], true);
  EXPECT_EQ(lines.back()["fs"], "fat");

  test::TempDir out;
  const auto saved = run_cli({"recover", img->string(), "--deep", "--keep-folders", "--to", (out / "saved").string()});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const auto report = json_lines(saved.out);
  EXPECT_EQ(report.back()["saved"], offsets.size());
  EXPECT_TRUE(fs::exists(out / "saved" / "DCIM/100CANON/NEW_0001.JPG"));
  EXPECT_TRUE(fs::is_directory(out / "saved" / "Found by deep scan"));
  EXPECT_TRUE(fs::exists(out / "saved" / "Lost files" / "IMG_0015.JPG"));
}

}  // namespace
}  // namespace sorvel
