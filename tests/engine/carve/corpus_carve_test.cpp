// The deep scan over the corpus laid one file after another: how many files of each
// kind come back byte-exact (at their offset, of their length, under their extension),
// and how many files are carved that begin where no real file does. The floors are the
// counts the carver reached when they were set: an end rule that gets better raises
// them, none may fall below them.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "engine/carve/carver.hpp"
#include "tests/engine/carve/corpus.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::Gap;

struct Tally {
  std::map<std::string, int> planted, exact;
  int false_files = 0;  // carved files that begin where no corpus file does
  int wrong_ends = 0;   // carved at a corpus file's offset, but not that file
};

Tally tally(const test::CorpusImage& img, const std::vector<Recovered>& got) {
  Tally t;
  std::map<std::uint64_t, const test::Placed*> at;
  for (const test::Placed& p : img.placed) {
    at[p.offset] = &p;
    ++t.planted[p.file->kind];
    t.exact[p.file->kind] += 0;
  }
  for (const Recovered& r : got) {
    const auto it = at.find(r.offset);
    if (it == at.end()) {
      ++t.false_files;
      continue;
    }
    const test::Placed& p = *it->second;
    const bool ext_ok = std::find(p.file->exts.begin(), p.file->exts.end(), r.ext) != p.file->exts.end();
    if (r.size == p.size && ext_ok) {
      ++t.exact[p.file->kind];
    } else {
      ++t.wrong_ends;
    }
  }
  return t;
}

std::string table_of(const Tally& t) {
  std::ostringstream os;
  int planted = 0, exact = 0;
  for (const auto& [kind, n] : t.planted) {
    os << "  " << std::left << std::setw(8) << kind << std::right << std::setw(3) << t.exact.at(kind) << " of " << n
       << "\n";
    planted += n;
    exact += t.exact.at(kind);
  }
  os << "  exact " << exact << " of " << planted << "; false files " << t.false_files << "; wrong ends " << t.wrong_ends
     << "\n";
  return os.str();
}

struct LayoutCase {
  const char* name;
  Gap gap;
  std::size_t column;  // in kFloors
  int most_false;      // false files, at most
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Exact files per kind, at least, in the layouts back to back, zeros to 4 KiB, random
// bytes between, mixed gaps: the counts when the floors were set (every file).
const std::map<std::string, std::array<int, 4>> kFloors = {
    {"7z", {2, 2, 2, 2}},      {"AVI", {2, 2, 2, 2}},    {"BMP", {3, 3, 3, 3}},  {"GIF", {3, 3, 3, 3}},
    {"HEIC", {3, 3, 3, 3}},    {"JPEG", {5, 5, 5, 5}},   {"MOV", {6, 6, 6, 6}},  {"MP3", {4, 4, 4, 4}},
    {"MP4", {5, 5, 5, 5}},     {"OLE", {6, 6, 6, 6}},    {"PDF", {4, 4, 4, 4}},  {"PNG", {3, 3, 3, 3}},
    {"RAR", {2, 2, 2, 2}},     {"SQLite", {2, 2, 2, 2}}, {"TIFF", {4, 4, 4, 4}}, {"WAV", {2, 2, 2, 2}},
    {"ZIP", {10, 10, 10, 10}}, {"gzip", {2, 2, 2, 2}},
};

class CorpusCarve : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CorpusCarve, ExactFilesPerKindStayAtLeastTheirFloor) {
  const LayoutCase& c = GetParam();
  const std::optional<test::CorpusImage> img = test::lay_corpus(c.gap);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  test::TempDir tmp;
  fs::path image = tmp / "corpus.img";
  // Set to a folder, the images are kept there, to compare other carvers on them.
  if (const char* keep = std::getenv("SORVEL_KEEP_CORPUS_IMAGES")) {
    image = fs::path(keep) / (c.name + std::string(".img"));
    // Where each file lies, one a line ("offset size name ext ..."), to score another carver.
    std::ofstream placed(fs::path(keep) / (c.name + std::string(".placed")));
    for (const test::Placed& p : img->placed) {
      placed << p.offset << ' ' << p.size << ' ' << p.file->name;
      for (const std::string& e : p.file->exts) placed << ' ' << e;
      placed << '\n';
    }
  }
  test::write_file(image, img->bytes);

  CarveOptions o;
  o.deliver = Delivery::defer;
  o.block_size = 256 * 1024;  // several blocks, so ends are settled across block boundaries
  const Tally t = tally(*img, carve(image.string(), "", o).files);
  std::cout << "[ corpus   ] " << c.name << "\n" << table_of(t);

  for (const auto& [kind, n] : t.planted) {
    const auto floor = kFloors.find(kind);
    ASSERT_NE(floor, kFloors.end()) << "no floor for " << kind;
    EXPECT_GE(t.exact.at(kind), floor->second.at(c.column)) << kind << " files carved exactly, fewer than before";
  }
  EXPECT_LE(t.false_files, c.most_false);
}

// The corpus as it stands: 68 files of the 18 kinds.
TEST(CorpusCarve, CorpusHoldsEveryKind) {
  const std::optional<test::CorpusImage> img = test::lay_corpus(Gap::none);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  std::set<std::string> kinds;
  for (const test::Placed& p : img->placed) kinds.insert(p.file->kind);
  EXPECT_EQ(img->placed.size(), 68u);
  EXPECT_EQ(kinds.size(), 18u);
}

// Random bytes, as a card's free space holds where videos or encrypted data were: every
// file carved from them is false. Chance headers come by the hundred (FF D8 FF and
// 1F 8B 08 once in 16 MiB each); their first structures fail at once. At most two false
// files in 2 GiB is the goal; these 192 MiB hold none.
TEST(RandomBytes, GiveNoFalseFiles) {
  std::map<std::string, int> false_files;
  for (const std::uint64_t seed : {11, 12, 13}) {
    RawDevice dev("random", std::make_unique<test::MemoryMedium>(test::random_bytes(64u << 20, seed)), 512);
    CarveOptions o;
    o.deliver = Delivery::defer;
    for (const Recovered& r : carve(dev, "", o).files) ++false_files[r.ext];
  }
  std::string listing;
  for (const auto& [ext, n] : false_files) listing += " " + ext + " " + std::to_string(n);
  EXPECT_TRUE(false_files.empty()) << "false files:" << listing;
}

INSTANTIATE_TEST_SUITE_P(Carve, CorpusCarve,
                         ::testing::Values(LayoutCase{"back_to_back", Gap::none, 0, 0},
                                           LayoutCase{"zeros_to_4k", Gap::zeros, 1, 0},
                                           LayoutCase{"random_between", Gap::random, 2, 0},
                                           LayoutCase{"mixed_gaps", Gap::mixed, 3, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel
