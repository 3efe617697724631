#pragma once
// What every benchmark needs of the machine it runs on: how busy it was, a scratch
// folder that goes away however the run ends, a clock, and the speed of a plain read,
// the baseline the scans are set against.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>

namespace sorvel::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

// Removes `dir` and everything in it when it goes out of scope.
struct Cleanup {
  std::filesystem::path dir;
  ~Cleanup() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Seconds to read `path` whole by plain 8 MiB preads into one page-aligned buffer, as a
// raw-device reader must use. With `misalign` the buffer starts that many bytes past a
// page, as a malloc'd vector does: the kernel's copy out of the page cache is several
// times slower into such a buffer on some CPUs, which a second figure can show.
inline double plain_read_seconds(const std::filesystem::path& path, std::size_t misalign = 0) {
  constexpr std::size_t kBlock = 8u << 20, kPage = 4096;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  std::unique_ptr<std::uint8_t, decltype(&std::free)> mem(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPage, kBlock + kPage)), &std::free);
  if (!mem) {
    ::close(fd);
    throw std::bad_alloc();
  }
  const std::span<std::uint8_t> buf(mem.get() + misalign, kBlock);
  std::fill(buf.begin(), buf.end(), std::uint8_t{0});
  const auto t0 = Clock::now();
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "pread " + path.string());
    }
    if (n == 0) break;
    at += n;
  }
  const double s = seconds_since(t0);
  ::close(fd);
  return s;
}

}  // namespace sorvel::bench
