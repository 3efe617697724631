// sorvel-cli scan and recover on an image cut short while they read it: the run ends, and
// what recover prints is true, a file whose bytes went with the cut failing with its
// reason rather than saved as zeros.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/sparse_card.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Photos in zeros at 1 MiB and 2 MiB of a sparse image of 4 GiB: no filesystem, so the
// deep scan reads the whole card.
void place_photos(const fs::path& img) {
  test::write_sparse_card(img, 4ULL << 30,
                          {{1 << 20, test::read_file(test::fixture("carve/baseline.jpg"))},
                           {2 << 20, test::read_file(test::fixture("carve/image.png"))}});
}

// Runs sorvel-cli with `args`, cutting `img` to `size` bytes a moment after it starts.
test::RunResult run_and_cut(const std::vector<std::string>& args, const fs::path& img, std::uint64_t size) {
  test::RunOptions opt;
  opt.signal = 0;  // nothing is sent: the hook only cuts the image
  int polls = 0;
  opt.interrupt_when = [&] {
    if (++polls == 100) fs::resize_file(img, size);
    return false;
  };
  return test::run_cli(args, opt);
}

TEST(VanishingCli, ScanAndRecoverOfAnImageCutShortEndWithTheTrueCounts) {
  test::TempDir dir;
  const fs::path img = dir / "card.img";
  place_photos(img);
  // Cut before the scan was through, the scan fails with the shrink; through first, it
  // ends as for any card.
  const auto scan = run_and_cut({"scan", img.string()}, img, 8 << 20);
  if (scan.status != 0) {
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.err.find("shrank"), std::string::npos) << scan.err;
  } else {
    const auto lines = test::lines_of(scan.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines.back())["deep"], true);
  }

  // Cut past the photo at 1 MiB and before the one at 2 MiB (found or not, by then; on a
  // machine that finishes first, saved whole before the cut).
  place_photos(img);
  const std::map<std::uint64_t, Bytes> photos = {{1 << 20, test::read_file(test::fixture("carve/baseline.jpg"))},
                                                 {2 << 20, test::read_file(test::fixture("carve/image.png"))}};
  const auto rec = run_and_cut({"recover", img.string(), "--to", (dir / "out").string()}, img, (1 << 20) + 65536);
  ASSERT_NE(rec.status, -1) << "killed after the timeout";
  if (rec.err.find("shrank") != std::string::npos) {
    // Cut during its scan: nothing is saved from a scan that failed.
    EXPECT_EQ(rec.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out"));
    return;
  }
  const auto out = test::lines_of(rec.out);
  ASSERT_GE(out.size(), 2u);
  std::size_t saved = 0, failed = 0;
  std::set<std::uint64_t> saved_at;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const Json l = Json::parse(out[i]);
    const std::uint64_t at = l["offset"];
    ASSERT_EQ(photos.count(at), 1u) << out[i];
    if (l.contains("saved")) {
      ++saved;
      saved_at.insert(at);
      EXPECT_EQ(test::read_file(fs::path(l["saved"].get<std::string>())), photos.at(at)) << out[i];
    } else {
      ++failed;
      EXPECT_EQ(at, 2u << 20) << "the photo the cut spared failed";
      EXPECT_EQ(l["reason"], "past the end of the medium") << out[i];
    }
  }
  EXPECT_EQ(saved_at.count(1 << 20), 1u);
  const Json summary = Json::parse(out.back());
  EXPECT_EQ(summary["saved"], saved);
  EXPECT_EQ(summary["failed"], failed);
  EXPECT_EQ(rec.status, failed > 0 ? 1 : 0);
}

}  // namespace
}  // namespace sorvel
