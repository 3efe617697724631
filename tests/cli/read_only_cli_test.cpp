// The medium is only read: a card image made read-only (mode 0444 and, where the
// filesystem allows, immutable with chattr +i, which holds even for root) is listed,
// carved, carved into a folder and extracted from, and afterwards its bytes, its mode and
// its modification and change times are what they were.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

struct Stamp {
  Bytes bytes;
  mode_t mode = 0;
  timespec mtime{};
  timespec ctime{};
};

Stamp stamp(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return {test::read_file(p), st.st_mode, st.st_mtim, st.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST(ReadOnlyMedium, ScansLeaveItsBytesModeAndTimesAlone) {
  if (!test::shell("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  test::TempDir dir;
  const fs::path img = dir / "card.img";
  ASSERT_TRUE(test::shell("mkfs.fat -C -F 16 -s 2 -n SORVEL " + test::shell_quoted(img.string()) + " 8192"));
  std::string files;
  for (const char* f : {"exif_thumb.jpg", "image.png", "doc.pdf"})
    files += " " + test::shell_quoted(test::fixture(std::string("carve/") + f).string());
  ASSERT_TRUE(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + test::shell_quoted(img.string()) + files + " ::/"));
  fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const test::ImmutableFile immutable(img);
  if (!immutable.set()) std::fprintf(stderr, "chattr +i not possible here: mode 0444 alone\n");
  const Stamp before = stamp(img);

  const std::string medium = img.string();
  const std::vector<std::vector<std::string>> commands = {
      {"list", medium},
      {"carve", medium},
      {"carve", medium, "--out", (dir / "carved").string()},
      {"extract", medium, "0", "4096", (dir / "region.bin").string()},
  };
  for (const auto& args : commands) {
    const test::RunResult r = test::run_cli(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  const auto listed = test::lines_of(test::run_cli({"list", medium}).out);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(nlohmann::json::parse(listed.back())["count"], 3);

  const Stamp after = stamp(img);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_TRUE(same_time(after.mtime, before.mtime)) << "modification time changed";
  EXPECT_TRUE(same_time(after.ctime, before.ctime)) << "change time changed";
}

}  // namespace
}  // namespace sorvel
