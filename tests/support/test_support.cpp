/*
 * Gives tests scratch folders, whole-file reads and writes, repeatable pseudo-random bytes and
 * paths to fixtures. Failures to make a folder or to open a file for reading throw, while an xz
 * fixture that cannot be had comes back as nullopt, so the caller can decide. Unpacked fixtures
 * are kept in one scratch folder shared by the whole process.
 */
#include "tests/support/test_support.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

namespace sorvel::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("sorvel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    // False means the name already exists, so a folder made by another process is never adopted
    // and later deleted; the next attempt draws a new name.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // In large pieces: byte by byte takes seconds for a disk image in a sanitizer build.
  Bytes out;
  // The last piece usually comes up short and fails the read, yet gcount still counts it: 70000
  // bytes arrive as 65536, then 4464.
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) out.insert(out.end(), buf, buf + in.gcount());
  return out;
}

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  Bytes out(n);
  // The added 1 gives seed 0 a nonzero state; xorshift would never leave zero.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Shifting takes the low byte first, so a seed yields the same bytes whatever the host's byte
    // order.
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
  }
  return out;
}

std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(SORVEL_FIXTURE_DIR) / relative;
}

std::optional<std::filesystem::path> unpacked_fixture(const std::string& relative_xz) {
  namespace fs = std::filesystem;
  const std::string suffix = ".xz";
  if (relative_xz.size() <= suffix.size() ||
      relative_xz.compare(relative_xz.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::string relative = relative_xz.substr(0, relative_xz.size() - suffix.size());
  // When set, this folder is the sole source: a file absent there is not unpacked instead.
  if (const char* dir = std::getenv("SORVEL_UNPACKED_FIXTURES"); dir != nullptr && *dir != '\0') {
    const fs::path p = fs::path(dir) / relative;
    if (fs::exists(p)) return p;
    return std::nullopt;
  }
#ifdef _WIN32
  return std::nullopt;
#else
  static std::mutex lock;
  static TempDir dir;
  static std::map<std::string, fs::path> made;
  // Held through the unpacking, so two threads cannot write the same image at once.
  const std::lock_guard guard(lock);
  if (auto it = made.find(relative); it != made.end()) return it->second;
  fs::path out = dir / relative;
  fs::create_directories(out.parent_path());
  // Sparse, since the images are mostly zeros (one is 300 MB).
  const std::string cmd = "xz -dc '" + fixture(relative_xz).string() +
                          "' 2>/dev/null | cp --sparse=always /dev/stdin '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  made[relative] = out;
  return out;
#endif
}

}  // namespace sorvel::test
