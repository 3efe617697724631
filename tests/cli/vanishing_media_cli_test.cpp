// A medium that goes away while sorvel-cli list or carve reads it: the image file cut
// short, the file behind a loop device cut short (its reads then fail), the loop device
// detached. Each command is held mid-scan on a full output pipe while the medium is
// harmed, then let go: it ends with the files found so far and its summary, or with an
// error message, never a hang.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Finished {
  int status = -1;  // -1: it had to be killed
  std::string out;
  std::string err;
};

// sorvel-cli with its stdout on a pipe of one page that nobody reads until `harm` has
// run, or `after` a while into the pass. Without `after`, the harm comes once output has
// stopped growing: list blocks on the full pipe mid-scan.
Finished run_harmed(const std::vector<std::string>& args, const std::function<void()>& harm,
                    std::optional<std::chrono::milliseconds> after) {
  test::TempDir io;
  const std::string err_path = (io / "stderr").string();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = test::spawn_cli(args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {};
  }
  Finished f;
  // The pipe fills and stays full: the command is blocked in the middle of its scan.
  int queued = 0;
  int still = 0;
  if (after) std::this_thread::sleep_for(*after);
  for (int k = 0; !after && k < 3000 && still < 60; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int now = 0;
    ::ioctl(fds[0], FIONREAD, &now);
    still = now > 0 && now == queued ? still + 1 : 0;
    queued = now;
  }
  harm();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      char buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      f.out.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  f.status = std::chrono::steady_clock::now() > deadline ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  f.err = test::slurp(err_path);
  return f;
}

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  for (const auto& l : test::lines_of(out)) lines.push_back(json::parse(l));
  return lines;
}

// A small JPEG at the start of every 2 MiB of a medium of 512 MiB, the rest holes: the
// pass takes carve a second or more, and a medium cut short while it runs leaves most of
// them unfound.
constexpr std::size_t kPhotos = 256;
void write_photos_medium(const fs::path& img) {
  const Bytes jpeg = test::read_file(test::fixture("carve/baseline.jpg"));
  test::write_file(img, {});
  fs::resize_file(img, kPhotos * (2u << 20));
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  for (std::size_t k = 0; k < kPhotos; ++k) {
    f.seekp(static_cast<std::streamoff>(k * (2u << 20)));
    f.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
}

enum class Harm { truncate_image, truncate_behind_loop, detach_loop };

struct Case {
  const char* name;
  const char* command;
  Harm harm;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class VanishingMedium : public ::testing::TestWithParam<Case> {};

TEST_P(VanishingMedium, EndsWithTheFilesSoFarOrAnError) {
  const Case& c = GetParam();
  const bool list = std::string(c.command) == "list";
  test::TempDir dir;
  const fs::path img = dir / "card.img";
  if (list) {
    const auto fixture = test::unpacked_fixture("fs/exfat-folders.img.xz");
    if (!fixture) GTEST_SKIP() << "needs xz to unpack the fixture images";
    fs::copy_file(*fixture, img);
  } else {
    write_photos_medium(img);
  }
  std::optional<test::LoopDevice> loop;
  std::string medium = img.string();
  if (c.harm != Harm::truncate_image) {
    loop.emplace(img, false);
    if (loop->device().empty()) GTEST_SKIP() << "no loop device (needs root)";
    medium = loop->device();
  }
  // A loop device detached before carve opened it is an empty node, not a medium that went:
  // carve is harmed only once it printed its first file, as list is.
  const std::optional<std::chrono::milliseconds> after =
      list || c.harm == Harm::detach_loop ? std::nullopt : std::optional(std::chrono::milliseconds(150));
  std::vector<std::string> args{c.command, medium};
  // Small reads keep the pass over the image going well past the harm; behind a loop
  // device every read after the cut fails, and fails slower the smaller it is.
  if (c.harm == Harm::truncate_image && !list) args = {"carve", "--block-size", "65536", medium};
  const Finished f = run_harmed(
      args,
      [&] {
        switch (c.harm) {
          case Harm::truncate_image:
            fs::resize_file(img, 1 << 20);
            break;
          case Harm::truncate_behind_loop:
            fs::resize_file(img, 1 << 20);
            // What the device's own cache holds would still read; a card keeps no such copy.
            test::shell("blockdev --flushbufs " + test::shell_quoted(medium));
            break;
          case Harm::detach_loop:
            test::shell("losetup -d " + test::shell_quoted(medium));
            break;
        }
      },
      after);
  ASSERT_NE(f.status, -1) << "hung; printed:\n" << f.out;
  if (f.status != 0) {
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find(std::string("sorvel-cli ") + c.command + ": "), std::string::npos) << f.err;
    return;
  }
  const auto lines = json_lines(f.out);
  ASSERT_FALSE(lines.empty());
  const json& summary = lines.back();
  ASSERT_TRUE(summary.contains("count")) << f.out;
  // list closes with a line per volume before its count line.
  const std::size_t files = lines.size() - 1 - (list ? summary["volumes"].get<std::size_t>() : 0);
  EXPECT_EQ(summary["count"], files);
  // Cut to 1 MiB, the medium keeps one photo; listed, the folders printed before the harm.
  EXPECT_GE(files, list ? 20u : 1u) << "the files found before the medium went";
  // The photos past the cut are gone: the cut landed while the pass was under way. (A
  // detached loop device stays readable while it is open, so carve sees all of them.)
  if (!list && c.harm == Harm::truncate_image) {
    EXPECT_LT(summary["count"].get<std::size_t>(), kPhotos);
  }
  // Cut short behind a loop device, the reads past the cut fail; they are counted.
  if (c.harm == Harm::truncate_behind_loop) {
    EXPECT_GT(summary["unreadable_sectors"].get<std::uint64_t>(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Harms, VanishingMedium,
                         ::testing::Values(Case{"list_image_cut_short", "list", Harm::truncate_image},
                                           Case{"carve_image_cut_short", "carve", Harm::truncate_image},
                                           Case{"list_loop_backing_file_cut_short", "list", Harm::truncate_behind_loop},
                                           Case{"carve_loop_backing_file_cut_short", "carve",
                                                Harm::truncate_behind_loop},
                                           Case{"list_loop_device_detached", "list", Harm::detach_loop},
                                           Case{"carve_loop_device_detached", "carve", Harm::detach_loop}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
