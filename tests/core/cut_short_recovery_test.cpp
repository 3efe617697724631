// Files whose size the medium cannot hold (a size field past the medium's end, a chain
// that broke off before the size): the recovery saves what the medium holds of each and
// says how much is missing, never padding the file with zeros up to its size. The cards
// are tests/fixtures/bounds (scripts/make-bounds-fixtures).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvel;

struct Want {
  std::uint64_t saved;    // bytes of the saved file
  std::uint64_t missing;  // bytes said missing
  std::uint64_t content;  // its first bytes that are the fixture's line over and over
};

struct Card {
  const char* stem;
  std::map<std::string, Want> files;  // by name; those not named are whole
  friend void PrintTo(const Card& c, std::ostream* os) { *os << c.stem; }
};

class CutShortRecovery : public ::testing::TestWithParam<Card> {};

TEST_P(CutShortRecovery, SavesWhatTheMediumHoldsAndSaysWhatIsMissing) {
  const Card& card = GetParam();
  const auto img = test::unpacked_fixture(std::string("bounds/") + card.stem + ".img.xz");
  if (!img) GTEST_SKIP() << "xz is not installed";
  core::ScanRequest scan;
  scan.path = img->string();
  const core::ScanOutcome found = core::run_scan(scan, {});
  ASSERT_FALSE(found.error) << *found.error;
  const test::TempDir out;
  core::RecoveryRequest req;
  req.source = img->string();
  req.out = (out / "saved").string();
  for (const Recovered& r : found.results)
    if (r.sig_name == "fs") req.items.push_back({r, "", std::nullopt});
  std::vector<core::SavedFile> saved;
  core::RecoveryEvents ev;
  ev.saved = [&](const core::SavedFile& s) { saved.push_back(s); };
  const core::RecoveryReport report = core::run_recovery(req, ev);
  EXPECT_TRUE(report.failures.empty());
  std::size_t cut = 0;
  for (const core::SavedFile& s : saved) {
    const Recovered& r = req.items[s.item].rec;
    const std::uint64_t size = fs::file_size(s.path);
    EXPECT_LE(size, fs::file_size(*img)) << r.path;
    const auto want = card.files.find(r.path);
    if (want == card.files.end()) {
      EXPECT_EQ(size, r.size) << r.path;
      EXPECT_EQ(s.missing_bytes, 0u) << r.path;
      continue;
    }
    ++cut;
    EXPECT_EQ(size, want->second.saved) << r.path;
    EXPECT_EQ(s.missing_bytes, want->second.missing) << r.path;
    EXPECT_EQ(s.missing_bytes + size, r.size) << r.path;
    const Bytes bytes = test::read_file(s.path);
    const Bytes content = test::fixture_file_content(want->second.content);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes.begin())) << r.path;
  }
  EXPECT_EQ(cut, card.files.size());
  EXPECT_EQ(report.cut_short, card.files.size());
}

INSTANTIATE_TEST_SUITE_P(Cards, CutShortRecovery,
                         ::testing::Values(
                             // One 4 KiB cluster of a file whose size field says 4 GiB - 1.
                             Card{"huge-fat32", {{"BIG.BIN", {4096, 4294963199u, 4096}}}},
                             // A NoFatChain file saying 2^64 - 4096 bytes: the 40,000 written, and the slack of
                             // its last cluster, up to the image's end.
                             Card{"huge-exfat", {{"huge.bin", {40960, 18446744073709506560u, 40000}}}},
                             // A size field claiming the volume: its first cluster, then what its chain runs into.
                             Card{"greedy-size",
                                  {{"A.BIN", {34247168, 11776, 512}}, {"FILL.BIN", {512, 34246144, 0}}}}),
                         [](const auto& info) {
                           std::string n = info.param.stem;
                           for (char& c : n) c = c == '-' ? '_' : c;
                           return n;
                         });

}  // namespace
