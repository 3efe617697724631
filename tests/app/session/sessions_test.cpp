// Scan sessions in the window: each has its number and its own cancel flag; a new one
// stops the one still running, only when the user says so, and never clears its Stop, a mode switch alone stops
// nothing, a stale session's news never lands on a newer page, Deep Scan repeats the
// session on screen, and a failure ends in its text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/results/tile_model.hpp"
#include "engine/catalogue.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
namespace st = sorvel::test;

using test::q;

// A sparse image large enough that its deep scan is still running when the test acts.
fs::path large_image(const st::TempDir& dir) {
  const fs::path p = dir / "large.img";
  std::ofstream f(p, std::ios::binary);
  f.seekp((64LL << 30) - 1);
  f.put('\0');
  return p;
}

TEST(Sessions, ANewSessionStopsTheRunningOneWhichKeepsItsOwnStop) {
  const auto img = st::unpacked_fixture("fs/exfat.img.xz");
  if (!img) GTEST_SKIP() << "exfat fixture not unpacked";
  st::TempDir dir;
  AppWindow w;
  w.choose_image(large_image(dir).string());
  w.confirm_types();
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.scan_text() == q(core::DEEP_MODE_TEXT); }));
  const SessionId first = w.page()->session();
  const auto first_flag = w.app->cancel_event();

  // Leaving the page for another mode stops nothing.
  w.app->select_mode(Mode::sd);
  EXPECT_EQ(w.page(), nullptr);
  EXPECT_FALSE(first_flag->load());
  EXPECT_EQ(w.app->workers().running(), 1u);

  // Asked first, and No leaves it running, its page gone or not.
  w.yes_answer = false;
  w.choose_image(img->string());
  w.confirm_types();
  ASSERT_EQ(w.questions.size(), 1u);
  EXPECT_EQ(w.questions[0].title, q("Scan running"));
  EXPECT_EQ(w.questions[0].text, q("A scan is running. Stop it and start a new one?"));
  EXPECT_FALSE(first_flag->load());
  EXPECT_EQ(w.app->cancel_event(), first_flag);
  EXPECT_TRUE(w.app->scan_running());

  w.yes_answer = true;
  w.choose_image(img->string());
  w.confirm_types();
  EXPECT_EQ(w.questions.size(), 2u);
  EXPECT_TRUE(first_flag->load()) << "the running session was told to stop";
  EXPECT_NE(w.app->cancel_event(), first_flag);
  EXPECT_FALSE(w.app->cancel_event()->load());
  EXPECT_GT(w.page()->session(), first);
  ASSERT_TRUE(w.wait_for_end());
  EXPECT_EQ(w.scan_text(), q("Quick scan complete"));
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(first_flag->load());
  // Once it has ended, a new scan asks nothing.
  EXPECT_FALSE(w.app->scan_running());
  w.choose_image(img->string());
  w.confirm_types();
  EXPECT_EQ(w.questions.size(), 2u);
  ASSERT_TRUE(w.wait_for_end());
}

TEST(Sessions, AStaleSessionsNewsNeverReachesTheNewPage) {
  const auto folders = st::unpacked_fixture("fs/exfat-folders.img.xz");
  const auto small = st::unpacked_fixture("fs/fat12.img.xz");
  if (!folders || !small) GTEST_SKIP() << "fixtures not unpacked";
  AppWindow w;
  w.choose_image(folders->string());
  w.confirm_types();
  const SessionId old_id = w.page()->session();
  // The old session's files and end come after the new page is built; none lands on it.
  w.app->queue()->post(FileMsg{old_id, Recovered{"stale.jpg", "fs", "jpg", 0, 10, {}}, TileStatus::live, {}, {}, ""});
  w.choose_image(small->string());
  w.confirm_types();
  w.app->queue()->post(ScanDoneMsg{old_id, {}, true, std::nullopt, true, 0});
  w.app->queue()->post(ErrorMsg{old_id, "the old session failed"});
  ASSERT_TRUE(w.wait_for_end());
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }, std::chrono::seconds(10)));
  QApplication::processEvents();
  EXPECT_EQ(w.scan_text(), q("Quick scan complete"));
  EXPECT_TRUE(w.errors.empty());
  for (const Tile& t : w.page()->model()->tiles()) EXPECT_NE(t.name, "stale.jpg");
  // Every type of the dialog's categories, as it starts ticked.
  std::size_t want = 0;
  for (const auto& f : st::expected_listing("fat12")) want += CAT_OF().count(f.ext);
  EXPECT_EQ(w.page()->model()->tile_count(), want);
}

TEST(Sessions, DeepScanRepeatsTheSessionOnScreenWhateverWasChosenSince) {
  const auto img = st::unpacked_fixture("fs/exfat.img.xz");
  if (!img) GTEST_SKIP() << "exfat fixture not unpacked";
  st::TempDir dir;
  AppWindow w;
  w.choose_image(img->string());
  w.click_type("Video");
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  ASSERT_TRUE(w.page()->deep_btn->isEnabled());
  const SessionId quick = w.page()->session();
  const auto types = w.app->only_exts();

  // Another image picked, its dialog closed: the page on screen still belongs to the first.
  w.open_file_answer = QString::fromStdString((dir / "other.img").string());
  w.app->select_mode(Mode::image);
  w.app->type_dialog()->close();
  ASSERT_EQ(w.app->source()->name, "other.img");

  ResultsPage* before = w.page();
  const std::size_t listed = before->model()->tile_count();
  QTest::mouseClick(w.page()->deep_btn, Qt::LeftButton);
  // The deep scan adds to the page of the quick scan.
  ResultsPage* page = w.page();
  EXPECT_EQ(page, before);
  EXPECT_EQ(page->session(), quick);
  EXPECT_EQ(page->breadcrumb->text(), q("  exfat.img  ›  All Files"));
  EXPECT_EQ(page->scan_lbl->text(), q("Scanning…"));
  EXPECT_EQ(page->model()->tile_count(), listed);
  EXPECT_EQ(w.app->session()->source.path, img->string());
  EXPECT_EQ(w.app->session()->only_exts, types);
  ASSERT_TRUE(w.wait_for_end());
  // The card's "photos" hold text: the deep scan adds nothing, and Deep Scan stays off.
  EXPECT_EQ(w.scan_text(), q("Deep scan complete"));
  EXPECT_EQ(w.page()->model()->tile_count(), listed);
  EXPECT_FALSE(w.page()->deep_btn->isEnabled());
  EXPECT_TRUE(w.errors.empty());
}

TEST(Sessions, AMissingImageFailsWithItsTextAndTheBarShowsFailed) {
  st::TempDir dir;
  const fs::path missing = dir / "not there.img";
  AppWindow w;
  w.choose_image(missing.string());
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  EXPECT_EQ(w.scan_text(), q("Failed"));
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0].title, q("Scan failed"));
  EXPECT_EQ(w.errors[0].text, q("Device or image not found:\n") + QString::fromStdString(missing.string()));
  EXPECT_TRUE(w.page()->stop_btn->isEnabled());
  EXPECT_FALSE(w.page()->deep_btn->isEnabled());
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }, std::chrono::seconds(5)));
}

// Closing the window during a scan asks the worker to stop and waits for it a moment:
// nothing is left running on freed state.
TEST(Sessions, ClosingTheWindowEndsTheRunningScan) {
  st::TempDir dir;
  auto w = std::make_unique<AppWindow>();
  w->choose_image(large_image(dir).string());
  w->confirm_types();
  ASSERT_TRUE(AppWindow::wait_until([&] { return w->scan_text() == q(core::DEEP_MODE_TEXT); }));
  const auto flag = w->app->cancel_event();
  const std::size_t before = Workers::alive();
  ASSERT_GE(before, 1u);
  w.reset();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(Workers::alive(), before - 1);
}

}  // namespace
}  // namespace sorvel::app
