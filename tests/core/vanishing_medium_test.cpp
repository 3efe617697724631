// A medium that goes away during a session: an image cut short while it is scanned
// (quick and deep), and a card whose reads all start failing. The session ends with the
// files found so far or an error, never runs on; a recovery afterwards counts as failures
// the files whose bytes are gone, each with its reason, and saves the others whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"
#include "platform/raw_file.hpp"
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

// A real image whose every read fails with EIO once `gone` is set, as a card pulled out
// of its reader does.
class PulledCard final : public platform::RawFile {
 public:
  PulledCard(const std::string& path, std::shared_ptr<std::atomic<bool>> gone)
      : real_(platform::open_read_only(path)), gone_(std::move(gone)) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (gone_->load()) throw std::system_error(EIO, std::system_category(), "the card is gone");
    return real_->read_at(offset, buf);
  }
  std::optional<std::uint64_t> size() override { return real_->size(); }

 private:
  std::unique_ptr<platform::RawFile> real_;
  std::shared_ptr<std::atomic<bool>> gone_;
};

struct Session {
  std::vector<RecoveryItem> items;
  ScanOutcome out;
};

// A scan of `dev` during which `when_found(items)` runs as each file is found, with the
// files found so far.
Session scan(RawDevice& dev, bool deep, const std::function<void(const std::vector<RecoveryItem>&)>& when_found) {
  Session s;
  ScanEvents ev;
  ev.file = [&](const FoundRecord& f) {
    s.items.push_back({f.rec, f.folder, f.date});
    when_found(s.items);
  };
  s.out = run_scan(dev, {dev.path(), std::nullopt, deep}, ev);
  return s;
}

// Cuts `image` to `size` bytes; false where the system will not while it is open.
bool cut(const fs::path& image, std::uint64_t size) {
  std::error_code ec;
  fs::resize_file(image, size, ec);
  return !ec;
}

// The files in `dir` that hold a fixture file's bytes, no zeros in place of any.
std::size_t whole_files_in(const fs::path& dir) {
  std::size_t whole = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const Bytes b = test::read_file(e.path());
    whole += b == test::fixture_file_content(b.size()) ? 1 : 0;
  }
  return whole;
}

std::uint64_t end_of(const Recovered& r) {
  std::uint64_t end = r.offset + r.size;
  for (const Extent& e : r.extents) end = std::max(end, e.offset + e.length);
  return end;
}

TEST(VanishingMedium, AnImageCutShortDuringTheQuickScanEndsItAndTheRecoveryCountsTheGoneFiles) {
  const auto packed = test::unpacked_fixture("fs/exfat-folders.img.xz");
  if (!packed) GTEST_SKIP() << "exfat-folders fixture not unpacked";
  test::TempDir dir, out;
  const fs::path img = dir / "card.img";
  fs::copy_file(*packed, img);
  std::uint64_t cut_at = 0;
  bool cut_done = false;
  Session s;
  {
    RawDevice dev(path_utf8(img));
    s = scan(dev, false, [&](const std::vector<RecoveryItem>& found) {
      // Past the fifth file: those found so far stay whole, most of the card is gone.
      if (found.size() != 5) return;
      for (const RecoveryItem& it : found) cut_at = std::max(cut_at, end_of(it.rec));
      cut_at = (cut_at + 4095) / 4096 * 4096;
      cut_done = cut(img, cut_at);
    });
    if (!cut_done) GTEST_SKIP() << "the image cannot be cut while it is open here";
    // The folders past the cut read short of the size the image had: the scan fails
    // with that, not with a listing of zeros.
    ASSERT_TRUE(s.out.error);
    EXPECT_NE(s.out.error->find("shrank"), std::string::npos) << *s.out.error;
    EXPECT_FALSE(s.out.cancelled);
    ASSERT_GE(s.items.size(), 5u);
    EXPECT_LT(s.items.size(), 600u) << "folders past the cut were listed";

    const RecoveryReport report = run_recovery(dev, {path_utf8(img), path_utf8(out.path()), s.items});
    std::size_t inside = 0;
    for (const RecoveryItem& it : s.items) inside += end_of(it.rec) <= cut_at ? 1 : 0;
    EXPECT_EQ(report.moved + report.failures.size(), s.items.size());
    EXPECT_GT(report.failures.size(), 0u);
    EXPECT_GE(report.moved, inside);
    for (const FailedFile& f : report.failures) EXPECT_EQ(f.reason, PAST_THE_END);
    // The files the cut spared are whole; one it went through holds zeros and says so.
    const std::size_t whole = whole_files_in(out.path());
    EXPECT_EQ(whole + report.with_unreadable, report.moved);
    EXPECT_GE(whole, inside);
  }
}

TEST(VanishingMedium, AnImageCutShortDuringTheDeepScanEndsItAndNothingGoneIsSaved) {
  // Photos in zeros, far apart: the deep scan reads the card in 8 MiB blocks.
  test::TempDir dir, out;
  const fs::path img = dir / "wiped.img";
  const Bytes jpg = test::read_file(test::fixture("carve/baseline.jpg"));
  const Bytes png = test::read_file(test::fixture("carve/image.png"));
  Bytes card(40u << 20, 0);
  const std::set<std::uint64_t> placed = {1u << 20, 2u << 20, 3u << 20, 20u << 20, 30u << 20};
  for (const std::uint64_t at : placed)
    if (at != 3u << 20) std::copy(jpg.begin(), jpg.end(), card.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy(png.begin(), png.end(), card.begin() + (3 << 20));
  test::write_file(img, card);
  bool cut_done = false;
  RawDevice dev(path_utf8(img));
  ScanEvents ev;
  std::vector<RecoveryItem> items;
  ev.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t) {
    if (!cut_done) cut_done = cut(img, 4u << 20);
  };
  ev.file = [&](const FoundRecord& f) { items.push_back({f.rec, f.folder, f.date}); };
  const ScanOutcome s = run_scan(dev, {path_utf8(img), std::nullopt, true}, ev);
  if (!cut_done) GTEST_SKIP() << "the image cannot be cut while it is open here";
  ASSERT_TRUE(s.error);
  EXPECT_NE(s.error->find("shrank"), std::string::npos) << *s.error;
  EXPECT_TRUE(s.deep);
  // What was read before the cut was found; the zeros after it made up nothing.
  for (const RecoveryItem& it : items) EXPECT_EQ(placed.count(it.rec.offset), 1u) << it.rec.path;
  ASSERT_GE(items.size(), 1u);

  // Now the card is gone altogether: every file fails, nothing is left behind.
  ASSERT_TRUE(cut(img, 0));
  const RecoveryReport report = run_recovery(dev, {path_utf8(img), path_utf8(out.path()), items});
  EXPECT_EQ(report.moved, 0u);
  ASSERT_EQ(report.failures.size(), items.size());
  EXPECT_EQ(failure_lines(report.failures),
            std::vector<std::string>{std::to_string(items.size()) + (items.size() == 1 ? " file" : " files") +
                                     " could not be saved: " + PAST_THE_END});
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(VanishingMedium, ACardWhoseReadsStartFailingEndsTheSessionAndItsFilesFailWithTheReason) {
  const auto packed = test::unpacked_fixture("fs/exfat-folders.img.xz");
  if (!packed) GTEST_SKIP() << "exfat-folders fixture not unpacked";
  test::TempDir out;
  const auto gone = std::make_shared<std::atomic<bool>>(false);
  RawDevice dev("pulled card", std::make_unique<PulledCard>(path_utf8(*packed), gone));
  const Session s = scan(dev, false, [&](const std::vector<RecoveryItem>& found) {
    if (found.size() == 5) gone->store(true);
  });
  // Found so far, the rest unreadable and counted, and no deep scan over a card that is gone.
  EXPECT_FALSE(s.out.error) << *s.out.error;
  EXPECT_EQ(s.items.size(), s.out.results.size());
  ASSERT_GE(s.items.size(), 5u);
  EXPECT_LT(s.items.size(), 600u);
  EXPECT_GT(s.out.unreadable_sectors, 0u);

  const RecoveryReport report = run_recovery(dev, {"pulled card", path_utf8(out.path()), s.items});
  EXPECT_EQ(report.moved, 0u);
  ASSERT_EQ(report.failures.size(), s.items.size());
  EXPECT_EQ(report.failures[0].reason, std::error_code(EIO, std::system_category()).message());
  EXPECT_TRUE(fs::is_empty(out.path()));
}

#ifndef _WIN32
// A loop device whose image is cut during the scan and told its new capacity: the kernel's
// own view of a card gone small. (Detaching a loop device that is open only takes effect
// once it is closed, so a detach during a scan changes nothing it reads.)
TEST(VanishingMedium, ALoopDeviceThatShrinksDuringTheScanEndsItAndTheRecoveryCountsTheGoneFiles) {
  const auto packed = test::unpacked_fixture("fs/exfat-folders.img.xz");
  if (!packed) GTEST_SKIP() << "exfat-folders fixture not unpacked";
  if (!test::shell("command -v losetup")) GTEST_SKIP() << "losetup missing";
  test::TempDir dir, out;
  const fs::path img = dir / "card.img";
  fs::copy_file(*packed, img);
  const test::LoopDevice loop(img, false);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device (needs root)";
  std::uint64_t cut_at = 0;
  bool shrunk = false;
  RawDevice dev(loop.device());
  const Session s = scan(dev, false, [&](const std::vector<RecoveryItem>& found) {
    if (found.size() != 5) return;
    for (const RecoveryItem& it : found) cut_at = std::max(cut_at, end_of(it.rec));
    cut_at = (cut_at + 4095) / 4096 * 4096;
    shrunk = cut(img, cut_at) && test::shell("losetup -c " + test::shell_quoted(loop.device()));
  });
  ASSERT_TRUE(shrunk);
  ASSERT_TRUE(s.out.error);
  EXPECT_NE(s.out.error->find("shrank"), std::string::npos) << *s.out.error;
  ASSERT_GE(s.items.size(), 5u);
  EXPECT_LT(s.items.size(), 600u) << "folders past the cut were listed";

  const RecoveryReport report = run_recovery(dev, {loop.device(), path_utf8(out.path()), s.items});
  EXPECT_EQ(report.moved + report.failures.size(), s.items.size());
  EXPECT_GT(report.failures.size(), 0u);
  for (const FailedFile& f : report.failures) EXPECT_EQ(f.reason, PAST_THE_END);
  const std::size_t whole = whole_files_in(out.path());
  EXPECT_EQ(whole + report.with_unreadable, report.moved);
}
#endif

}  // namespace
}  // namespace sorvel::core
