#pragma once
// Small helpers shared by the test programs: scratch folders, file I/O, fixture paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/io/bytes.hpp"

namespace sorvel::test {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& data);
Bytes read_file(const std::filesystem::path& path);
// Deterministic pseudo-random bytes (xorshift), the same for the same seed everywhere.
Bytes random_bytes(std::size_t n, std::uint64_t seed);

// A committed fixture under tests/fixtures.
std::filesystem::path fixture(const std::string& relative);

// The unpacked copy of a committed ".xz" fixture ("fs/fat16.img.xz"), made once per test
// program and kept sparse; absent when it cannot be had. When SORVEL_UNPACKED_FIXTURES
// names a folder (scripts/test unpacks there for the Windows build, which has no xz), the
// copy is taken from it under the same relative path without ".xz".
std::optional<std::filesystem::path> unpacked_fixture(const std::string& relative_xz);

}  // namespace sorvel::test
