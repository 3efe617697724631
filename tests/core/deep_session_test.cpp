// The deep scan inside the session, on a camera card whose filesystem is gone: each photo
// is handed on as the pass goes by it, not at the end, and a stop keeps every photo handed
// on, those of the stop's last deliveries included. Positions are the pass's own reports
// (bytes read), never a clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/session/scan_session.hpp"
#include "tests/support/camera_card.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

// About 43 MiB: the pass reads it in six of the session's 8 MiB blocks.
constexpr std::size_t kPhotos = 3000;

struct CardImage {
  test::TempDir dir;
  test::CameraCard card = test::camera_card(kPhotos);
  fs::path path = dir / "card.img";
  CardImage() { test::write_file(path, card.bytes); }
};

// What a session said during its deep scan.
struct DeepRun {
  std::vector<FoundRecord> files;
  std::optional<std::uint64_t> first_found_at;  // bytes read when the pass first counted a file
  std::uint64_t total = 0;
  std::vector<std::uint64_t> found_at_half;  // the files counted in reports past half-way
  std::size_t after_stop = 0;                // files handed on once the stop was asked for
  ScanOutcome out;
};

// Runs the session; `stop_at`: the stop is asked for once the pass reports that many bytes.
DeepRun run_deep(const fs::path& card, bool forced, std::optional<std::uint64_t> stop_at = std::nullopt) {
  DeepRun run;
  bool deep = false, stop = false;
  ScanEvents ev;
  ev.mode = [&](ScanPhase p) { deep = p == ScanPhase::deep; };
  ev.progress = [&](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    if (!deep) return;  // the quick scan's reports count other bytes
    run.total = total;
    if (found > 0 && !run.first_found_at) run.first_found_at = done;
    if (done * 2 >= total) run.found_at_half.push_back(found);
    if (stop_at && done >= *stop_at) stop = true;
  };
  ev.file = [&](const FoundRecord& f) {
    run.files.push_back(f);
    if (stop) ++run.after_stop;
  };
  ev.cancel = [&] { return stop; };
  run.out = run_scan({card.string(), std::nullopt, forced}, ev);
  return run;
}

// The records handed on are the outcome's, and each is the photo at its place.
void expect_photos_in_order(const DeepRun& run, const test::CameraCard& card) {
  ASSERT_EQ(run.out.results.size(), run.files.size());
  ASSERT_LE(run.files.size(), card.photos.size());
  for (std::size_t i = 0; i < run.files.size(); ++i) {
    SCOPED_TRACE("photo " + std::to_string(i));
    EXPECT_EQ(run.out.results[i], run.files[i].rec);
    EXPECT_EQ(run.files[i].rec.ext, "jpg");
    EXPECT_EQ(run.files[i].rec.offset, card.photos[i].offset);
    EXPECT_EQ(run.files[i].rec.size, card.photos[i].size);
    EXPECT_EQ(run.files[i].status, TileStatus::unknown);
  }
}

// Asked for, or fallen back to when the quick scan finds no filesystem: either way the
// first photo is out before the pass is 5 % through, and the count grows as it reads on.
TEST(DeepSession, PhotosAreHandedOnAsThePassGoesByThemFromItsFirstPercents) {
  const CardImage img;
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "deep scan asked for" : "fallen back to");
    const DeepRun run = run_deep(img.path, forced);
    ASSERT_FALSE(run.out.error) << *run.out.error;
    EXPECT_TRUE(run.out.deep);
    EXPECT_FALSE(run.out.cancelled);
    EXPECT_EQ(run.files.size(), img.card.photos.size());
    expect_photos_in_order(run, img.card);

    ASSERT_TRUE(run.first_found_at);
    EXPECT_LT(*run.first_found_at * 20, run.total)
        << "first photo counted at byte " << *run.first_found_at << " of " << run.total;
    // Half-way through, the pass has counted photos, and not yet all of them.
    ASSERT_FALSE(run.found_at_half.empty());
    EXPECT_GE(run.found_at_half.front(), img.card.photos_before(run.total / 2) / 2);
    EXPECT_LT(run.found_at_half.front(), img.card.photos.size());
  }
}

// Stopped when the pass reports half the card read: every photo before the half is kept,
// exact and in order, with those the stop's own deliveries brought; the outcome counts
// them all, and nothing from far past where the pass stood.
TEST(DeepSession, AStopHalfWayKeepsEveryPhotoHandedOnBeforeIt) {
  const CardImage img;
  const std::uint64_t half = img.card.bytes.size() / 2;
  const DeepRun run = run_deep(img.path, true, half);
  ASSERT_FALSE(run.out.error) << *run.out.error;
  EXPECT_TRUE(run.out.cancelled);
  EXPECT_TRUE(run.out.deep);
  expect_photos_in_order(run, img.card);
  EXPECT_GE(run.out.results.size(), img.card.photos_before(half));
  EXPECT_LT(run.out.results.size(), img.card.photos.size());
  // The stop came in the middle of what the pass had read: what it still delivered is kept.
  EXPECT_GT(run.after_stop, 0u);
  ASSERT_FALSE(run.files.empty());
  EXPECT_LT(run.files.back().rec.offset, half + DEEP_BLOCK_SIZE) << "only what the pass had reached";
}

}  // namespace
}  // namespace sorvel::core
