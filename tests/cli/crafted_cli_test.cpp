// sorvel-cli list and carve on every crafted image of scripts/make-crafted-images: each
// ends with status 0, prints the planned listing, and stays far below 512 MiB of resident
// memory; Ctrl-C in the middle of one ends it with the files found so far.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::lines_of;
using test::run_cli;
using test::RunOptions;
using test::RunResult;

struct Crafted {
  const char* name;  // under tests/fixtures/crafted
  const char* fs;
  friend void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }
};

const Crafted kCrafted[] = {
    {"shared-chain-folders", "fat"},
    {"shared-chain-nested", "fat"},
    {"deep-tree-large-folders", "fat"},
    {"loop-chains-fat16", "fat"},
    {"loop-chains-fat32", "fat"},
    {"loop-chains-exfat", "exfat"},
    {"self-containing-dirs-fat32", "fat"},
    {"self-containing-dirs-exfat", "exfat"},
    {"exfat-huge-sizes", "exfat"},
    {"offsets-beyond-medium-fat32", "fat"},
    {"offsets-beyond-medium-exfat", "exfat"},
    {"mbr-starts-beyond-medium", "fat"},
    {"exfat-largest-clusters", "exfat"},
    {"exfat-smallest-clusters", "exfat"},
    {"fat-largest-clusters", "fat"},
    {"gpt-huge-entry-size", "fat"},
    {"gpt-table-of-64-mib", "fat"},
    {"gpt-table-past-the-medium", "fat"},
};

// The peak a command may reach on any crafted image: what a hostile card may cost.
constexpr long kMaxRssKib = 512 * 1024;

RunOptions bounded() {
  RunOptions o;
  o.timeout = std::chrono::seconds(120);  // a hang, not a speed: the slowest takes seconds
  // The sanitizer keeps freed memory in quarantine; without it the figure is the command's.
  o.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0"};
  return o;
}

std::vector<json> parsed(const std::string& out) {
  std::vector<json> lines;
  for (const auto& l : lines_of(out)) lines.push_back(json::parse(l));
  return lines;
}

// A listing's file lines, volume lines and closing line, apart.
struct Listed {
  std::vector<json> files;
  std::vector<json> volumes;
  json summary;
};

Listed split(std::vector<json> lines) {
  Listed l;
  if (lines.empty()) return l;
  l.summary = lines.back();
  lines.pop_back();
  for (auto& j : lines) (j.contains("name") ? l.files : l.volumes).push_back(std::move(j));
  return l;
}

std::vector<json> expected(const Crafted& c) {
  return parsed(test::slurp(test::fixture(std::string("crafted/") + c.name + ".expected.jsonl")));
}

std::string test_name(const char* name) {
  std::string s = name;
  for (char& ch : s)
    if (ch == '-') ch = '_';
  return s;
}

class CraftedCli : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedCli, ListPrintsThePlannedListingInBoundedMemory) {
  const Crafted& c = GetParam();
  const auto img = test::unpacked_fixture(std::string("crafted/") + c.name + ".img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const RunResult r = run_cli({"list", img->string()}, bounded());
  ASSERT_EQ(r.status, 0) << r.err;
  const Listed got = split(parsed(r.out));
  EXPECT_EQ(got.files, expected(c));
  EXPECT_EQ(
      got.summary,
      json({{"fs", c.fs}, {"volumes", got.volumes.size()}, {"count", got.files.size()}, {"unreadable_sectors", 0}}));
  std::size_t counted = 0;
  for (const json& v : got.volumes) counted += v["count"].get<std::size_t>();
  EXPECT_EQ(counted, got.files.size());
  EXPECT_LT(r.peak_rss_kib, kMaxRssKib) << "peak resident memory of sorvel-cli list, KiB";
}

TEST_P(CraftedCli, CarveEndsInBoundedMemory) {
  const Crafted& c = GetParam();
  const auto img = test::unpacked_fixture(std::string("crafted/") + c.name + ".img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const RunResult r = run_cli({"carve", img->string()}, bounded());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = parsed(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().contains("count")) << r.out;
  EXPECT_LT(r.peak_rss_kib, kMaxRssKib) << "peak resident memory of sorvel-cli carve, KiB";
}

INSTANTIATE_TEST_SUITE_P(Images, CraftedCli, ::testing::ValuesIn(kCrafted),
                         [](const auto& i) { return test_name(i.param.name); });

// Ctrl-C once the first file is out, while the deepest folder reads the shared chain: the
// command ends with status 130, the files found so far (the head of the listing) and
// its summary.
TEST(CraftedCliInterrupt, CtrlCInTheSharedChainEndsWithTheFilesSoFar) {
  const Crafted c{"shared-chain-nested", "fat"};
  const auto img = test::unpacked_fixture(std::string("crafted/") + c.name + ".img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  RunOptions o = bounded();
  // The 64 MiB of the chain take the command a second or more; its first file is out
  // within a tenth of that.
  o.interrupt_after = std::chrono::milliseconds(400);
  const RunResult r = run_cli({"list", img->string()}, o);
  ASSERT_EQ(r.status, 130) << r.err;
  const Listed got = split(parsed(r.out));
  EXPECT_EQ(got.summary["count"], got.files.size());
  const auto want = expected(c);
  ASSERT_LE(got.files.size(), want.size());
  for (std::size_t i = 0; i < got.files.size(); ++i) EXPECT_EQ(got.files[i], want[i]) << "line " << i;
}

}  // namespace
}  // namespace sorvel
