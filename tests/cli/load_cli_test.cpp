// sorvel-cli on the images of scripts/make-load-images, small cards that load what comes
// after the scan: thousands of files of one name, folder paths of 30 KB under twenty
// thousand files, two million short entries, a listing of thousands of lines, and a
// destination that cannot be made.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::lines_of;
using test::run_cli;
using test::RunOptions;
using test::RunResult;

std::optional<fs::path> load_image(const std::string& stem) {
  return test::unpacked_fixture("load/" + stem + ".img.xz");
}

RunOptions measured(std::chrono::seconds timeout) {
  RunOptions o;
  o.timeout = timeout;  // a hang, not a speed
  // The sanitizer keeps freed memory in quarantine; without it the figure is the command's.
  o.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0"};
  return o;
}

std::size_t count_of(const std::string& out, const std::string& key) {
  std::size_t n = 0;
  for (const auto& l : lines_of(out))
    if (json::parse(l).contains(key)) ++n;
  return n;
}

// 8,000 root entries all named IMG.JPG: every one saved, IMG.JPG then IMG_1.JPG to
// IMG_7999.JPG, each with its own bytes. Numbered from _1 upwards each time, this ran
// past a minute and a half.
TEST(LoadCli, EightThousandFilesOfOneNameAreAllSavedNumbered) {
  const auto img = load_image("same-names");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  test::TempDir out;
  const RunResult r =
      run_cli({"recover", img->string(), "--to", out.path().string()}, measured(std::chrono::seconds(60)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "saved"), 8001u) << "8,000 files and the summary";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path())) ++files;
  EXPECT_EQ(files, 8000u);
  const auto text = [&](const char* name) {
    const Bytes b = test::read_file(out / name);
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text("IMG.JPG"), "same name 00000\n");
  EXPECT_EQ(text("IMG_1.JPG"), "same name 00001\n");
  EXPECT_EQ(text("IMG_7999.JPG"), "same name 07999\n");
}

// Runs sorvel-cli with `args`, its stdout into `out`, and gives its exit status and peak
// resident memory in KiB. Forked while this process is small and with no output held
// here: a child's peak counts the memory it had before its exec.
std::pair<int, long> run_measured(const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0", 1);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    std::vector<char*> argv = {const_cast<char*>(SORVEL_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SORVEL_CLI, argv.data());
    ::_exit(127);
  }
  int st = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &st, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), usage.ru_maxrss};
}

// 40 nested folders of 255 CJK characters over 20,000 files: each found file carried a
// copy of the 30 KB path, 613 MB for scan and 1.2 GB for recover. Shared, the peak stays
// far below that.
TEST(LoadCli, FolderPathsOfThirtyKilobytesAreSharedByTheirFiles) {
  const auto img = load_image("deep-cjk-folders");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  std::string deepest;
  for (int k = 0; k < 40; ++k) {
    if (k > 0) deepest += "/";
    for (int c = 0; c < 255; ++c) deepest += "\u5199";
  }
  constexpr long kMaxRssKib = 256 * 1024;
  test::TempDir dir;
  // Each line read and let go, and looked into, not parsed: the output is 600 MB.
  const std::string folder_field = "\"folder\":\"" + deepest + "\"";
  const auto lines_with = [&](const fs::path& file, const char* key) {
    std::ifstream in(file);
    const std::string key_field = "{\"" + std::string(key) + "\":";
    std::size_t n = 0, under_deepest = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(key_field)) continue;
      ++n;
      if (line.find(folder_field) != std::string::npos) ++under_deepest;
    }
    return std::make_pair(n, under_deepest);
  };

  const auto [scan_status, scan_peak] = run_measured({"scan", img->string()}, dir / "scan.jsonl");
  ASSERT_EQ(scan_status, 0);
  EXPECT_EQ(lines_with(dir / "scan.jsonl", "path"), std::make_pair(std::size_t{20000}, std::size_t{20000}));
  EXPECT_LT(scan_peak, kMaxRssKib) << "peak resident memory of sorvel-cli scan, KiB";
  fs::remove(dir / "scan.jsonl");

  const auto [rec_status, rec_peak] =
      run_measured({"recover", img->string(), "--to", (dir / "out").string()}, dir / "recover.jsonl");
  ASSERT_EQ(rec_status, 0);
  EXPECT_EQ(lines_with(dir / "recover.jsonl", "saved"), std::make_pair(std::size_t{20001}, std::size_t{20000}))
      << "20,000 files and the summary";
  EXPECT_LT(rec_peak, kMaxRssKib) << "peak resident memory of sorvel-cli recover, KiB";
}

// 2,000,000 deleted files of short names in 100 folders of 20,000 (a 75 MB card): the
// session held a record of some 300 bytes for each, and a copy of each in its results,
// 1.1 GB for scan. It now hands each file on and keeps none: every one is listed, each
// once, and the peak stays far below 512 MiB.
TEST(LoadCli, TwoMillionShortEntriesAreScannedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Some 20 s of scan in a release build, past five minutes under the sanitizers.
  if (std::getenv("SORVEL_HEAVY_TESTS") == nullptr)
    GTEST_SKIP() << "2,000,000 files take minutes under the sanitizers: SORVEL_HEAVY_TESTS=1 runs it";
#endif
  const auto img = load_image("many-short-entries");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  constexpr long kMaxRssKib = 512 * 1024;
  constexpr std::size_t kFolders = 100, kFiles = 20000;
  test::TempDir dir;
  const auto [status, peak] = run_measured({"scan", img->string()}, dir / "scan.jsonl");
  ASSERT_EQ(status, 0);
  EXPECT_LT(peak, kMaxRssKib) << "peak resident memory of sorvel-cli scan, KiB";
  // Each line looked into, not parsed: {"path":"_0001234.JPG","folder":"D0000056",...
  std::vector<bool> seen(kFolders * kFiles);
  std::size_t lines = 0, odd = 0, again = 0;
  std::string summary;
  std::ifstream in(dir / "scan.jsonl");
  const std::string head = "{\"path\":\"_", middle = ".JPG\",\"folder\":\"D";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{\"path\":")) {
      summary = line;
      continue;
    }
    ++lines;
    const std::size_t at = head.size() + 7;
    if (!line.starts_with(head) || line.compare(at, middle.size(), middle) != 0 ||
        line.compare(at + middle.size() + 7, 2, "\",") != 0) {
      if (odd++ < 3) ADD_FAILURE() << line;
      continue;
    }
    const std::size_t file = std::stoul(line.substr(head.size(), 7));
    const std::size_t folder = std::stoul(line.substr(at + middle.size(), 7));
    if (file >= kFiles || folder >= kFolders) {
      if (odd++ < 3) ADD_FAILURE() << line;
      continue;
    }
    std::vector<bool>::reference s = seen[folder * kFiles + file];
    if (s) ++again;
    s = true;
  }
  EXPECT_EQ(lines, kFolders * kFiles);
  EXPECT_EQ(odd, 0u);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(kFolders * kFiles));
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(json::parse(summary).value("count", std::size_t{0}), kFolders * kFiles) << summary;
}

// Saving the same two million files: the records wait for their turn packed, some 100
// bytes each, where whole ones took 1.3 GB. Minutes even in a release build (two million
// files are made), so it runs when asked for only.
TEST(LoadCli, TwoMillionShortEntriesAreSavedInBoundedMemory) {
  if (std::getenv("SORVEL_HEAVY_TESTS") == nullptr)
    GTEST_SKIP() << "saving 2,000,000 files takes minutes: SORVEL_HEAVY_TESTS=1 runs it";
  const auto img = load_image("many-short-entries");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  constexpr long kMaxRssKib = 512 * 1024;
  test::TempDir dir;
  const auto [status, peak] =
      run_measured({"recover", img->string(), "--to", (dir / "out").string()}, dir / "recover.jsonl");
  ASSERT_EQ(status, 0);
  EXPECT_LT(peak, kMaxRssKib) << "peak resident memory of sorvel-cli recover, KiB";
  const std::vector<std::string> lines = lines_of(test::slurp(dir / "recover.jsonl"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(json::parse(lines.back()).value("saved", std::size_t{0}), 2000000u) << lines.back();
}

// A listing of 8,000 files goes out in a few batches, not in a write call per line, and
// whole: every line is there at the end.
TEST(LoadCli, ListWritesItsLinesInBatches) {
  const auto img = load_image("same-names");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  if (!test::shell("command -v strace")) GTEST_SKIP() << "strace missing";
  test::TempDir dir;
  const fs::path out = dir / "list.jsonl", trace = dir / "trace.log";
  // LeakSanitizer cannot run under ptrace; the traced run is about its writes.
  ASSERT_TRUE(test::shell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=write -o " +
                          test::shell_quoted(trace.string()) + " " + test::shell_quoted(SORVEL_CLI) + " list " +
                          test::shell_quoted(img->string()) + " >" + test::shell_quoted(out.string())));
  EXPECT_EQ(lines_of(test::slurp(out)).size(), 8002u) << "8,000 files, the volume and the summary";
  std::ifstream log(trace);
  std::size_t writes = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("write(1,") != std::string::npos) ++writes;
  EXPECT_GE(writes, 2u) << "the first line at once, the rest after";
  // A line per write would be 8,002; batches of 64 KiB are about 20. A batch also goes out
  // once its first line is 50 ms old, so a slow run (sanitizers, a busy machine) makes more
  // of them: at most a tenth of the lines.
  EXPECT_LT(writes, 800u) << "write calls to stdout for 8,002 lines";
}

// --keep-folders where rebuilt folders and files meet: a file "folder" beside a folder
// ".." (plain, "folder"), "Photos" beside "Photos.", "dcim" beside "DCIM", and 30 nested
// folders of 200-character names over 20 files. Each folder refused for the file's name
// failed its files "Not a directory", and the deep ones "File name too long"; now every
// one of the 26 is saved, the deep ones under a shortened tree that their lines name. On
// an exFAT destination, which ignores case, "dcim" and "DCIM" clash as well.
TEST(LoadCli, KeptFoldersMeetingFilesOfTheirNameLoseNoFile) {
  const auto img = load_image("folder-clashes");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const auto check = [&](const fs::path& out) {
    const RunResult r = run_cli({"recover", img->string(), "--keep-folders", "--to", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t saved = 0, shortened = 0;
    for (const auto& l : lines_of(r.out)) {
      const json j = json::parse(l);
      if (!j.contains("folder")) continue;
      EXPECT_TRUE(j.contains("saved")) << l;
      ++saved;
      if (j.value("folder_shortened", false)) {
        ++shortened;
        EXPECT_LT(j["saved"].get<std::string>().size(), 4096u);
      }
    }
    EXPECT_EQ(saved, 26u);
    EXPECT_EQ(shortened, 20u);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 26u);
    EXPECT_TRUE(fs::is_regular_file(out / "folder"));
    EXPECT_TRUE(fs::is_regular_file(out / "folder_1" / "inside 0.txt"));
    EXPECT_TRUE(fs::is_regular_file(out / "Photos_1" / "inside 1.txt"));
  };
  {
    SCOPED_TRACE("a destination that tells case apart");
    test::TempDir out;
    check(out.path());
  }
  // An exFAT destination through FUSE (no kernel driver needed), which ignores case.
  test::TempDir exfat;
  const fs::path dest = exfat / "dest.img", mnt = exfat / "mnt";
  fs::create_directory(mnt);
  if (!test::shell("command -v mkfs.exfat && command -v mount.exfat-fuse && truncate -s 16M " +
                   test::shell_quoted(dest.string()) + " && mkfs.exfat " + test::shell_quoted(dest.string())))
    GTEST_SKIP() << "mkfs.exfat or exfat-fuse missing";
  test::LoopDevice loop(dest, false);  // the driver takes a block device only
  if (loop.device().empty() ||
      !test::shell("mount.exfat-fuse " + test::shell_quoted(loop.device()) + " " + test::shell_quoted(mnt.string())))
    GTEST_SKIP() << "cannot mount the exFAT destination (needs root, a loop device and FUSE)";
  struct Unmount {
    fs::path dir;
    ~Unmount() { test::shell("fusermount -u " + test::shell_quoted(dir.string())); }
  } unmount{mnt};
  SCOPED_TRACE("an exFAT destination, which ignores case");
  check(mnt / "out");
  EXPECT_TRUE(fs::is_regular_file(mnt / "out" / "dcim"));
  EXPECT_TRUE(fs::is_regular_file(mnt / "out" / "DCIM_1" / "inside 2.txt"));
}

// recover --to a folder under a read-only mount: the folder's own error, once, before
// any file is tried; not "No such file or directory" for each of 8,000 files.
TEST(LoadCli, AFolderThatCannotBeMadeIsSaidOnce) {
  const auto img = load_image("same-names");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  test::TempDir ro;
  if (!test::shell("mount -t tmpfs -o ro,size=1m sorvel-test " + test::shell_quoted(ro.path().string())))
    GTEST_SKIP() << "cannot mount a read-only tmpfs (needs root)";
  const RunResult r = run_cli({"recover", img->string(), "--to", (ro / "out").string()});
  test::shell("umount " + test::shell_quoted(ro.path().string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_of(r.out, "failed"), 0u);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_NE(err[0].find("cannot create " + (ro / "out").string()), std::string::npos) << err[0];
  EXPECT_NE(err[0].find(std::make_error_code(std::errc::read_only_file_system).message()), std::string::npos) << err[0];
}

}  // namespace
}  // namespace sorvel
