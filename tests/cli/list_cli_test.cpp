// sorvel-cli list end to end: on each real-media fixture it prints the expected JSON Lines,
// one object per file in reporting order and a closing {"fs", "count", "unreadable_sectors"}
// line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
};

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
  std::vector<Json> want;
  Json summary;
  for (const auto& j : expected(GetParam().stem)) {
    if (j.contains("count")) {
      summary = j;
    } else if (j["ext"] == "jpg" || j["ext"] == "png") {
      want.push_back(j);
    }
  }
  summary["count"] = want.size();
  want.push_back(summary);
  const Outcome r = cli({"list", img->string(), "--types", "JPG,png"});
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
  EXPECT_EQ(lines[0].dump(), R"({"fs":null,"count":0,"unreadable_sectors":0})");
}

// Ctrl-C part-way: the scan stops reading folders, what was found is still printed, the count
// line closes the listing, and the exit status is 130. The pipe is shrunk to one page, so the
// command blocks on its output within the first few folders and the interrupt is sure to land
// mid-scan.
TEST(ListInterrupt, CtrlCEndsTheListingCleanly) {
  const auto img = image("exfat-folders");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto want = expected("exfat-folders");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::execl(SORVEL_CLI, SORVEL_CLI, "list", img->c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no output within 30 s";
  // The first output comes from a reported file, so the handler is in place by now.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 130);

  const auto got = json_lines(out);
  ASSERT_GE(got.size(), 2U);
  const Json& summary = got.back();
  EXPECT_EQ(summary["fs"], "exfat");
  EXPECT_EQ(summary["count"].get<std::size_t>(), got.size() - 1);
  EXPECT_LT(got.size(), want.size()) << "the folders after the interrupt are not read";
  // The root holds only folders, so what was printed is the head of the full listing.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].dump(), want[i].dump()) << "line " << i;
}

}  // namespace
