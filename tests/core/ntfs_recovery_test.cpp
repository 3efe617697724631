// The recovery of NTFS volumes made by mkntfs and filled through ntfs-3g, through the scan
// session as the window and sorvel-cli recover run it: every file the scan lists, live and
// deleted, comes back with the bytes icat gives (resident ones with their update sequence
// put back, holes as zeros, compressed units decompressed), in its folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/recovery/view_copy.hpp"
#include "core/session/scan_session.hpp"
#include "platform/utf8_path.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::core {
namespace {

using test::NtfsCase;
using test::OracleFile;

class NtfsRecovery : public ::testing::TestWithParam<NtfsCase> {
 protected:
  void SetUp() override {
    img_ = test::ntfs_image(GetParam());
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
    oracle_ = test::read_oracle(GetParam());
    ASSERT_FALSE(oracle_.empty());
    ScanEvents ev;
    ev.file = [this](const FoundRecord& f) { found_.push_back(f); };
    const ScanOutcome out = run_scan(ScanRequest{platform::path_utf8(*img_), std::nullopt, false, false}, ev);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.fs, FsKind::ntfs);
    ASSERT_FALSE(out.deep);
  }

  static std::string path_of(const FoundRecord& f) {
    return f.folder.empty() ? f.rec.path : f.folder.str() + "/" + f.rec.path;
  }

  std::optional<std::filesystem::path> img_;
  std::vector<OracleFile> oracle_;
  std::vector<FoundRecord> found_;
};

// Each listed name once, saved in its folder with icat's bytes; a deleted file and a later
// one of the same name both come back.
TEST_P(NtfsRecovery, EveryFileComesBackAsIcatGivesIt) {
  test::TempDir out;
  RecoveryRequest req;
  req.source = platform::path_utf8(*img_);
  req.out = platform::path_utf8(out.path());
  req.keep_folders = true;
  for (const FoundRecord& f : found_) req.items.push_back({f.rec, f.folder, f.date});
  std::vector<std::pair<std::string, std::string>> got, want;  // (path, digest of the bytes)
  RecoveryEvents ev;
  ev.saved = [&](const SavedFile& s) {
    got.emplace_back(path_of(found_[s.item]), test::fnv1a64(test::read_file(platform::utf8_path(s.path))));
  };
  const RecoveryReport report = run_recovery(req, ev);
  EXPECT_FALSE(report.refused);
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
  EXPECT_EQ(report.with_unreadable, 0u);
  for (const OracleFile& o : oracle_) want.emplace_back(o.path, o.digest);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // The folders are rebuilt: one file eight folders down.
  EXPECT_TRUE(std::filesystem::is_regular_file(out / "a/b/c/d/e/f/g/h/deep file.txt"));
  EXPECT_TRUE(std::filesystem::is_regular_file(out / "Lost files/lost photo.jpg"));
}

// A file whose extents alone would copy it wrong carries its description to the recovery;
// one stored as it is carries only its extents.
TEST_P(NtfsRecovery, RecordsCarryTheDataOnlyWhereExtentsFallShort) {
  std::map<std::string, std::string> kind;
  for (const OracleFile& o : oracle_) kind[o.path] = o.kind;  // a name of two records has one kind in the images
  int with_data = 0;
  for (const FoundRecord& f : found_) {
    const auto it = kind.find(path_of(f));
    ASSERT_NE(it, kind.end()) << path_of(f);
    if (it->second == "resident" || it->second == "compressed" || it->second == "sparse") {
      EXPECT_TRUE(f.rec.data) << path_of(f) << " (" << it->second << ")";
      ++with_data;
    } else if (f.rec.data) {
      EXPECT_LT(f.rec.data->initialized, f.rec.data->size) << path_of(f) << " is stored as it is";
    }
    EXPECT_FALSE(f.encrypted) << path_of(f);
  }
  EXPECT_GE(with_data, 3);
}

// Opening a resident file from the window copies it as the recovery does.
TEST_P(NtfsRecovery, ViewCopyOfAResidentFileIsIcats) {
  int opened = 0;
  for (const FoundRecord& f : found_) {
    if (!f.rec.data || !f.rec.data->resident) continue;
    const auto o =
        std::find_if(oracle_.begin(), oracle_.end(), [&](const OracleFile& x) { return x.path == path_of(f); });
    ASSERT_NE(o, oracle_.end());
    const std::string copy =
        view_copy(platform::path_utf8(*img_), std::string("ntfs-recovery-test ") + GetParam().name, f.rec);
    const Bytes bytes = test::read_file(platform::utf8_path(copy));
    std::error_code ec;
    std::filesystem::remove_all(platform::utf8_path(copy).parent_path(), ec);
    if (std::count_if(oracle_.begin(), oracle_.end(), [&](const OracleFile& x) { return x.path == o->path; }) != 1)
      continue;  // a name of two records: the digest of the other may be the one looked up
    EXPECT_EQ(test::fnv1a64(bytes), o->digest) << o->path;
    ++opened;
  }
  EXPECT_GE(opened, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsRecovery, ::testing::ValuesIn(test::kNtfsCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sorvel::core
