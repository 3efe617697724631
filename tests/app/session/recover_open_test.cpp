// Recover and opening in the window: the "No selection" box, a cancelled folder dialog,
// the same-drive question for a volume of this machine, and a double-click that opens
// the tile's own record through a copy made off the UI thread and reused only for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "core/recovery/view_copy.hpp"
#include "tests/app/app_window.hpp"
#include "tests/app/session/fat_card.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
namespace st = sorvel::test;

using test::q;

int row_of(ResultsPage* page, const std::string& folder, const std::string& name) {
  for (int r = 0; r < static_cast<int>(page->model()->visible_count()); ++r) {
    const Tile& t = page->model()->tile_at_row(r);
    if (t.folder == folder && t.name == name) return r;
  }
  return -1;
}

TEST(RecoverInTheWindow, NothingTickedSaysSoAndACancelledFolderDialogDoesNothing) {
  const auto img = st::unpacked_fixture("fs/fat12.img.xz");
  if (!img) GTEST_SKIP() << "fat12 fixture not unpacked";
  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "fat12.img"));
  ResultsPage* page = w.page();
  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  ASSERT_EQ(page->model()->ticked_count(), 0u);
  QTest::mouseClick(page->recover_btn, Qt::LeftButton);
  ASSERT_EQ(w.infos.size(), 1u);
  EXPECT_EQ(w.infos[0].title, q("No selection"));
  EXPECT_EQ(w.infos[0].text, q("Tick at least one file to recover."));
  EXPECT_TRUE(w.folder_dialogs.empty());

  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  w.folder_answer.reset();
  QTest::mouseClick(page->recover_btn, Qt::LeftButton);
  EXPECT_EQ(w.folder_dialogs.size(), 1u);
  QApplication::processEvents();
  EXPECT_EQ(w.infos.size(), 1u);
  EXPECT_TRUE(page->recover_btn->isEnabled());
  EXPECT_EQ(w.app->workers().running(), 0u);
}

// A volume of this machine (a loop device's partition, mounted) with a photo on it: a
// folder on that volume brings the question, and No saves nothing.
TEST(RecoverInTheWindow, AFolderOnTheScannedVolumeBringsTheSameDriveQuestion) {
#ifdef _WIN32
  GTEST_SKIP() << "a partitioned loop device is made with the Linux kernel";
#else
  st::TempDir dir;
  st::PartitionedDisk disk(dir / "disk.img", 32);
  if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
  fs::copy_file(st::fixture("thumbs/camera_exif_thumb.jpg"), disk.mount->path() / "photo.jpg");
  ASSERT_TRUE(st::shell("sync"));
  const fs::path folder = disk.mount->path() / "saved";
  fs::create_directory(folder);
  const std::string part = disk.partition();
  const std::string kernel = fs::path(part).filename().string();

  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::vol, part, "Local Disk (" + kernel + ")"));
  ASSERT_EQ(w.scan_text(), q("Deep scan complete"));
  // The volume's own filesystem is named, as one not read.
  EXPECT_EQ(w.page()->volumes_lbl->full_text(), q("Volume: ext4, not read"));
  ASSERT_GE(w.page()->model()->tile_count(), 1u);
  w.folder_answer = QString::fromStdString(folder.string());
  w.yes_answer = false;
  QTest::mouseClick(w.page()->recover_btn, Qt::LeftButton);
  ASSERT_EQ(w.questions.size(), 1u);
  EXPECT_EQ(w.questions[0].title, q("Same drive"));
  EXPECT_EQ(w.questions[0].text, q("You're saving onto the same drive you recovered from, which can overwrite lost "
                                   "data. Continue anyway?"));
  QApplication::processEvents();
  EXPECT_TRUE(w.infos.empty());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(w.page()->recover_btn->isEnabled());

  w.yes_answer = true;
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.questions.size(), 2u);
  EXPECT_TRUE(w.infos.back().text.startsWith(q("Saved ") + QString::number(w.page()->model()->tile_count())));
  EXPECT_FALSE(fs::is_empty(folder));

  // The whole disk holds that volume: the same question.
  AppWindow whole;
  ASSERT_TRUE(whole.scan_every_type(SourceKind::drive, disk.loop->device(), "Loop device"));
  whole.folder_answer = QString::fromStdString(folder.string());
  whole.yes_answer = false;
  ASSERT_GE(whole.page()->model()->tile_count(), 1u);
  QTest::mouseClick(whole.page()->recover_btn, Qt::LeftButton);
  EXPECT_EQ(whole.questions.size(), 1u);
#endif
}

TEST(OpenInTheWindow, ADoubleClickOpensThatTilesOwnRecordThroughItsOwnCopy) {
  if (const std::string why = st::card_tools_missing(); !why.empty()) GTEST_SKIP() << why;
  st::TempDir dir, temp;
  const st::ScopedEnv tmp(st::TEMP_DIR_VARIABLE, temp.path().string());
  const fs::path a = dir / "a.jpg", b = dir / "b.jpg", video = dir / "clip.mp4";
  fs::copy_file(st::fixture("thumbs/ramp_160x100.jpg"), a);
  fs::copy_file(st::fixture("thumbs/camera_exif_thumb.jpg"), b);
  st::write_file(video, st::random_bytes(96 << 20, 11));
  const fs::path card = dir / "card.img";
  ASSERT_EQ(
      st::make_fat_card(
          card, 128,
          {{"DCIM/100CAMERA/IMG_0001.JPG", a}, {"DCIM/101CAMERA/IMG_0001.JPG", b}, {"DCIM/101CAMERA/CLIP.MP4", video}}),
      "");

  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, card.string(), "card.img"));
  ResultsPage* page = w.page();
  const int first = row_of(page, "DCIM/100CAMERA", "IMG_0001.JPG");
  const int second = row_of(page, "DCIM/101CAMERA", "IMG_0001.JPG");
  const int clip = row_of(page, "DCIM/101CAMERA", "CLIP.MP4");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(clip, 0);

  w.double_click(first);
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() == 1; }));
  w.double_click(second);
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() == 2; }));
  const fs::path one = w.opened[0], two = w.opened[1];
  EXPECT_NE(one, two);
  EXPECT_EQ(one.filename(), "IMG_0001.JPG");
  EXPECT_EQ(two.filename(), "IMG_0001.JPG");
  EXPECT_EQ(one.parent_path().parent_path(), core::view_folder());
  EXPECT_EQ(st::read_file(one), st::read_file(a));
  EXPECT_EQ(st::read_file(two), st::read_file(b));

  // The large video: the window goes on while its copy is made.
  const fs::path clip_copy =
      core::view_copy_path(std::string("image\n") + card.string() + "\n" + card.string() + "\ncard.img",
                           page->model()->tile_at_row(clip).rec);
  w.double_click(clip);
  EXPECT_FALSE(fs::exists(clip_copy)) << "the copy was made before the double-click returned";
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() == 3; }));
  EXPECT_EQ(w.opened[2], clip_copy);
  EXPECT_EQ(fs::file_size(clip_copy), 96u << 20);

  // The same record again opens its copy as it is, with nothing left on the card. (Emptied,
  // not removed: Windows removes no file the session still has open.)
  fs::resize_file(card, 0);
  w.double_click(first);
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() == 4; }));
  EXPECT_EQ(w.opened[3], one);
  EXPECT_TRUE(w.errors.empty());
  EXPECT_TRUE(w.infos.empty());

  // No program for the type: a box says where the copy is and opens its folder on request.
  w.viewer = false;
  w.double_click(second);
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.infos.size() == 1; }));
  EXPECT_EQ(w.infos[0].title, q("Cannot open the file"));
  EXPECT_EQ(w.infos[0].text, q("No program on this computer opens .JPG files.\n\nA copy of the file is here:\n") +
                                 QString::fromStdString(two.string()));
  ASSERT_EQ(w.opened.size(), 5u);
  EXPECT_EQ(fs::path(w.opened[4]), two.parent_path());
}

}  // namespace
}  // namespace sorvel::app
