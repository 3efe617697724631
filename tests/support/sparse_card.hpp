#pragma once
// A card without a filesystem for the deep scan: real files at chosen offsets of an image
// that is otherwise a hole, so that it can be gigabytes large and cost nothing.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "engine/io/bytes.hpp"

namespace sorvel::test {

inline void write_sparse_card(const std::filesystem::path& image, std::uint64_t size,
                              const std::vector<std::pair<std::uint64_t, Bytes>>& files) {
  std::ofstream f(image, std::ios::binary | std::ios::trunc);
  for (const auto& [at, bytes] : files) {
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  f.seekp(static_cast<std::streamoff>(size - 1));
  f.put('\0');
}

}  // namespace sorvel::test
