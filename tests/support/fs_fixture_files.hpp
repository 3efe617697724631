#pragma once
// What scripts/make-fs-fixtures puts on its images: every file of the standard tree holds
// the line "sorvel fixture content" over and over, cut at the file's size, every file of a
// recovery card its own lines; and each image's listing, as NAME.expected.jsonl says the
// quick scan must print it.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/io/bytes.hpp"
#include "engine/types.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

inline Bytes fixture_file_content(std::uint64_t size) {
  constexpr std::string_view kLine = "sorvel fixture content\n";
  Bytes out(size);
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kLine[i % kLine.size()]);
  return out;
}

// What scripts/make-fs-fixtures puts in each file of its recovery cards: the header of
// its type, then the lines "PATH NNNNNNNN" counting up from 0, cut at its size.
inline Bytes recovery_content(const std::string& path, std::uint64_t size) {
  std::string out;
  const std::string ext = path.substr(path.rfind('.') + 1);
  if (ext == "jpg") out = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  if (ext == "png") out = "\x89PNG\r\n\x1A\n";
  if (ext == "mp4")
    out = std::string(
        "\x00\x00\x00\x18"
        "ftypisom",
        12);
  if (ext == "pdf") out = "%PDF-1.4\n";
  char line[32];
  for (unsigned k = 0; out.size() < size; ++k) {
    std::snprintf(line, sizeof line, " %08u\n", k);
    out += path + line;
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

struct ListedFile {
  std::string name, folder, ext;
  std::uint64_t offset = 0, size = 0;
  bool deleted = false;
  std::optional<std::string> date;
  std::vector<Extent> extents;  // as printed: only for two runs or more
};

// The files of tests/fixtures/fs/STEM.expected.jsonl, in listing order.
inline std::vector<ListedFile> expected_listing(const std::string& stem) {
  std::vector<ListedFile> out;
  std::ifstream in(fixture("fs/" + stem + ".expected.jsonl"));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line);
    if (!j.contains("name")) continue;  // the summary
    ListedFile f;
    f.name = j["name"];
    f.folder = j["folder"];
    f.ext = j["ext"];
    f.offset = j["offset"];
    f.size = j["size"];
    f.deleted = j["deleted"];
    if (!j["date"].is_null()) f.date = j["date"].get<std::string>();
    if (j.contains("extents"))
      for (const auto& e : j["extents"]) f.extents.push_back({e[0].get<std::uint64_t>(), e[1].get<std::uint64_t>()});
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace sorvel::test
