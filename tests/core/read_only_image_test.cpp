// A scan and a recovery of an image that cannot be written (mode 0444, and immutable where
// the filesystem and the user allow chattr +i): both work, and the image keeps its bytes
// and its modification time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"
#include "platform/utf8_path.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"
#ifndef _WIN32
#include "tests/support/scratch_media.hpp"
#endif

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;
using platform::path_utf8;

#ifndef _WIN32
using Immutable = test::ImmutableFile;
#else
// Windows has no chattr: mode 0444 (the read-only attribute) alone.
struct Immutable {
  explicit Immutable(const fs::path&) {}
};
#endif

TEST(ReadOnlyImage, IsScannedAndRecoveredAndKeepsItsBytesAndTime) {
  const auto packed = test::unpacked_fixture("fs/fat16.img.xz");
  if (!packed) GTEST_SKIP() << "fat16 fixture not unpacked";
  test::TempDir dir, out;
  const fs::path img = dir / "card.img";
  fs::copy_file(*packed, img);
  const Bytes before = test::read_file(img);
  const auto time_before = fs::last_write_time(img);
  fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  {
    [[maybe_unused]] const Immutable frozen(img);
    std::vector<RecoveryItem> items;
    ScanEvents ev;
    ev.file = [&](const FoundRecord& f) { items.push_back({f.rec, f.folder, f.date}); };
    const ScanOutcome scan = run_scan({path_utf8(img), std::nullopt, false}, ev);
    ASSERT_FALSE(scan.error) << *scan.error;
    ASSERT_GT(items.size(), 100u);
    const RecoveryReport report = run_recovery({path_utf8(img), path_utf8(out.path()), items});
    EXPECT_EQ(report.moved, items.size());
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
  }
  EXPECT_TRUE(test::read_file(img) == before);
  EXPECT_EQ(fs::last_write_time(img), time_before);
  // The scratch folder can go.
  fs::permissions(img, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace sorvel::core
