// Cards used for a while and then emptied (scripts/make-fs-fixtures: photos written and
// deleted, more written into their holes, whole folders deleted after the last write): the
// deleted files the quick scan's clusters give back byte for byte, counted against the
// originals the fixture script wrote, side by side with The Sleuth Kit's `icat -r`, which
// NAME.icat.txt records and, where it is installed, is asked again. Linux only (xz, icat).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using sorvel::FoundFile;
using sorvel::RecoveryState;

struct Card {
  const char* stem;
  friend void PrintTo(const Card& c, std::ostream* os) { *os << c.stem; }
};

const Card kCards[] = {{"recovery-fat32"}, {"recovery-exfat"}, {"recovery-exfat-kept-fat"}};

// The files the fills deleted, by path: their size and whether icat -r gives them whole.
struct Original {
  std::uint64_t size = 0;
  bool icat_whole = false;
};

std::map<std::string, Original> deleted_originals(const Card& c) {
  std::map<std::string, Original> out;
  std::ifstream in(sorvel::test::fixture(std::string("fs/") + c.stem + ".icat.txt"));
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    out[line.substr(0, a)] = {std::stoull(line.substr(a + 1, b - a - 1)), line.substr(b + 1) == "identical"};
  }
  return out;
}

std::string path_of(const FoundFile& f) { return f.folder.empty() ? f.name : f.folder + "/" + f.name; }

sorvel::Bytes bytes_through(const fs::path& img, const std::vector<sorvel::Extent>& extents) {
  std::ifstream in(img, std::ios::binary);
  sorvel::Bytes out;
  for (const auto& e : extents) {
    const std::size_t at = out.size();
    out.resize(at + e.length);
    in.seekg(static_cast<std::streamoff>(e.offset));
    in.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(e.length));
  }
  return out;
}

bool whole(const fs::path& img, const FoundFile& f) {
  return bytes_through(img, f.extents) == sorvel::test::recovery_content(path_of(f), f.size);
}

#ifndef _WIN32
std::optional<std::string> run(const std::string& cmd) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// What icat -r gives back whole now: every deleted entry fls lists, orphans included, whose
// bytes are an original's (the first line names it) of that original's size.
std::optional<std::set<std::string>> icat_whole_now(const fs::path& img,
                                                    const std::map<std::string, Original>& originals) {
  const auto fls = run("fls -r -p -l '" + img.string() + "' 2>/dev/null");
  if (!fls) return std::nullopt;
  std::set<std::string> out;
  std::istringstream rows(*fls);
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind("r/r * ", 0) != 0 && row.rfind("-/r * ", 0) != 0) continue;
    const std::string head = row.substr(0, row.find('\t'));
    const std::string inode = head.substr(head.rfind(' ') + 1, head.find_first_of("-:", 6) - head.rfind(' ') - 1);
    const auto got = run("icat -r '" + img.string() + "' " + inode + " 2>/dev/null");
    if (!got) continue;
    for (const auto& [path, o] : originals) {
      const sorvel::Bytes want = sorvel::test::recovery_content(path, o.size);
      if (std::string(want.begin(), want.end()) == *got) out.insert(path);
    }
  }
  return out;
}
#endif

class RecoveryCards : public ::testing::TestWithParam<Card> {
 protected:
  void SetUp() override {
    img_ = sorvel::test::unpacked_fixture(std::string("fs/") + GetParam().stem + ".img.xz");
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
    files_ = sorvel::quick_scan(img_->string()).files;
  }
  std::optional<fs::path> img_;
  std::vector<FoundFile> files_;
};

// Every deleted file icat gives back whole comes back whole through the quick scan's
// extents too, and in all at least as many do.
TEST_P(RecoveryCards, DeletedFilesComeBackAtLeastAsOftenAsWithIcat) {
  const auto originals = deleted_originals(GetParam());
  ASSERT_GE(originals.size(), 30u);
  std::set<std::string> ours;
  for (const auto& f : files_)
    if (f.deleted && originals.count(path_of(f)) != 0 && whole(*img_, f)) ours.insert(path_of(f));
  std::size_t icat = 0;
  for (const auto& [path, o] : originals) {
    if (!o.icat_whole) continue;
    ++icat;
    EXPECT_EQ(ours.count(path), 1u) << path << " comes back whole with icat";
  }
  EXPECT_GE(ours.size(), icat);
  std::cout << "[ recovered ] " << GetParam().stem << ": " << ours.size() << " of " << originals.size()
            << " deleted files whole by the quick scan, " << icat << " by icat -r\n";
#ifndef _WIN32
  if (std::system("command -v icat >/dev/null 2>&1") == 0) {
    std::set<std::string> recorded;
    for (const auto& [path, o] : originals)
      if (o.icat_whole) recorded.insert(path);
    const auto now = icat_whole_now(*img_, originals);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(*now, recorded) << "icat gives back other files than the card's record says";
  }
#endif
}

// Live files come back as written; a deleted file that comes back whole says "intact"; one
// whose first cluster another file holds now says "overwritten".
TEST_P(RecoveryCards, StatesTellWhatTheClustersHold) {
  std::vector<sorvel::Extent> live;
  for (const auto& f : files_) {
    if (f.deleted) continue;
    EXPECT_TRUE(whole(*img_, f)) << path_of(f);
    EXPECT_EQ(f.state, RecoveryState::intact) << path_of(f);
    live.insert(live.end(), f.extents.begin(), f.extents.end());
  }
  int overwritten = 0;
  for (const auto& f : files_) {
    if (!f.deleted) continue;
    if (whole(*img_, f)) {
      EXPECT_EQ(f.state, RecoveryState::intact) << path_of(f);
    }
    const bool taken = std::any_of(live.begin(), live.end(), [&](const sorvel::Extent& e) {
      return f.offset >= e.offset && f.offset < e.offset + e.length;
    });
    if (taken) {
      EXPECT_EQ(f.state, RecoveryState::overwritten) << path_of(f);
    }
    overwritten += f.state == RecoveryState::overwritten ? 1 : 0;
  }
  // A party photo deleted early lost its clusters to the trip photos written after it.
  EXPECT_GE(overwritten, 1);
}

INSTANTIATE_TEST_SUITE_P(Cards, RecoveryCards, ::testing::ValuesIn(kCards), [](const auto& i) {
  std::string s = i.param.stem;
  for (char& ch : s)
    if (ch == '-') ch = '_';
  return s;
});

}  // namespace
