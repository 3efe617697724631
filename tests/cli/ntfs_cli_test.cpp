// sorvel-cli over the NTFS volumes made by mkntfs and filled through ntfs-3g: `recover`
// gives every file the scan lists, live and deleted, with icat's bytes in its folder;
// `list` names the volume as $Volume does; an EFS file is said to be encrypted in the
// lines of `list` and `scan`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::NtfsCase;
using test::OracleFile;

// Parsing throws on a line that is not JSON, so stray text on stdout fails the calling test
// instead of being skipped.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  for (const std::string& l : test::lines_of(text)) out.push_back(Json::parse(l));
  return out;
}

// Builds the path in the form the oracle uses: folder "a/b" and name "c.txt" give "a/b/c.txt", and
// an empty folder gives the bare name, with no leading slash. The line must hold "folder", since a
// const lookup does not add a missing key.
std::string path_in(const Json& line, const char* name_key) {
  const std::string folder = line["folder"];
  const std::string name = line.contains(name_key) ? line[name_key] : line["name"];
  return folder.empty() ? name : folder + "/" + name;
}

class NtfsCli : public ::testing::TestWithParam<NtfsCase> {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests may dereference
  // img_ unchecked. An empty oracle is refused because it would match a run that recovers nothing.
  void SetUp() override {
    img_ = test::ntfs_image(GetParam());
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
    oracle_ = test::read_oracle(GetParam());
    ASSERT_FALSE(oracle_.empty());
  }
  std::optional<fs::path> img_;
  std::vector<OracleFile> oracle_;
};

TEST_P(NtfsCli, RecoverGivesEveryFileAsIcatDoes) {
  test::TempDir out;
  const auto r = test::run_cli({"recover", img_->string(), "--to", (out / "saved").string(), "--keep-folders"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::vector<std::pair<std::string, std::string>> got, want;
  // The last line is the summary and names no file: of 5 lines, 0 to 3 are files. It is checked on
  // its own below.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].contains("saved")) << lines[i].dump();
    const std::string saved = lines[i]["saved"];
    // The path comes from the printed line, the digest from the bytes read back off the disk, so a
    // wrong name and wrong contents both show up as a mismatch.
    got.emplace_back(path_in(lines[i], "name"), test::fnv1a64(test::read_file(saved)));
  }
  for (const OracleFile& o : oracle_) want.emplace_back(o.path, o.digest);
  // The order of recovery is not under test. Sorted pairs still count duplicates, so two files of
  // one path must both be there, each with its own digest.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines.back()["failed"], 0);
  EXPECT_EQ(lines.back()["fs"], "ntfs");
}

// The volume line names the volume as mkntfs -L did.
TEST_P(NtfsCli, ListNamesTheVolume) {
  const auto r = test::run_cli({"list", img_->string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  const auto volume = std::find_if(lines.begin(), lines.end(), [](const Json& l) { return l.contains("partition"); });
  ASSERT_NE(volume, lines.end());
  EXPECT_EQ((*volume)["fs"], "ntfs");
  EXPECT_EQ((*volume)["label"], "SORVEL");
  // For a plain file the key is absent, not false; the EFS test below counts lines by its
  // presence.
  for (const Json& l : lines) EXPECT_FALSE(l.contains("encrypted")) << l.dump();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsCli, ::testing::ValuesIn(test::kNtfsCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ntfs-3g writes no EFS file: the flag is set on one file's $DATA as Windows sets it.
TEST(NtfsCliEncrypted, AnEfsFileIsSaidToBeEncrypted) {
  const NtfsCase& c = test::kNtfsCases[0];
  const auto img = test::ntfs_image(c);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  // Zero stands for "not found": in NTFS record 0 is the MFT itself, never a user's file.
  std::uint64_t record = 0;
  for (const OracleFile& o : test::read_oracle(c))
    if (o.path == "video.mp4") record = o.entry;
  ASSERT_NE(record, 0u);
  Bytes image = test::read_file(*img);
  {
    test::RecordEditor editor(image, c.base);
    Bytes rec = editor.read(record);
    const auto a = editor.attribute(rec, fsscan_detail::kAttrData);
    ASSERT_TRUE(a);
    // The new bit is added to the flags already set, then stored low byte first, as NTFS keeps its
    // numbers: 0x4000 would go in as 00 40.
    const std::uint16_t flags = a->flags | fsscan_detail::kAttrEncrypted;
    rec[a->at + 12] = static_cast<std::uint8_t>(flags);
    rec[a->at + 13] = static_cast<std::uint8_t>(flags >> 8);
    editor.write(record, rec);
  }
  test::TempDir dir;
  test::write_file(dir / "efs.img", image);
  for (const char* command : {"list", "scan"}) {
    const auto r = test::run_cli({command, (dir / "efs.img").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int encrypted = 0;
    for (const Json& l : json_lines(r.out)) {
      if (!l.contains("encrypted")) continue;
      ++encrypted;
      EXPECT_EQ(l.contains("name") ? l["name"] : l["path"], "video.mp4") << command;
      EXPECT_EQ(l["encrypted"], true) << command;
    }
    // Exactly one: 0 means the mark was lost, more that it spread to other files.
    EXPECT_EQ(encrypted, 1) << command;
  }
}

}  // namespace
}  // namespace sorvel
