#pragma once
// Expected listings kept beside the committed images (NAME.expected.jsonl, as sorvel-cli
// list prints them), read back as FoundFile records, and the comparison of a listing with
// one, showing only the lines that differ.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/fsscan/fsscan.hpp"

namespace sorvel::test {

struct Listing {
  std::optional<std::string> fs;  // from the closing line, where the file has one
  std::vector<FoundFile> files;
  std::vector<nlohmann::json> volumes;  // the volume lines, in order
};

inline RecoveryState state_of(const std::string& text) {
  if (text == "partly overwritten") return RecoveryState::partly_overwritten;
  if (text == "overwritten") return RecoveryState::overwritten;
  if (text == "damaged") return RecoveryState::damaged;
  return RecoveryState::intact;
}

inline const char* text_of(RecoveryState s) {
  switch (s) {
    case RecoveryState::intact:
      return "intact";
    case RecoveryState::partly_overwritten:
      return "partly overwritten";
    case RecoveryState::overwritten:
      return "overwritten";
    case RecoveryState::damaged:
      return "damaged";
  }
  return "?";
}

inline Listing read_listing(const std::filesystem::path& jsonl) {
  Listing e;
  std::ifstream in(jsonl);
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line);
    if (j.contains("partition")) {
      e.volumes.push_back(j);
      continue;
    }
    if (j.contains("count")) {
      if (!j["fs"].is_null()) e.fs = j["fs"].get<std::string>();
      EXPECT_EQ(j["count"].get<std::size_t>(), e.files.size()) << "count line of " << jsonl;
      EXPECT_EQ(j["volumes"].get<std::size_t>(), e.volumes.size()) << "count line of " << jsonl;
      continue;
    }
    FoundFile f;
    f.name = j["name"].get<std::string>();
    f.ext = j["ext"].get<std::string>();
    f.offset = j["offset"].get<std::uint64_t>();
    f.size = j["size"].get<std::uint64_t>();
    f.deleted = j["deleted"].get<bool>();
    if (!j["date"].is_null()) f.date = j["date"].get<std::string>();
    f.folder = j["folder"].get<std::string>();
    f.volume = j["volume"].get<std::uint32_t>();
    f.state = state_of(j["state"].get<std::string>());
    if (j.contains("extents")) {
      for (const auto& run : j["extents"])
        f.extents.push_back({run[0].get<std::uint64_t>(), run[1].get<std::uint64_t>()});
    } else {
      f.extents.push_back({f.offset, f.size});  // printed only for any other shape
    }
    e.files.push_back(f);
  }
  return e;
}

// One file as a line, its state and its runs included.
inline std::string line_of(const FoundFile& f) {
  std::ostringstream os;
  os << "#" << f.volume << " " << (f.folder.empty() ? "" : f.folder + "/") << f.name << " | ext=" << f.ext
     << " | off=" << f.offset << " | size=" << f.size << " | " << (f.deleted ? "deleted" : "live") << " | "
     << text_of(f.state) << " | " << (f.date ? *f.date : "null");
  for (const auto& e : f.extents) os << " [" << e.offset << "+" << e.length << "]";
  return os.str();
}

// Equal listings, or the lines that differ (a whole listing is too long to read in a failure).
inline ::testing::AssertionResult same_listing(const std::vector<FoundFile>& got, const std::vector<FoundFile>& want) {
  std::ostringstream diff;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(got.size(), want.size()) && shown < 12; ++i) {
    const std::string g = i < got.size() ? line_of(got[i]) : "(none)";
    const std::string w = i < want.size() ? line_of(want[i]) : "(none)";
    if (g != w) {
      diff << "\n  #" << i << " got:  " << g << "\n  #" << i << " want: " << w;
      ++shown;
    }
  }
  if (shown == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.size() << " files, want " << want.size() << diff.str();
}

}  // namespace sorvel::test
