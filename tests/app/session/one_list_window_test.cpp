// Deep Scan after a quick scan adds to the page: on a camera card quick-formatted and given
// three new photos (scripts/make-formatted-cards), the quick scan's hint, then the three
// listed tiles kept as they were and a tile only for each old photo no entry names, dated
// by its EXIF, in "Found by deep scan", where Recover saves it with that date.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "app/results/tile_model.hpp"
#include "core/session/one_list.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
using test::q;
namespace st = sorvel::test;

std::string written(const fs::path& p) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

TEST(OneListWindow, DeepScanAfterTheQuickScanKeepsTheListedTilesAndAddsWhatNoEntryNames) {
  const auto img = st::unpacked_fixture("formatted/formatted-fat32.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "formatted-fat32.img"));
  ResultsPage* page = w.page();
  EXPECT_EQ(w.scan_text(), q(FORMATTED_HINT));
  ASSERT_EQ(page->model()->tile_count(), 3u);
  std::vector<Tile> listed(page->model()->tiles().begin(), page->model()->tiles().end());
  ASSERT_TRUE(page->deep_btn->isEnabled());

  // Filters chosen before the Deep Scan go back to all files: every new tile shows.
  page->status_filter_var->setCurrentText(q("Deleted only"));
  ASSERT_EQ(page->model()->visible_count(), 0u);

  QTest::mouseClick(page->deep_btn, Qt::LeftButton);
  EXPECT_EQ(w.page(), page) << "the same page, its tiles kept";
  EXPECT_EQ(page->status_filter_var->currentText(), q("All files"));
  EXPECT_EQ(page->model()->visible_count(), 3u);
  EXPECT_EQ(page->model()->tile_count(), 3u);
  EXPECT_FALSE(page->deep_btn->isEnabled());
  EXPECT_TRUE(page->stop_btn->isEnabled());
  ASSERT_TRUE(w.wait_for_end(std::chrono::seconds(300)));
  EXPECT_EQ(w.scan_text(), q("Deep scan complete"));
  EXPECT_TRUE(w.errors.empty());

  const auto tiles = page->model()->tiles();
  ASSERT_GT(tiles.size(), 400u);
  std::set<std::uint64_t> starts;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = tiles[i];
    SCOPED_TRACE(t.name);
    EXPECT_FALSE(t.gone);
    EXPECT_TRUE(starts.insert(t.rec.offset).second) << "one tile per file";
    if (i < 3) {
      EXPECT_EQ(t.name, listed[i].name);
      EXPECT_EQ(t.folder, "DCIM/100CANON");
      EXPECT_EQ(t.status, TileStatus::live);
      EXPECT_EQ(t.rec, listed[i].rec);
      continue;
    }
    EXPECT_EQ(t.folder, core::DEEP_FOLDER);
    EXPECT_EQ(t.status, TileStatus::unknown);
    EXPECT_NE(t.name.find("_@" + std::to_string(t.rec.offset) + ".jpg"), std::string::npos);
    EXPECT_EQ(t.date, "2019-08-17 14:03");
  }
  EXPECT_EQ(page->model()->visible_count(), tiles.size());
  // Counts, tree and labels count each file once.
  EXPECT_EQ(page->model()->found_count(), tiles.size());
  EXPECT_EQ(page->model()->counts().count("Photo"), tiles.size());
  EXPECT_TRUE(page->cnt_lbl->text().endsWith(QString::number(tiles.size()) + q(" found")));
  EXPECT_TRUE(page->found_lbl->text().startsWith(QString::number(tiles.size()) + q(" files found")))
      << page->found_lbl->text().toStdString();
  EXPECT_EQ(page->model()->ticked_count(), tiles.size());

  // Recovered with their folders: the carved photos in "Found by deep scan", dated by EXIF.
  st::TempDir out;
  w.open_folder_answer = false;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  ASSERT_EQ(w.recover_asks.size(), 1u);
  EXPECT_EQ(w.recover_asks[0].files, tiles.size());
  std::size_t carved = 0;
  for (const auto& e : fs::directory_iterator(out / std::string(core::DEEP_FOLDER))) {
    ++carved;
    EXPECT_EQ(written(e.path()), "2019-08-17 14:03") << e.path();
  }
  EXPECT_EQ(carved, tiles.size() - 3);
  for (const Tile& t : listed) EXPECT_TRUE(fs::exists(out / "DCIM/100CANON" / t.name)) << t.name;
}

}  // namespace
}  // namespace sorvel::app
