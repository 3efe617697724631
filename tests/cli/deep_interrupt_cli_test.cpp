// Ctrl-C during the deep scan of a camera card whose filesystem is gone, through `carve`
// and through the session of `scan --deep` and `scan`: the photos found so far are on
// stdout already, each exact and in the order of a whole run, the count line counts every
// one printed, and the exit status is 130. With `carve --out` the copies stop at once:
// every photo printed lies whole in the folder, and no half-written file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/support/camera_card.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> rows;
  for (const std::string& line : test::lines_of(out)) rows.push_back(json::parse(line));
  return rows;
}

// About 43 MiB: the command blocks on its output long before the pass is through.
struct CardImage {
  test::TempDir dir;
  test::CameraCard card = test::camera_card(3000);
  fs::path path = dir / "card.img";
  CardImage() { test::write_file(path, card.bytes); }
};

TEST(DeepInterrupt, CtrlCPrintsThePhotosFoundSoFarWithTheirCountAndExits130) {
  const CardImage img;
  struct Case {
    std::vector<std::string> args;
    bool session;  // `scan`'s lines, with its summary
  };
  const std::vector<Case> cases = {
      {{"carve", img.path.string()}, false},
      {{"scan", "--deep", img.path.string()}, true},
      {{"scan", img.path.string()}, true},  // the quick scan finds no filesystem
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const test::RunResult whole = test::run_cli(c.args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<json> all = json_lines(whole.out);
    ASSERT_EQ(all.size(), img.card.photos.size() + 1);

    const test::RunResult run = test::run_cli_interrupted_at_first_output(c.args);
    EXPECT_EQ(run.status, 130);
    const std::vector<json> got = json_lines(run.out);
    ASSERT_GE(got.size(), 2u) << "a photo, then the count";
    const json& summary = got.back();
    const std::size_t printed = got.size() - 1;
    EXPECT_EQ(summary["count"], printed);
    if (c.session) {
      EXPECT_EQ(summary["cancelled"], true);
      EXPECT_EQ(summary["deep"], true);
    }
    EXPECT_LT(printed, img.card.photos.size() / 2) << "the pass went on past the interrupt";
    for (std::size_t i = 0; i < printed; ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      EXPECT_EQ(got[i], all[i]);
      EXPECT_EQ(got[i]["offset"], img.card.photos[i].offset);
      EXPECT_EQ(got[i]["size"], img.card.photos[i].size);
    }
  }
}

TEST(DeepInterrupt, CtrlCDuringCarveOutStopsTheCopiesAndLeavesOnlyWholeFiles) {
  const CardImage img;
  const test::TempDir out;
  const fs::path to = out / "saved";
  const test::RunResult run =
      test::run_cli_interrupted_at_first_output({"carve", img.path.string(), "--out", to.string()});
  EXPECT_EQ(run.status, 130);
  const std::vector<json> got = json_lines(run.out);
  ASSERT_GE(got.size(), 2u);
  const std::size_t printed = got.size() - 1;
  EXPECT_EQ(got.back()["count"], printed);
  EXPECT_LT(printed, img.card.photos.size() / 2);

  std::set<fs::path> listed;
  for (std::size_t i = 0; i < printed; ++i) {
    const fs::path file = got[i]["path"].get<std::string>();
    SCOPED_TRACE(file.string());
    listed.insert(file.filename());
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(test::read_file(file), img.card.photo_bytes(i));
  }
  std::set<fs::path> present;
  for (const auto& e : fs::directory_iterator(to)) present.insert(e.path().filename());
  EXPECT_EQ(present, listed) << "a file in the folder that was not printed: a copy left unfinished";
}

}  // namespace
}  // namespace sorvel
