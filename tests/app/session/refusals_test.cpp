// The window's recovery and opening hold what the command line holds: files of a card with
// hostile names land inside the chosen folder, and open from the view folder, under plain
// names; nothing is written onto the source itself, through a link planted in the folder
// or the view folder, or over a file already there; a folder on a mount of the image brings
// the same-drive question; and a card cut short during its scan ends in the true counts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <set>

#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "core/recovery/recovery.hpp"
#include "core/recovery/view_copy.hpp"
#include "tests/app/app_window.hpp"
#include "tests/app/session/fat_card.hpp"
#include "tests/support/hostile_cards.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/sparse_card.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
namespace st = sorvel::test;

using test::q;

// The image chosen, every type, the scan waited for.
bool scan_image(AppWindow& w, const fs::path& img) {
  return w.scan_every_type(SourceKind::image, img.string(), img.filename().string());
}

QString saved_text(std::size_t n, const fs::path& out) {
  return q("Saved ") + counted(n, "file", "files") + q(" to:\n") + QString::fromStdString(out.string());
}

TEST(RefusalsInTheWindow, EveryFileOfAHostileCardLandsInsideTheChosenFolder) {
  for (const st::HostileCard& card : st::hostile_cards()) {
    SCOPED_TRACE(card.stem);
    const auto img = st::unpacked_fixture(std::string("hostile/") + card.stem + ".img.xz");
    if (!img) GTEST_SKIP() << card.stem << " fixture not unpacked";
    st::TempDir parent, temp;
    const fs::path out = parent / "fresh";
    fs::create_directory(out);
    const st::ScopedEnv tmp(st::TEMP_DIR_VARIABLE, temp.path().string());
    AppWindow w;
    ASSERT_TRUE(scan_image(w, *img));
    ASSERT_EQ(w.scan_text(), q("Quick scan complete"));
    ASSERT_EQ(w.page()->model()->tile_count(), card.files.size());
    ASSERT_EQ(w.page()->ticked_records().size(), card.files.size());
    w.folder_answer = QString::fromStdString(out.string());
    ASSERT_TRUE(w.recover_and_wait());
    EXPECT_EQ(w.infos.back().text, saved_text(card.files.size(), out));
    for (const std::string& fault : st::hostile_recovery_faults(card, parent.path(), out)) ADD_FAILURE() << fault;

    // Opened one by one: each copy in its own record's folder of the view folder, nothing
    // anywhere else.
    for (int row = 0; row < static_cast<int>(card.files.size()); ++row) {
      w.double_click(row);
      ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() == 2 + static_cast<std::size_t>(row); }));
      const fs::path copy = w.opened.back();
      EXPECT_EQ(copy.parent_path().parent_path(), core::view_folder()) << copy;
      EXPECT_TRUE(fs::is_regular_file(copy)) << copy;
      EXPECT_EQ(st::unplain_because(copy.filename().string()), "") << copy;
    }
    std::size_t copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
      const fs::path rel = fs::relative(e.path(), temp.path());
      const auto depth = std::distance(rel.begin(), rel.end());
      EXPECT_EQ(*rel.begin(), core::view_folder().filename()) << rel;
      EXPECT_LE(depth, 3) << rel;
      copies += depth == 3 ? 1 : 0;
    }
    EXPECT_EQ(copies, card.files.size());
  }
}

// Folders not kept: the hostile names of the folders count for nothing, every file of the
// card lies directly in the chosen folder, whole, under a plain name of its own.
TEST(RefusalsInTheWindow, WithoutFoldersEveryFileOfAHostileCardLandsDirectlyInTheChosenFolder) {
  for (const st::HostileCard& card : st::hostile_cards()) {
    SCOPED_TRACE(card.stem);
    const auto img = st::unpacked_fixture(std::string("hostile/") + card.stem + ".img.xz");
    if (!img) GTEST_SKIP() << card.stem << " fixture not unpacked";
    st::TempDir parent;
    const fs::path out = parent / "flat";
    fs::create_directory(out);
    AppWindow w;
    ASSERT_TRUE(scan_image(w, *img));
    ASSERT_EQ(w.page()->model()->tile_count(), card.files.size());
    w.keep_answer = false;
    w.open_folder_answer = false;
    w.folder_answer = QString::fromStdString(out.string());
    ASSERT_TRUE(w.recover_and_wait());
    ASSERT_EQ(w.recover_asks.size(), 1u);
    EXPECT_EQ(w.infos.back().text, saved_text(card.files.size(), out));
    for (const std::string& fault : st::hostile_recovery_faults(card, parent.path(), out)) ADD_FAILURE() << fault;
    std::set<fs::path> names;
    for (const auto& e : fs::recursive_directory_iterator(parent.path())) {
      if (e.path() == out) continue;
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path() << ": only files, no folder made";
      EXPECT_EQ(e.path().parent_path(), out) << e.path();
      names.insert(e.path().filename());
    }
    EXPECT_EQ(names.size(), card.files.size()) << "one name each, none dropped";
  }
}

// Why no symbolic link can be made here (both tests of TwoPhotos make them): Windows makes
// them only for administrators or in developer mode, and Wine not at all.
std::string links_missing(const fs::path& dir) {
  std::error_code ec;
  fs::create_symlink(dir / "probe-target", dir / "probe-link", ec);
  if (ec) return "no symbolic links can be made here: " + ec.message();
  fs::remove(dir / "probe-link", ec);
  return {};
}

struct TwoPhotos {
  st::TempDir dir;
  fs::path card = dir / "card.img";
  fs::path a = dir / "a.jpg", b = dir / "b.jpg";
  std::string why_not;
  TwoPhotos() {
    why_not = st::card_tools_missing();
    if (why_not.empty()) why_not = links_missing(dir.path());
    if (!why_not.empty()) return;
    fs::copy_file(st::fixture("thumbs/ramp_160x100.jpg"), a);
    fs::copy_file(st::fixture("thumbs/camera_exif_thumb.jpg"), b);
    why_not = st::make_fat_card(card, 16, {{"DCIM/IMG_0001.JPG", a}, {"DCIM/IMG_0002.JPG", b}});
  }
};

TEST(RefusalsInTheWindow, NeverOntoTheSourceThroughALinkOrOverAFileAlreadyThere) {
  const TwoPhotos photos;
  if (!photos.why_not.empty()) GTEST_SKIP() << photos.why_not;
  const Bytes card_bytes = st::read_file(photos.card);
  const auto card_time = fs::last_write_time(photos.card);
  AppWindow w;
  ASSERT_TRUE(scan_image(w, photos.card));
  ASSERT_EQ(w.page()->model()->tile_count(), 2u);
  w.keep_answer = false;  // into the folder itself, where the files already there are

  // The image itself as the folder: refused before anything is tried, and said so.
  w.folder_answer = QString::fromStdString(photos.card.string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().text, saved_text(0, photos.card) + q("\n\nNothing was saved: ") +
                                     QString::fromStdString(photos.card.string()) +
                                     q(" is the medium being recovered"));
  EXPECT_TRUE(w.questions.empty());

  // A folder holding, under the names the files would get, a link to the card, a link to
  // a file elsewhere and a file of the user's: each stays as it was, the files come next to them.
  st::TempDir out, elsewhere;
  const fs::path theirs = elsewhere / "theirs.txt";
  st::write_file(theirs, {'k', 'e', 'e', 'p'});
  fs::create_symlink(photos.card, out / "IMG_0001.JPG");
  fs::create_symlink(theirs, out / "IMG_0002.JPG");
  st::write_file(out / "IMG_0001_1.JPG", {'m', 'i', 'n', 'e'});
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().text, saved_text(2, out.path()));
  EXPECT_TRUE(fs::is_symlink(out / "IMG_0001.JPG"));
  EXPECT_TRUE(fs::is_symlink(out / "IMG_0002.JPG"));
  EXPECT_EQ(st::read_file(out / "IMG_0001_1.JPG"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(st::read_file(out / "IMG_0001_2.JPG"), st::read_file(photos.a));
  EXPECT_EQ(st::read_file(out / "IMG_0002_1.JPG"), st::read_file(photos.b));
  EXPECT_EQ(st::read_file(theirs), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(st::read_file(photos.card) == card_bytes);
  EXPECT_EQ(fs::last_write_time(photos.card), card_time);
}

// An image mounted through a loop device: a folder on that mount writes into the image,
// so it brings the same question as a folder on a scanned card; No saves nothing. (ext4,
// which this machine's kernel mounts; the photo on it comes back by the deep scan.)
TEST(RefusalsInTheWindow, AFolderOnAMountOfTheImageBringsTheSameDriveQuestion) {
#ifdef _WIN32
  GTEST_SKIP() << "a loop-mounted ext4 image is made with the Linux kernel";
#else
  if (!st::shell("command -v mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 missing";
  st::TempDir dir;
  const fs::path img = dir / "disk.img";
  ASSERT_TRUE(st::shell("truncate -s 16M " + st::shell_quoted(img.string()) + " && mkfs.ext4 -q -F " +
                        st::shell_quoted(img.string())));
  const st::LoopDevice loop(img, false);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device (needs root)";
  const st::Mount mount(loop.device());
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount the image";
  fs::copy_file(st::fixture("thumbs/camera_exif_thumb.jpg"), mount.path() / "photo.jpg");
  const fs::path folder = mount.path() / "saved";
  fs::create_directory(folder);
  ASSERT_TRUE(st::shell("sync"));
  AppWindow w;
  ASSERT_TRUE(scan_image(w, img));
  ASSERT_GE(w.page()->model()->tile_count(), 1u);
  w.folder_answer = QString::fromStdString(folder.string());
  w.yes_answer = false;
  QTest::mouseClick(w.page()->recover_btn, Qt::LeftButton);
  ASSERT_EQ(w.questions.size(), 1u);
  EXPECT_EQ(w.questions[0].title, q("Same drive"));
  QApplication::processEvents();
  EXPECT_TRUE(w.infos.empty());
  EXPECT_TRUE(fs::is_empty(folder));
#endif
}

TEST(RefusalsInTheWindow, OpeningNeverWritesThroughALinkInTheViewFolder) {
  const TwoPhotos photos;
  if (!photos.why_not.empty()) GTEST_SKIP() << photos.why_not;
  st::TempDir temp, elsewhere;
  const st::ScopedEnv tmp(st::TEMP_DIR_VARIABLE, temp.path().string());
  const Bytes card_bytes = st::read_file(photos.card);
  AppWindow w;
  ASSERT_TRUE(scan_image(w, photos.card));
  ResultsPage* page = w.page();
  ASSERT_EQ(page->model()->tile_count(), 2u);
  const std::string key = "image\n" + photos.card.string() + "\n" + photos.card.string() + "\ncard.img";

  // The first photo's copy is a link to the card, the second's folder a link elsewhere.
  const fs::path first = core::view_copy_path(key, page->model()->tile_at_row(0).rec);
  const fs::path second = core::view_copy_path(key, page->model()->tile_at_row(1).rec);
  fs::create_directories(first.parent_path());
  fs::create_symlink(photos.card, first);
  fs::create_directory_symlink(elsewhere.path(), second.parent_path());
  for (int row : {0, 1}) {
    w.double_click(row);
    ASSERT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }));
    QApplication::processEvents();
  }
  EXPECT_TRUE(w.opened.empty()) << w.opened.front();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(st::read_file(photos.card) == card_bytes);
  EXPECT_TRUE(w.errors.empty());
}

// The card cut short during its deep scan: the scan ends, and a recovery after the card
// is gone altogether saves nothing and says why, file by file counted.
TEST(VanishingInTheWindow, AnImageCutShortDuringTheScanEndsItAndTheBoxGivesTheTrueCounts) {
  st::TempDir dir, out;
  const fs::path img = dir / "wiped.img";
  // 4 GiB: the deep scan is still reading when the card is cut.
  st::write_sparse_card(img, 4ULL << 30,
                        {{1 << 20, st::read_file(st::fixture("carve/baseline.jpg"))},
                         {2 << 20, st::read_file(st::fixture("carve/image.png"))}});
  AppWindow w;
  w.pick_image(img.string());
  w.confirm_types();
  // (On a machine fast enough to finish first, the cut comes after the scan: the recovery
  // below still meets a card that is gone.)
  ASSERT_TRUE(AppWindow::wait_until(
      [&] { return w.scan_text() == q(core::DEEP_MODE_TEXT) || w.scan_text() == q("Deep scan complete"); }));
  fs::resize_file(img, 8 << 20);
  ASSERT_TRUE(w.wait_for_end(std::chrono::seconds(60))) << "the scan went on after the card was cut";
  // Still reading at the cut, the scan fails with the shrink; the photos it found stay.
  if (!w.errors.empty()) {
    EXPECT_NE(w.errors.back().text.toStdString().find("shrank"), std::string::npos)
        << w.errors.back().text.toStdString();
  } else {
    EXPECT_EQ(w.scan_text(), q("Deep scan complete"));
  }
  const std::size_t found = w.page()->model()->tile_count();
  ASSERT_EQ(found, 2u);

  fs::resize_file(img, 0);
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().text,
            saved_text(0, out.path()) + q("\n\n2 files could not be saved: ") + q(core::PAST_THE_END));
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace sorvel::app
