// Every volume of a medium and every file's recovery state, as the window shows them: a
// disk of two partitions gives both volumes' files under a top folder each, the scan bar
// names them, the pane says a file's volume; a card whose deleted photos lost their
// clusters to later files marks those tiles, says the state on hover and in the pane, can
// show the recoverable files alone, and its recovery box counts them apart.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/results/preview_pane.hpp"
#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/volume_title.hpp"
#include "app/shell/theme.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
using test::q;
namespace st = sorvel::test;

std::string pane_info(ResultsPage* page, int row) {
  page->show_in_pane(row);
  return page->pane->info_lbl->text().toStdString();
}

TEST(VolumesInTheWindow, TwoPartitionsShowBothVolumesFilesUnderTheirOwnTopFolders) {
  const auto img = st::unpacked_fixture("fs/mbr-fat32-exfat.img.xz");
  if (!img) GTEST_SKIP() << "mbr-fat32-exfat fixture not unpacked";
  const auto listing = st::expected_listing("mbr-fat32-exfat");
  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "mbr-fat32-exfat.img"));
  EXPECT_EQ(w.scan_text(), q("Quick scan complete"));
  EXPECT_TRUE(w.page()->volumes_lbl->isVisible());
  EXPECT_EQ(w.page()->volumes_lbl->full_text(), q("Volumes: Partition 1 · CAMERA (FAT), Partition 2 · VIDEOS (exFAT)"));

  // The listing's order: the first volume's files, then the second's.
  ResultsPage* page = w.page();
  ASSERT_EQ(page->model()->tile_count(), listing.size());
  std::multiset<std::string> want, got;
  for (const auto& f : listing) {
    const std::string top = f.offset < 36700160 ? "Partition 1 · CAMERA (FAT)" : "Partition 2 · VIDEOS (exFAT)";
    want.insert(top + (f.folder.empty() ? "" : "/" + f.folder) + "/" + f.name);
  }
  std::set<std::string> volumes;
  for (std::uint32_t i = 0; i < page->model()->tile_count(); ++i) {
    const Tile& t = page->model()->tile(i);
    got.insert(t.folder.str() + "/" + t.name);
    ASSERT_NE(t.volume, nullptr);
    volumes.insert(*t.volume);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(volumes, (std::set<std::string>{"Partition 1 · CAMERA (FAT)", "Partition 2 · VIDEOS (exFAT)"}));
  const int last = static_cast<int>(page->model()->visible_count()) - 1;
  EXPECT_NE(pane_info(page, last).find("Volume: Partition 2 · VIDEOS (exFAT)\n"), std::string::npos);

  // Saved with their folders, each volume's files go under its own: same names never meet.
  st::TempDir out;
  w.open_folder_answer = false;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  std::multiset<std::string> saved;
  for (const auto& e : fs::recursive_directory_iterator(out.path()))
    if (e.is_regular_file()) saved.insert(fs::relative(e.path(), out.path()).generic_string());
  EXPECT_EQ(saved, want);
}

TEST(VolumesInTheWindow, TitlesNameThePartitionLabelAndKindAndWhatWasNotRead) {
  FoundVolume card;
  card.fs = FsKind::exfat;
  card.label = "CARD";
  card.supported = true;
  EXPECT_EQ(volume_title(card), "CARD (exFAT)");
  EXPECT_EQ(volume_folder(card, 1, "DCIM"), "DCIM");
  EXPECT_EQ(volume_seen(card), "CARD (exFAT)");
  FoundVolume data = card;
  data.partition = 2;
  data.label = "A/B";
  EXPECT_EQ(volume_folder(data, 2, "DCIM"), "Partition 2 · A_B (exFAT)/DCIM");
  EXPECT_EQ(volume_folder(data, 2, ""), "Partition 2 · A_B (exFAT)");
  FoundVolume linux_part;
  linux_part.partition = 3;
  linux_part.fs = FsKind::ext4;
  FoundVolume unknown;
  unknown.partition = 4;
  EXPECT_EQ(volume_seen(linux_part), "Partition 3 (ext4, not read)");
  EXPECT_EQ(volume_seen(unknown), "Partition 4 (unknown, not read)");
  linux_part.partition = 0;
  EXPECT_EQ(volume_seen(linux_part), "ext4, not read");
}

// Pixel of the state mark of the tile in `row`, as the grid paints it.
QColor mark_pixel(ResultsPage* page, int row) {
  auto* view = page->canvas;
  const auto* delegate = static_cast<const TileDelegate*>(view->itemDelegate());
  view->scrollTo(page->model()->index(row));
  QApplication::processEvents();
  const QRect pic = delegate->picture_rect(view->visualRect(page->model()->index(row)));
  const QImage shot = view->viewport()->grab().toImage();
  // Left of the mark's "!", inside its disc.
  return shot.pixelColor(pic.right() - 2 - 7 - 4, pic.top() + 2 + 7);
}

TEST(StatesInTheWindow, AReusedCardsOverwrittenPhotosShowTheirStateAndAreCountedApart) {
  const auto img = st::unpacked_fixture("fs/recovery-fat32.img.xz");
  if (!img) GTEST_SKIP() << "recovery-fat32 fixture not unpacked";
  // What the quick scan says of each file is the oracle here; the engine's tests hold it to
  // the card's own record.
  const QuickScanResult scan = quick_scan(platform::path_utf8(*img));
  std::size_t harmed = 0;
  for (const FoundFile& f : scan.files) harmed += f.state != RecoveryState::intact ? 1 : 0;
  ASSERT_GE(harmed, 1u);

  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "recovery-fat32.img"));
  ResultsPage* page = w.page();
  TileModel* model = page->model();
  ASSERT_EQ(model->tile_count(), scan.files.size());
  // A card of one volume looks as it always did: no volume line, no top folder.
  EXPECT_FALSE(page->volumes_lbl->isVisible());
  EXPECT_EQ(model->tile(0).folder, scan.files[0].folder);
  std::size_t marked = 0;
  for (int row = 0; row < static_cast<int>(model->visible_count()); ++row) {
    const Tile& t = model->tile_at_row(row);
    const FoundFile& f = scan.files[model->tile_of_row(row)];
    SCOPED_TRACE(f.folder + "/" + f.name);
    ASSERT_EQ(t.state, f.state);
    const std::string word(core::state_name(f.state));
    const QString tip = model->data(model->index(row), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(q("State: ") + q(word))) << tip.toStdString();
    EXPECT_NE(pane_info(page, row).find("State: " + word + "\n"), std::string::npos);
    const QColor mark = mark_pixel(page, row);
    const QColor danger = qcolor(P.danger), warn = qcolor(P.warn);
    if (f.state == RecoveryState::intact) {
      EXPECT_NE(mark, danger);
      EXPECT_NE(mark, warn);
    } else {
      ++marked;
      EXPECT_EQ(mark, f.state == RecoveryState::partly_overwritten ? warn : danger) << mark.name().toStdString();
    }
  }
  EXPECT_EQ(marked, harmed);

  // "Recoverable only" shows the intact files alone.
  page->status_filter_var->setCurrentText("Recoverable only");
  EXPECT_EQ(model->visible_count(), scan.files.size() - harmed);
  for (int row = 0; row < static_cast<int>(model->visible_count()); ++row)
    EXPECT_EQ(model->tile_at_row(row).state, RecoveryState::intact);
  page->status_filter_var->setCurrentText("All files");

  // Every file saved, the overwritten ones too, and the box tells them apart.
  st::TempDir out;
  w.open_folder_answer = false;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  const QString text = w.infos.back().text;
  EXPECT_TRUE(text.startsWith(q("Saved ") + counted(scan.files.size(), "file", "files") + q(" to:")))
      << text.toStdString();
  const QString apart =
      QString::number(harmed) + (harmed == 1 ? q(" of them is") : q(" of them are")) + q(" overwritten or damaged");
  EXPECT_TRUE(text.contains(apart)) << text.toStdString();
}

}  // namespace
}  // namespace sorvel::app
