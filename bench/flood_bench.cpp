// flood_bench: the deep scan on media that hold little but headers (every flood of
// tests/engine/carve/floods.hpp: each header of the table repeated, with its footer,
// all of them in turn, heads that pass their first checks). For each one an image of
// --mib MiB is carved by the built sorvel-cli in a fresh process, as a user would run
// it; its wall time is set beside a plain read of the same image and a carve of
// pseudo-random bytes of the same size, and its peak resident memory (the child's own,
// from wait4) against the 512 MiB that no medium may make it pass.
//
// It fails (exit status 1, naming the floods) when a carve fails, a peak reaches 512 MiB,
// or a flood takes more than kMaxRatio times the carve of random bytes of the same size
// (the median of kRandomRuns carves, so that one slow start does not set the bound) and at
// least kFloorSeconds.
//
// Usage: flood_bench [--mib N] [--dir FOLDER] [--only NAME]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/machine.hpp"
#include "tests/engine/carve/floods.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1048576;
constexpr long kRssLimitKib = 512 * 1024;

// The bound on a flood's time: kMaxRatio times the random medium's. A carve of random
// bytes of 32 to 128 MiB takes some 40 ms, most of it the process start and the reading
// threads' setup, so that a tenth of a second of another process on a shared machine
// would move the ratio of a short carve past any bound: a flood carved in less than
// kFloorSeconds never fails, whatever its ratio. At the sizes the bound is meant for the
// floor is far below kMaxRatio times the random medium's time on a slow walk, and a
// walk that grows with the flood passes it by far.
constexpr double kMaxRatio = 10;
constexpr double kFloorSeconds = 1.0;
constexpr int kRandomRuns = 5;

using sorvel::bench::Clock;
using sorvel::bench::plain_read_seconds;
using sorvel::bench::seconds_since;

// Writes `size` bytes made by `next(buf)` in chunks, so that the bench's own memory stays
// small: a child started by posix_spawn reports the larger of its own peak and its
// parent's (the kernel keeps the high-water mark across the exec).
template <typename Fill>
void write_image(const fs::path& path, std::uint64_t size, Fill next) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  sorvel::Bytes chunk;
  for (std::uint64_t done = 0; done < size;) {
    next(chunk);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// `flood`'s unit repeated over `size` bytes with its tail at the end, as
// test::flood_bytes lays it.
void write_flood(const fs::path& path, const sorvel::test::Flood& flood, std::uint64_t size) {
  const std::size_t unit = flood.unit.size();
  const std::uint64_t body = size - std::min<std::uint64_t>(size, flood.tail.size());
  const std::uint64_t whole_units = body / unit * unit;
  sorvel::test::Flood plain = flood;
  plain.tail.clear();
  const sorvel::Bytes period = sorvel::test::flood_bytes(plain, (4 * kMiB / unit) * unit);
  std::uint64_t done = 0;
  write_image(path, size, [&](sorvel::Bytes& chunk) {
    if (done + period.size() <= whole_units) {
      chunk = period;
    } else if (done < whole_units) {
      chunk.assign(period.begin(), period.begin() + static_cast<std::ptrdiff_t>(whole_units - done));
    } else {
      chunk.assign(static_cast<std::size_t>(body - done), 0);
      chunk.insert(chunk.end(), flood.tail.begin(), flood.tail.end());
    }
    done += chunk.size();
  });
}

// Pseudo-random bytes, the worst case a scan meets on real media for false headers.
void write_random(const fs::path& path, std::uint64_t size) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  write_image(path, size, [&](sorvel::Bytes& chunk) {
    chunk.resize(4 * kMiB);
    for (auto& b : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<std::uint8_t>(x >> 24);
    }
  });
}

struct CarveRun {
  double seconds = 0;
  long max_rss_kib = 0;
  std::uint64_t files = 0;  // lines of its listing: one a file, then the summary
  int status = -1;
};

CarveRun carve_in_child(const fs::path& image) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string cli = SORVEL_CLI, cmd = "carve", path = image.string();
  char* argv[] = {cli.data(), cmd.data(), path.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + cli);
  CarveRun r;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
    r.files += static_cast<std::uint64_t>(std::count(buf, buf + n, '\n'));
  ::close(pipefd[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  r.seconds = seconds_since(t0);
  r.max_rss_kib = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

using sorvel::bench::Cleanup;
using sorvel::bench::load_average;

}  // namespace

int main(int argc, char** argv) {
  try {
    std::uint64_t mib = 64;
    fs::path base = fs::temp_directory_path();
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string a = argv[i];
      if (a == "--mib")
        mib = std::stoull(argv[i + 1]);
      else if (a == "--dir")
        base = argv[i + 1];
      else if (a == "--only")
        only = argv[i + 1];
      else
        throw std::invalid_argument("unknown option " + a);
    }
    const std::uint64_t size = mib * kMiB;
    Cleanup cleanup;
    cleanup.dir = base / ("sorvel-flood-bench-" + std::to_string(::getpid()));
    fs::create_directories(cleanup.dir);
    const fs::path image = cleanup.dir / "flood.img";

    const std::string load_before = load_average();
    write_random(image, size);
    const double random_read = plain_read_seconds(image);
    std::vector<CarveRun> randoms;
    for (int i = 0; i < kRandomRuns; ++i) randoms.push_back(carve_in_child(image));
    std::sort(randoms.begin(), randoms.end(),
              [](const CarveRun& a, const CarveRun& b) { return a.seconds < b.seconds; });
    const CarveRun random = randoms[randoms.size() / 2];
    const bool random_failed =
        std::any_of(randoms.begin(), randoms.end(), [](const CarveRun& r) { return r.status != 0; });
    std::printf("flood_bench: %llu MiB images, sorvel-cli carve in a fresh process each, image hot in the page cache\n",
                static_cast<unsigned long long>(mib));
    std::printf("%-28s %8s %9s %9s %10s %9s\n", "medium", "files", "carve s", "x read", "x random", "peak MiB");
    std::printf("%-28s %8llu %9.2f %9.1f %10.2f %9.1f\n", "pseudo-random bytes",
                static_cast<unsigned long long>(random.files > 0 ? random.files - 1 : 0), random.seconds,
                random.seconds / random_read, 1.0, static_cast<double>(random.max_rss_kib) / 1024);
    std::fflush(stdout);

    long worst_rss = random.max_rss_kib;
    double worst_time = 0;
    std::string worst_rss_name = "pseudo-random bytes", worst_time_name;
    bool failed = random_failed;
    std::vector<std::string> too_slow;
    for (const auto& flood : sorvel::test::floods()) {
      if (!only.empty() && flood.name != only) continue;
      write_flood(image, flood, size);
      const double read = plain_read_seconds(image);
      const CarveRun r = carve_in_child(image);
      const double ratio = r.seconds / random.seconds;
      const bool slow = ratio > kMaxRatio && r.seconds >= kFloorSeconds;
      if (slow) too_slow.push_back(flood.name);
      std::printf("%-28s %8llu %9.2f %9.1f %10.2f %9.1f%s%s\n", flood.name.c_str(),
                  static_cast<unsigned long long>(r.files > 0 ? r.files - 1 : 0), r.seconds, r.seconds / read, ratio,
                  static_cast<double>(r.max_rss_kib) / 1024, r.status == 0 ? "" : "  FAILED", slow ? "  TOO SLOW" : "");
      std::fflush(stdout);
      failed = failed || r.status != 0;
      if (r.max_rss_kib > worst_rss) worst_rss = r.max_rss_kib, worst_rss_name = flood.name;
      if (r.seconds > worst_time) worst_time = r.seconds, worst_time_name = flood.name;
    }
    std::printf("\nlargest peak: %.1f MiB (%s), %s 512 MiB; slowest flood: %.2f s (%s), %.1fx the random medium\n",
                static_cast<double>(worst_rss) / 1024, worst_rss_name.c_str(),
                worst_rss < kRssLimitKib ? "under" : "NOT under", worst_time, worst_time_name.c_str(),
                random.seconds > 0 ? worst_time / random.seconds : 0.0);
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("random medium: median of %d carves, %.3f s (fastest %.3f s, slowest %.3f s)\n", kRandomRuns,
                random.seconds, randoms.front().seconds, randoms.back().seconds);
    if (too_slow.empty()) {
      std::printf("every flood within %.0fx the random medium (or under %.1f s)\n", kMaxRatio, kFloorSeconds);
    } else {
      std::string names;
      for (const auto& n : too_slow) names += (names.empty() ? "" : ", ") + n;
      std::printf("FAILED: %zu floods over %.0fx the random medium and %.1f s: %s\n", too_slow.size(), kMaxRatio,
                  kFloorSeconds, names.c_str());
    }
    std::printf("the bench's own peak, a floor under every figure: %.1f MiB\n",
                static_cast<double>(self.ru_maxrss) / 1024);
    std::printf("%u cores, load average %s before, %s after\n", std::thread::hardware_concurrency(),
                load_before.c_str(), load_average().c_str());
    return failed || worst_rss >= kRssLimitKib || !too_slow.empty() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flood_bench: %s\n", e.what());
    return 1;
  }
}
