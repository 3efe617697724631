// The whole job in the window, on the offscreen platform, with real images: pick an
// image, confirm the type dialog, watch the scan end, look at the tiles, untick, recover,
// and find the files in the folder as they were put on the card. Also the deep-scan
// fallback on a wiped card, Stop during a deep scan of a large image, and a recovery onto
// a full filesystem.
#include <gtest/gtest.h>

#include "core/session/preview_reader.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "tests/app/app_window.hpp"
#include "tests/app/session/fat_card.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
namespace st = sorvel::test;

using test::q;

// Every file below `dir`, by its path from there ("DCIM/IMG_0001.JPG").
std::map<std::string, Bytes> files_in(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = st::read_file(e.path());
  return out;
}

void click_box(ResultsPage* page, int row) {
  auto* view = page->canvas;
  const auto* delegate = static_cast<const TileDelegate*>(view->itemDelegate());
  const QRect tile = view->visualRect(page->model()->index(row));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, delegate->box_rect(tile).center());
}

TEST(EndToEnd, AnExfatCardFromThePickToTheSavedFiles) {
  const auto img = st::unpacked_fixture("fs/exfat.img.xz");
  if (!img) GTEST_SKIP() << "exfat fixture not unpacked";
  const auto listing = st::expected_listing("exfat");
  st::TempDir out;
  AppWindow w;
  w.pick_image(img->string());
  EXPECT_EQ(w.file_dialogs, std::vector<QString>{q("Select a raw disk image")});
  ASSERT_NE(w.app->type_dialog(), nullptr);
  EXPECT_EQ(*w.app->source(), (Source{SourceKind::image, img->string(), img->string(), "exfat.img"}));

  // No category ticked: every type, so that the files outside the categories come too.
  for (const char* cat : {"Photo", "Video", "Document", "Audio", "Others"}) w.click_type(cat);
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  ResultsPage* page = w.page();
  EXPECT_EQ(page->scan_lbl->text(), q("Quick scan complete"));
  EXPECT_EQ(page->found_lbl->text(),
            QString::number(listing.size()) + q(" files found — tick what you want, then Recover"));
  EXPECT_EQ(page->pct_lbl->text(), q("100%"));
  EXPECT_TRUE(page->deep_btn->isEnabled());
  EXPECT_FALSE(page->stop_btn->isEnabled());
  EXPECT_EQ(page->breadcrumb->text(), q("  exfat.img  ›  All Files"));

  // Every file has its tile, deleted ones marked, in the order the scan found them.
  TileModel* model = page->model();
  ASSERT_EQ(model->tile_count(), listing.size());
  std::size_t deleted = 0;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const Tile& t = model->tile(i);
    EXPECT_EQ(t.name, listing[i].name);
    EXPECT_EQ(t.folder, listing[i].folder);
    EXPECT_EQ(t.status, listing[i].deleted ? TileStatus::deleted : TileStatus::live) << t.name;
    EXPECT_TRUE(t.sel);
    deleted += listing[i].deleted ? 1 : 0;
  }
  ASSERT_GT(deleted, 0u);

  // Untick the deleted ones (their clusters may hold other files by now) and one more by hand.
  page->status_filter_var->setCurrentText(q("Deleted only"));
  EXPECT_EQ(static_cast<std::size_t>(model->visible_count()), deleted);
  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  page->status_filter_var->setCurrentText(q("All files"));
  ASSERT_EQ(model->tile(0).name, "README.TXT");
  click_box(page, 0);
  EXPECT_FALSE(model->tile(0).sel);
  const auto ticked = page->ticked_records();
  ASSERT_EQ(ticked.size(), listing.size() - deleted - 1);

  // All into the one folder, as the flat choice saves them.
  w.keep_answer = false;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.folder_dialogs, std::vector<QString>{q("Choose where to save recovered files")});
  EXPECT_TRUE(w.questions.empty()) << "an image's own filesystem is no source medium";
  ASSERT_EQ(w.infos.size(), 1u);
  EXPECT_EQ(w.infos[0].title, q("Recovered"));
  EXPECT_EQ(w.infos[0].text, q("Saved ") + counted(ticked.size(), "file", "files") + q(" to:\n") +
                                 QString::fromStdString(out.path().string()));
  EXPECT_EQ(w.opened, std::vector<std::string>{out.path().string()});
  EXPECT_TRUE(page->recover_btn->isEnabled());

  // Byte for byte what was put on the card, the fragmented file whole.
  const auto saved = files_in(out.path());
  ASSERT_EQ(saved.size(), ticked.size());
  std::multiset<std::uint64_t> sizes_saved, sizes_ticked;
  for (const auto& [name, bytes] : saved) {
    EXPECT_TRUE(bytes == st::fixture_file_content(bytes.size())) << name;
    EXPECT_FALSE(name.starts_with(".sorvel-")) << name;
    sizes_saved.insert(bytes.size());
  }
  for (const Recovered& r : ticked) sizes_ticked.insert(r.size);
  EXPECT_EQ(sizes_saved, sizes_ticked);
  EXPECT_EQ(saved.count("README.TXT"), 0u);
  ASSERT_EQ(saved.count("whole one.bin"), 1u);
  EXPECT_EQ(saved.at("whole one.bin").size(), 40000u);
}

TEST(EndToEnd, AWipedCardComesBackThroughTheDeepScan) {
  if (!st::have_mtools()) GTEST_SKIP() << "needs mkfs.fat and mtools";
  st::TempDir dir, out;
  const fs::path card = dir / "wiped.img";
  std::vector<st::CardFile> files;
  for (const char* f : {"thumbs/camera_exif_thumb.jpg", "thumbs/portrait_3000x4000.jpg", "thumbs/ramp_160x100.png",
                        "carve/progressive.jpg", "carve/doc.pdf"})
    files.push_back({std::string("DCIM/100CAMERA/") + fs::path(f).filename().string(), st::fixture(f)});
  ASSERT_EQ(st::make_fat_card(card, 16, files), "");
  st::wipe_filesystem(card);

  AppWindow w;
  w.pick_image(card.string());
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  ResultsPage* page = w.page();
  EXPECT_EQ(page->scan_lbl->text(), q("Deep scan complete"));
  EXPECT_FALSE(page->deep_btn->isEnabled());
  EXPECT_EQ(page->found_lbl->text(), q("5 files found — tick what you want, then Recover"));
  ASSERT_EQ(page->model()->tile_count(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(page->model()->tile(i).status, TileStatus::unknown);
  // The photos in view get their pictures from the card, through the session's preview reader.
  ASSERT_TRUE(AppWindow::wait_until([&] {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (page->model()->tile(i).rec.ext == "jpg" && page->model()->tile(i).picture == PictureState::made) return true;
    return false;
  }));
#ifndef _WIN32
  // Once the scan is over and no picture is asked for, nothing holds the card open: it can
  // be taken out safely.
  const auto opened_here = [&card] {
    std::size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == card) ++n;
    }
    return n;
  };
  EXPECT_TRUE(AppWindow::wait_until([&] { return opened_here() == 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(w.app->preview_reader()->is_open());
#endif

  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().text, q("Saved 5 files to:\n") + QString::fromStdString(out.path().string()));
  const auto saved = files_in(out.path());
  ASSERT_EQ(saved.size(), files.size());
  std::multiset<Bytes> want, got;
  for (const auto& f : files) want.insert(st::read_file(f.bytes));
  for (const auto& [name, bytes] : saved) got.insert(bytes);
  EXPECT_TRUE(want == got) << "every photo comes back byte for byte";
}

TEST(EndToEnd, StopDuringTheDeepScanOfALargeImageEndsStoppedWithNoWorkerLeft) {
  st::TempDir dir;
  const fs::path big = dir / "big.img";
  {
    // 16 GiB, sparse: a card whose whole surface the deep scan would read.
    std::ofstream f(big, std::ios::binary);
    f.seekp((16LL << 30) - 1);
    f.put('\0');
  }
  AppWindow w;
  w.pick_image(big.string());
  w.confirm_types();
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.scan_text() == q(core::DEEP_MODE_TEXT); }));
  EXPECT_EQ(w.app->workers().running(), 1u);
  QTest::mouseClick(w.page()->stop_btn, Qt::LeftButton);
  ASSERT_TRUE(w.wait_for_end(std::chrono::seconds(30)));
  ResultsPage* page = w.page();
  EXPECT_EQ(page->scan_lbl->text(), q("Stopped"));
  EXPECT_EQ(page->pct_lbl->text(), q("100%"));
  EXPECT_EQ(page->found_lbl->text(), q("0 files found — tick what you want, then Recover"));
  EXPECT_FALSE(page->deep_btn->isEnabled());
  EXPECT_FALSE(page->stop_btn->isEnabled());
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.app->workers().running() == 0; }, std::chrono::seconds(5)));
}

TEST(EndToEnd, ARecoveryOntoAFullFilesystemTellsTheTrueCountsAndLeavesNoPartialFile) {
  const auto img = st::unpacked_fixture("fs/exfat.img.xz");
  if (!img) GTEST_SKIP() << "exfat fixture not unpacked";
  st::SmallTmpfs full(96 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
  AppWindow w;
  w.pick_image(img->string());
  for (const char* cat : {"Photo", "Video", "Document", "Audio", "Others"}) w.click_type(cat);
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  ResultsPage* page = w.page();
  page->status_filter_var->setCurrentText(q("Deleted only"));
  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  const auto ticked = page->ticked_records();

  // A file saved there before: the recovery that fills the disk leaves it as it was.
  const Bytes earlier = st::random_bytes(8 * 1024, 7);
  st::write_file(full.path() / "earlier.bin", earlier);
  w.folder_answer = QString::fromStdString(full.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  auto saved = files_in(full.path());
  ASSERT_EQ(saved.count("earlier.bin"), 1u);
  EXPECT_TRUE(saved.at("earlier.bin") == earlier);
  saved.erase("earlier.bin");
  ASSERT_GT(saved.size(), 0u);
  ASSERT_LT(saved.size(), ticked.size());
  for (const auto& [name, bytes] : saved) {
    EXPECT_FALSE(name.starts_with(".sorvel-")) << "an unfinished file was left: " << name;
    EXPECT_TRUE(bytes == st::fixture_file_content(bytes.size())) << name;
  }
  const std::size_t failed = ticked.size() - saved.size();
  EXPECT_EQ(w.infos.back().text,
            q("Saved ") + counted(saved.size(), "file", "files") + q(" to:\n") +
                QString::fromStdString(full.path().string()) + q("\n\n") + QString::number(failed) +
                q(" files could not be saved: ") +
                QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message()));
}

}  // namespace
}  // namespace sorvel::app
