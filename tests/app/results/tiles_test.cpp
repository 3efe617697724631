// Tiles as users meet them: arrival in batches, the category tree, placement with hidden
// tiles, the three filters and the one of pictures, the sort box, Select All and the labels,
// ticking by mouse and keyboard, opening, tooltips, and what a tile paints.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeWidget>
#include <random>

#include "app/results/category_tree.hpp"
#include "app/results/preview_pane.hpp"
#include "app/results/tile_delegate.hpp"
#include "app/results/tile_filter.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_sort.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/name_elide.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/theme.hpp"
#include "results_fixture.hpp"

namespace sorvel::app {
namespace {

using test::file;
using test::ResultsWindow;

// The texts of the tree, depth first, indented by level.
std::vector<std::string> tree_texts(QTreeWidget* tree) {
  std::vector<std::string> out;
  // A std::function, because the lambda has to call itself by name, which an `auto` variable could
  // not do here.
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int level) {
    // The root has no mark, a category has one ">" and an extension has two, so one flat list
    // shows both order and nesting.
    out.push_back(std::string(static_cast<std::size_t>(level), '>') + item->text(0).toStdString());
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), level + 1);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
  return out;
}

// However many files are waiting, one drain adds them as a single insertion; one signal per file
// would make the view lay itself out 500 times.
TEST(Tiles, OneInsertionPerDrain) {
  ResultsWindow w;
  QSignalSpy inserted(w.page->model(), &QAbstractItemModel::rowsInserted);
  for (int i = 0; i < 500; ++i) w.post(file("IMG_" + std::to_string(i) + ".JPG", "jpg"));
  w.drain();
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(w.page->tile_count(), 500);
  EXPECT_EQ(w.page->tree->topLevelItem(0)->text(0), "  All Files    500");
  for (int i = 0; i < 20; ++i) w.post(file("more_" + std::to_string(i) + ".png", "png"));
  w.drain();
  EXPECT_EQ(inserted.count(), 2);
  // Tile numbers run on across drains: the first 500 took 0 to 499, so the second batch starts at
  // 500.
  EXPECT_EQ(w.page->model()->tile(500).name, "more_0.png") << "arrival order";
}

TEST(CategoryTree, OrderOfFirstArrivalAndItsTexts) {
  ResultsWindow w;
  // Over two drains: the video came first, so "Video" stands above "Photo".
  w.post(file("clip.mp4", "mp4"));
  w.drain();
  for (const char* n : {"a.jpg", "b.png", "c.jpg", "notes.nfo", "README", "d.mov", "e.gz"}) {
    const std::string name = n;
    const auto dot = name.rfind('.');
    // A name without a dot gets an empty extension; README is the one such file here.
    w.post(file(name, dot == std::string::npos ? "" : name.substr(dot + 1)));
  }
  w.drain();
  EXPECT_EQ(tree_texts(w.page->tree), (std::vector<std::string>{
                                          "  All Files    8",
                                          ">  Video    2",
                                          ">>   .mp4    1",
                                          ">>   .mov    1",
                                          ">  Photo    3",
                                          ">>   .jpg    2",
                                          ">>   .png    1",
                                          ">  Others    3",  // nfo, none and gz: only gz has an item
                                          ">>   .gz    1",
                                      }));
  // An empty filter stands for the root item.
  EXPECT_TRUE(w.page->tree->item({})->isExpanded());
  EXPECT_TRUE(w.page->tree->item({TreeKind::cat, "Photo"})->isExpanded());
  EXPECT_FALSE(w.page->tree->item({TreeKind::cat, "Video"})->isExpanded());
  EXPECT_FALSE(w.page->tree->item({TreeKind::cat, "Others"})->isExpanded());
  // An extension without an item of its own gives null, although its files are counted, as the
  // checks on counts() show.
  EXPECT_EQ(w.page->tree->item({TreeKind::ext, "nfo"}), nullptr);
  EXPECT_EQ(w.page->tree->item({TreeKind::cat, "System File"}), nullptr);
  EXPECT_EQ(w.page->model()->counts().count("ext:nfo"), 1u);
  EXPECT_EQ(w.page->model()->counts().count("ext:"), 1u);
}

// The second wav comes after pdf and jpg but joins the Audio item already there, so the order is
// that of each category's first file, not its last.
TEST(CategoryTree, OneDrainKeepsTheArrivalOrderToo) {
  ResultsWindow w;
  for (const char* ext : {"wav", "pdf", "jpg", "wav", "mp3"}) w.post(file(std::string("f.") + ext, ext));
  w.drain();
  EXPECT_EQ(tree_texts(w.page->tree),
            (std::vector<std::string>{"  All Files    5", ">  Audio    3", ">>   .wav    2", ">>   .mp3    1",
                                      ">  Document    1", ">>   .pdf    1", ">  Photo    1", ">>   .jpg    1"}));
}

TEST(Placement, ColumnsFitTheWidthSixAtMostAndTheGridNeverScrollsSideways) {
  struct Case {
    QSize window;
    bool pane;
    int columns;
  };
  // The pane costs the 1600 window one column, 6 down to 5, and the 1000 window one of its two. At
  // 2400 there is room even with the pane, which shows the limit of six.
  const Case cases[] = {
      {QSize(1600, 1000), false, 6}, {QSize(1600, 1000), true, 5}, {QSize(2400, 1200), true, 6},
      {QSize(1000, 640), false, 2},  {QSize(1000, 640), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.width()) + (c.pane ? " with the pane" : ""));
    // A new window for each case, so no layout is carried over from the one before.
    ResultsWindow w(c.window);
    w.page->pane_var->setChecked(c.pane);
    // Thirty tiles are enough to need several rows at any of these column counts.
    for (int i = 0; i < 30; ++i) w.post(file("f" + std::to_string(i) + ".jpg", "jpg"));
    w.drain();
    QApplication::processEvents();
    EXPECT_EQ(w.page->pane->isVisible(), c.pane);
    EXPECT_EQ(w.page->canvas->columns(), c.columns);
    // A maximum of zero means the bar has no range, so there is nothing to scroll to sideways.
    EXPECT_EQ(w.page->canvas->horizontalScrollBar()->maximum(), 0);
  }
}

TEST(Placement, HiddenTilesLeaveNoGaps) {
  ResultsWindow w;
  w.page->pane_var->setChecked(false);  // six columns
  // Tiles 1 to 8; the search hides 2 and 3.
  for (int i = 1; i <= 8; ++i) w.post(file((i == 2 || i == 3 ? "hide_" : "keep_") + std::to_string(i) + ".jpg", "jpg"));
  w.drain();
  w.page->search_var->setText("keep");
  QApplication::processEvents();
  // cell_of() gives row and column, and nothing for a hidden tile. The six tiles that pass fill
  // the first row without gaps, so tile 7 ends up in column 5.
  EXPECT_EQ(w.page->cell_of(0), (std::pair{0, 0}));
  EXPECT_EQ(w.page->cell_of(1), std::nullopt);
  EXPECT_EQ(w.page->cell_of(2), std::nullopt);
  EXPECT_EQ(w.page->cell_of(3), (std::pair{0, 1}));  // tile 4
  EXPECT_EQ(w.page->cell_of(7), (std::pair{0, 5}));  // tile 8
  w.page->search_var->clear();
  // With all eight shown again, tile 6 lies at row 6 / 6 = 1 and column 6 % 6 = 0.
  EXPECT_EQ(w.page->cell_of(6), (std::pair{1, 0})) << "the seventh tile starts the second row";
  // What the view shows matches: the cell's rectangle holds that tile.
  TileView* v = w.page->canvas;
  const QSize cell = v->cell_size();
  // The point is one and a half cells across and half a cell down, the middle of the second cell
  // in the first row.
  const QModelIndex at = v->indexAt(QPoint(cell.width() + cell.width() / 2, cell.height() / 2));
  EXPECT_EQ(at.data(TileModel::TileIndexRole).toInt(), 1);
  // A tile's rectangle starts SPACING pixels inside its cell, so row 1 begins one cell height plus
  // that spacing down.
  EXPECT_EQ(v->visualRect(w.page->model()->index(6)).topLeft(),
            QPoint(TileView::SPACING, cell.height() + TileView::SPACING));
}

// The status is given as the text the box shows, so the case goes through the same control a user
// would.
struct Combined {
  const char* name;
  TreeFilter tree;
  const char* status;
  const char* search;
  std::vector<int> shown;
};

TEST(Filters, TreeStatusAndSearchOnThePage) {
  ResultsWindow w;
  w.post(file("DCIM/IMG_0001.JPG", "jpg", TileStatus::live));     // 0
  w.post(file("DCIM/IMG_0002.JPG", "jpg", TileStatus::deleted));  // 1
  w.post(file("sunset.png", "png", TileStatus::deleted));         // 2
  w.post(file("clip.mp4", "mp4", TileStatus::live));              // 3
  w.post(file("jpg_12345.jpg", "jpg", TileStatus::unknown));      // 4
  // A txt file with JPG in its name tells the two filters apart: the search for "jpg" finds it,
  // the jpg item of the tree does not.
  w.post(file("Trip JPG notes.txt", "txt", TileStatus::live));    // 5
  w.drain();
  const std::vector<Combined> cases = {
      {"root", TreeFilter{}, "All files", "", {0, 1, 2, 3, 4, 5}},
      {"jpg item", TreeFilter{TreeKind::ext, "jpg"}, "All files", "", {0, 1, 4}},
      {"photo item", TreeFilter{TreeKind::cat, "Photo"}, "All files", "", {0, 1, 2, 4}},
      {"deleted only", TreeFilter{}, "Deleted only", "", {1, 2}},
      {"existing only hides carved tiles", TreeFilter{}, "Existing only", "", {0, 3, 5}},
      {"photo and existing", TreeFilter{TreeKind::cat, "Photo"}, "Existing only", "", {0}},
      {"search trimmed and case blind", TreeFilter{}, "All files", "  JPG  ", {0, 1, 4, 5}},
      {"all three", TreeFilter{TreeKind::ext, "jpg"}, "Deleted only", "img", {1}},
      {"spaces only", TreeFilter{}, "All files", "   ", {0, 1, 2, 3, 4, 5}},
  };
  // The cases share one page. Each sets all three controls, so nothing is left over from the case
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.page->tree->setCurrentItem(w.page->tree->item(c.tree));
    w.page->status_filter_var->setCurrentText(u(c.status));
    w.page->search_var->setText(u(c.search));
    QApplication::processEvents();
    std::vector<int> shown;
    for (int r = 0; r < w.page->model()->rowCount(); ++r)
      shown.push_back(static_cast<int>(w.page->model()->tile_of_row(r)));
    EXPECT_EQ(shown, c.shown);
    for (std::size_t i = 0; i < 6; ++i) {
      // _passes() is asked for shown and hidden tiles alike and must agree with the rows of the
      // model.
      EXPECT_EQ(w.page->_passes(i), std::find(c.shown.begin(), c.shown.end(), static_cast<int>(i)) != c.shown.end());
    }
    // The second number counts what was found and stays at 6 whatever the filters hide.
    EXPECT_EQ(w.page->cnt_lbl->text(), QString::number(c.shown.size()) + u(" shown · 6 found"));
  }
}

// An extension's crumb also names its category, which the selected filter itself does not carry.
TEST(Filters, TheBreadcrumbFollowsTheTree) {
  ResultsWindow w;
  w.post(file("DCIM/IMG_0001.JPG", "jpg"));
  w.post(file("clip.mp4", "mp4"));
  w.drain();
  const std::vector<std::pair<TreeFilter, const char*>> cases = {
      {TreeFilter{TreeKind::cat, "Photo"}, "  card.img  ›  Photo"},
      {TreeFilter{TreeKind::ext, "jpg"}, "  card.img  ›  Photo  ›  .jpg"},
      {TreeFilter{TreeKind::ext, "mp4"}, "  card.img  ›  Video  ›  .mp4"},
      {TreeFilter{}, "  card.img  ›  All Files"},
  };
  // Before anything is chosen the path already ends in All Files.
  EXPECT_EQ(w.page->breadcrumb->text(), u("  card.img  ›  All Files"));
  for (const auto& [tree, text] : cases) {
    w.page->tree->setCurrentItem(w.page->tree->item(tree));
    EXPECT_EQ(w.page->breadcrumb->text(), u(text));
  }
}

// The tile indices of the page's rows, slot by slot.
std::vector<std::uint32_t> shown_tiles(const ResultsWindow& w) {
  std::vector<std::uint32_t> out;
  for (int r = 0; r < w.page->model()->rowCount(); ++r) out.push_back(w.page->model()->tile_of_row(r));
  return out;
}

// The tile the top-left cell of the grid shows.
int first_cell_tile(const ResultsWindow& w) {
  // Goes through the view's own hit test at the middle of the first cell, so it reports what is
  // laid out on screen and not just what the model holds.
  TileView* v = w.page->canvas;
  const QSize cell = v->cell_size();
  return v->indexAt(QPoint(cell.width() / 2, cell.height() / 2)).data(TileModel::TileIndexRole).toInt();
}

TEST(TileSort, TheSortBoxOrdersTheShownTilesAsThePureSortAndFoundOrderRestoresThem) {
  ResultsWindow w;
  w.post(file("DCIM/b.jpg", "jpg", TileStatus::live, 300, "2021-06-02 10:00"));  // 0
  // Tiles 1 and 4 are posted without a date, which lets the Date case show where undated files go.
  w.post(file("A.png", "png", TileStatus::deleted, 100));                        // 1
  w.post(file("DCIM/c.jpg", "jpg", TileStatus::live, 300, "2023-01-01 09:30"));  // 2
  w.post(file("a.mp4", "mp4", TileStatus::live, 900, "2021-06-02 10:00"));       // 3
  w.post(file("B.JPG", "jpg", TileStatus::deleted, 50));                         // 4
  w.drain();
  EXPECT_EQ(w.page->sort_var->currentText(), u("Found order")) << "found order until another is chosen";
  const std::vector<std::uint32_t> found = {0, 1, 2, 3, 4};
  EXPECT_EQ(shown_tiles(w), found);
  struct Choice {
    const char* text;
    SortKey key;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Choice> choices = {
      // "b.jpg" and "B.JPG" compare equal and keep their found order.
      {"Name", SortKey::name, {3, 1, 0, 4, 2}},
      // Newest first; the equal dates of 0 and 3 in found order; undated last.
      {"Date", SortKey::date, {2, 0, 3, 1, 4}},
      // Largest first; 0 and 2 are both 300 bytes.
      {"Size", SortKey::size, {3, 0, 2, 1, 4}},
      {"Type", SortKey::type, {0, 4, 2, 3, 1}},
      {"Found order", SortKey::found, found},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.text);
    w.page->sort_var->setCurrentText(u(c.text));
    QApplication::processEvents();
    EXPECT_EQ(w.page->model()->filter().sort, c.key);
    // Starts from found order each time, since tiles with equal keys keep the order they had
    // before the sort.
    std::vector<std::uint32_t> pure = found;
    sort_tiles(w.page->model()->tiles(), pure, c.key);
    EXPECT_EQ(pure, c.want);
    // Both the pure sort and the page are held to the written list, so they cannot pass by sharing
    // the same mistake.
    EXPECT_EQ(shown_tiles(w), c.want);
    EXPECT_EQ(first_cell_tile(w), static_cast<int>(c.want.front())) << "the grid shows the new order";
    EXPECT_EQ(w.page->cnt_lbl->text(), u("5 shown · 5 found"));
  }

  // With a search the order holds among the tiles that pass, and tiles arriving later take
  // their places in it.
  w.page->sort_var->setCurrentText(u("Size"));
  w.page->search_var->setText(u("jpg"));
  QApplication::processEvents();
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 2, 4}));
  w.post(file("big.jpg", "jpg", TileStatus::live, 5000));   // 5
  w.post(file("mid.jpg", "jpg", TileStatus::live, 300));    // 6: after the other 300s
  w.post(file("huge.mp4", "mp4", TileStatus::live, 9000));  // 7: filtered out
  w.drain();
  // Tile 5 leads with 5000 bytes. Tile 6 ties with 0 and 2 at 300 and arrived later, so it comes
  // after them but before the 50 bytes of tile 4.
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{5, 0, 2, 6, 4}));
  EXPECT_EQ(shown_tiles(w), visible_tiles(w.page->model()->tiles(), w.page->model()->filter()));
  w.page->search_var->clear();
  w.page->sort_var->setCurrentText(u("Found order"));
  QApplication::processEvents();
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Sorting is correctness here, not speed: every one of 100,000 tiles kept, each once, in
// the order of the key (largest first, equal sizes in found order), and found order back.
TEST(TileSort, AHundredThousandTilesThroughThePageKeepEveryTileInTheKeysOrder) {
  ResultsWindow w;
  constexpr std::uint32_t kTiles = 100000;
  // A fixed seed gives the same files on each run, so a failure can be repeated.
  std::mt19937 rng(22);
  const char* exts[] = {"jpg", "png", "mp4", "pdf"};
  for (std::uint32_t i = 0; i < kTiles; ++i) {
    const char* ext = exts[rng() % 4];
    // Sizes run from 1 to 2000, so among 100,000 tiles there are about fifty of each, and the rule
    // for equal sizes is put to the test throughout.
    w.post(file("f" + std::to_string(rng() % 5000) + "." + ext, ext, TileStatus::live, 1 + rng() % 2000));
  }
  w.drain();
  ASSERT_EQ(w.page->model()->tile_count(), kTiles);
  w.page->sort_var->setCurrentText(u("Size"));
  QApplication::processEvents();
  const std::vector<std::uint32_t> rows = shown_tiles(w);
  ASSERT_EQ(rows.size(), kTiles);
  // As many rows as tiles, with no tile seen twice, means that none is missing.
  std::vector<bool> seen(kTiles, false);
  for (const std::uint32_t t : rows) {
    ASSERT_LT(t, kTiles);
    ASSERT_FALSE(seen[t]) << "tile " << t << " shown twice";
    seen[t] = true;
  }
  const auto size_of = [&](std::uint32_t t) { return w.page->model()->tile(t).rec.size; };
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Comparing neighbours is enough: if each pair is in order, so is the whole list. Equal sizes
    // must have the lower tile number first.
    const std::uint32_t a = rows[r - 1], b = rows[r];
    ASSERT_TRUE(size_of(a) > size_of(b) || (size_of(a) == size_of(b) && a < b))
        << "rows " << r - 1 << " and " << r << ": tiles " << a << " (" << size_of(a) << " bytes) and " << b << " ("
        << size_of(b) << " bytes)";
    // The way back from tile to row has to match as well, since a sort changes both directions.
    ASSERT_EQ(w.page->model()->row_of(b), static_cast<int>(r));
  }
  EXPECT_EQ(first_cell_tile(w), static_cast<int>(rows.front()));
  w.page->sort_var->setCurrentText(u("Found order"));
  QApplication::processEvents();
  const std::vector<std::uint32_t> back = shown_tiles(w);
  ASSERT_EQ(back.size(), kTiles);
  // In found order, with nothing hidden, the row number is the tile number.
  for (std::uint32_t r = 0; r < kTiles; ++r) ASSERT_EQ(back[r], r);
}

TEST(Filters, HideFilesWithoutAPreviewIsOffByDefaultAndHidesThemUntilTurnedOff) {
  ResultsWindow w;
  w.post(file("DCIM/IMG_0001.JPG", "jpg"));  // 0
  w.post(file("clip.mp4", "mp4"));           // 1
  w.post(file("notes.txt", "txt"));          // 2
  w.post(file("scan.png", "png"));           // 3
  w.post(file("README", ""));                // 4
  w.post(file("broken.jpg", "jpg"));         // 5: its picture cannot be made
  w.post(file("raw.cr2", "cr2"));            // 6
  w.post(file("letter.pdf", "pdf"));         // 7
  w.drain();
  const std::vector<std::uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(w.page->hide_no_preview_var->isChecked());
  EXPECT_FALSE(w.page->model()->filter().hide_no_preview);
  EXPECT_EQ(shown_tiles(w), all);

  // click() goes through the check box as a user would, so the wiring to the filter is tested too.
  w.page->hide_no_preview_var->click();
  QApplication::processEvents();
  EXPECT_TRUE(w.page->model()->filter().hide_no_preview);
  // Of the eight files the jpg, png and cr2 ones stay, among them broken.jpg, whose picture has
  // not been tried yet. The mp4, txt and pdf files and the one without an extension are hidden.
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 3, 5, 6}));
  EXPECT_EQ(w.page->cnt_lbl->text(), u("4 shown · 8 found"));
  // A picture found not to be had takes its tile away too.
  w.page->model()->set_picture(5, PictureState::none, std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 3, 6}));
  // Tiles arriving while it is on: only the pictures join.
  w.post(file("song.mp3", "mp3"));     // 8
  w.post(file("photo.heic", "heic"));  // 9
  w.drain();
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 3, 6, 9}));
  EXPECT_EQ(first_cell_tile(w), 0);

  w.page->hide_no_preview_var->click();
  QApplication::processEvents();
  EXPECT_FALSE(w.page->model()->filter().hide_no_preview);
  // Tile 5 returns although its picture failed: the state hides a tile only while the filter is
  // on.
  EXPECT_EQ(shown_tiles(w), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(w.page->cnt_lbl->text(), u("10 shown · 10 found"));
}

TEST(Selection, CtrlATicksEveryShownTileButSelectsTextInTheSearch) {
  ResultsWindow w;
  // These four are all typed jpg whatever their names say, so e.png is the only tile under the png
  // item.
  for (const char* name : {"a.jpg", "b.jpg", "c.png", "d.mp4"}) w.post(file(name, "jpg"));
  w.post(file("e.png", "png"));
  w.drain();
  // Files arrive ticked and Select All starts checked, so this click clears all five.
  QTest::mouseClick(w.page->selall_var, Qt::LeftButton);
  ASSERT_EQ(w.page->model()->ticked_count(), 0u);
  w.page->tree->setCurrentItem(w.page->tree->item({TreeKind::ext, "png"}));
  // The focus decides who receives Ctrl+A: the grid ticks tiles, while the search box further down
  // keeps it for its text.
  w.page->canvas->setFocus();
  QTest::keyClick(w.page->canvas, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.page->model()->ticked_count(), 1u) << "only the tile shown";
  // The shortcut checks the Select All box too, although four hidden tiles stay unticked.
  EXPECT_TRUE(w.page->selall_var->isChecked());
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 1 file, 1000 B");

  w.page->tree->setCurrentItem(w.page->tree->item({}));
  w.page->search_var->setText("b.jpg");
  w.page->search_var->setFocus();
  QTest::keyClick(w.page->search_var, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.page->search_var->selectedText(), "b.jpg");
  // Still the one tile from before: the key press in the search box did not reach the grid.
  EXPECT_EQ(w.page->model()->ticked_count(), 1u);
}

TEST(Selection, LabelsFromTheFirstTileOn) {
  ResultsWindow w;
  // The starting text has no size and the count is empty. A filter change on an empty page,
  // checked in the second window below, writes both out in full with zeros.
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 0 files");
  EXPECT_EQ(w.page->cnt_lbl->text(), "");
  w.post(file("one.jpg", "jpg", TileStatus::live, 2048));
  w.drain();
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 1 file, 2.0 KB");
  EXPECT_EQ(w.page->cnt_lbl->text(), u("1 shown · 1 found"));

  ResultsWindow f;
  f.page->status_filter_var->setCurrentText("Deleted only");
  EXPECT_EQ(f.page->sel_lbl->text(), "Selected: 0 files, 0 B");
  EXPECT_EQ(f.page->cnt_lbl->text(), u("0 shown · 0 found"));
}

TEST(Selection, SelectAllActsOnVisibleTilesAndLabelsCountHiddenOnes) {
  ResultsWindow w;
  w.post(file("a.jpg", "jpg", TileStatus::deleted, 1000));
  w.post(file("b.jpg", "jpg", TileStatus::live, 2000));
  w.post(file("c.mp4", "mp4", TileStatus::deleted, 4000));
  w.drain();
  w.page->status_filter_var->setCurrentText("Deleted only");
  // All three tiles arrived ticked. The click clears tiles 0 and 2, the deleted ones in view, and
  // leaves tile 1 alone.
  QTest::mouseClick(w.page->selall_var, Qt::LeftButton);
  EXPECT_FALSE(w.page->selall_var->isChecked());
  EXPECT_FALSE(w.page->model()->tile(0).sel);
  EXPECT_TRUE(w.page->model()->tile(1).sel) << "hidden: keeps its tick";
  EXPECT_FALSE(w.page->model()->tile(2).sel);
  // 2000 bytes are 1.95 KB, shown with one decimal as 2.0.
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 1 file, 2.0 KB");
  EXPECT_EQ(w.page->cnt_lbl->text(), u("2 shown · 3 found"));
  // Recover takes every ticked tile, hidden or not, in tile order.
  EXPECT_EQ(w.page->ticked_records(), (std::vector<Recovered>{w.page->model()->tile(1).rec}));

  // A tile that arrives while Select All is cleared is ticked and counted.
  w.post(file("d.jpg", "jpg", TileStatus::deleted, 500));
  w.drain();
  EXPECT_TRUE(w.page->model()->tile(3).sel);
  EXPECT_FALSE(w.page->selall_var->isChecked());
  // Tile 1 with 2000 bytes and the new tile with 500 make 2500, which is 2.4 KB.
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 2 files, 2.4 KB");

  // Ticking a tile by hand never changes Select All.
  w.page->model()->set_ticked(0, true);
  EXPECT_FALSE(w.page->selall_var->isChecked());
  QTest::mouseClick(w.page->selall_var, Qt::LeftButton);
  // Select All goes back on and ticks the visible tiles 0, 2 and 3; hidden tile 1 was still
  // ticked. Together that is 1000 + 2000 + 4000 + 500 = 7500 bytes, or 7.3 KB.
  EXPECT_EQ(w.page->sel_lbl->text(), "Selected: 4 files, 7.3 KB");
}

// A page filled with n photos, with short ways to the view, the model and the rectangles that the
// mouse and keyboard tests aim at.
struct Grid {
  ResultsWindow w;
  Grid(int n, TileStatus status = TileStatus::live) {
    for (int i = 0; i < n; ++i) {
      // Name, size and offset differ from tile to tile, so comparing records shows which one was
      // opened. The day runs from 1 to 9 and starts over.
      w.post(file("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG", "jpg", status, 1000 + i,
                  "2021-06-0" + std::to_string(1 + i % 9) + " 10:00", 4096 * static_cast<std::uint64_t>(i)));
    }
    w.drain();
  }
  TileView* view() const { return w.page->canvas; }
  TileModel* model() const { return w.page->model(); }
  // The cast is unchecked: it relies on the view being given a TileDelegate.
  const TileDelegate* delegate() const { return static_cast<const TileDelegate*>(view()->itemDelegate()); }
  // In viewport coordinates, so mouse events aimed with it have to be sent to the viewport and not
  // to the view.
  QRect rect_of(int row) const { return view()->visualRect(model()->index(row)); }
  // Double-clicks and Enter reach `fn` instead of the App.
  void take_opening(std::function<void(const Recovered&)> fn) const {
    // Removes the App's own handler first, or a double-click would start a real opening as well.
    // Calling this twice would leave both functions connected.
    QObject::disconnect(w.page, &ResultsPage::open_requested, w.app, nullptr);
    QObject::connect(w.page, &ResultsPage::open_requested, std::move(fn));
  }
};

TEST(TileView, ClickOnTheBoxTicksAndDoubleClickOnThePictureOpens) {
  Grid g(12);
  std::vector<Recovered> opened;
  g.take_opening([&](const Recovered& r) { opened.push_back(r); });
  QWidget* vp = g.view()->viewport();
  const QPoint box = g.delegate()->box_rect(g.rect_of(3)).center();
  QTest::mouseClick(vp, Qt::LeftButton, {}, box);
  EXPECT_FALSE(g.model()->tile(3).sel);
  // The sizes 1000 to 1011 add up to 12,066 bytes; without the 1003 of tile 3 that leaves 11,063,
  // or 10.8 KB.
  EXPECT_EQ(g.w.page->sel_lbl->text(), "Selected: 11 files, 10.8 KB");
  QTest::mouseClick(vp, Qt::LeftButton, {}, box);
  EXPECT_TRUE(g.model()->tile(3).sel);
  // A click on the picture does not tick.
  QTest::mouseClick(vp, Qt::LeftButton, {}, g.delegate()->picture_rect(g.rect_of(3)).center());
  EXPECT_TRUE(g.model()->tile(3).sel);

  // Tile 7 is used here, not tile 3, so the clicks before cannot count towards this double-click.
  QTest::mouseDClick(vp, Qt::LeftButton, {}, g.delegate()->picture_rect(g.rect_of(7)).center());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], g.model()->tile(7).rec) << "the tile's own record";
  // The hand shows over the picture, which is what opens.
  QTest::mouseMove(vp, g.delegate()->picture_rect(g.rect_of(7)).center());
  EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(vp, g.delegate()->box_rect(g.rect_of(7)).center());
  EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
  // A double-click on the caption or the gap between tiles opens nothing.
  const QRect r = g.rect_of(7);
  // Three pixels above the bottom edge lies the text under the picture; three pixels past the
  // right edge lies the gap before the next tile.
  QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(r.center().x(), r.bottom() - 3));
  QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(r.right() + 3, r.center().y()));
  EXPECT_EQ(opened.size(), 1u);
}

// Twenty tiles in six columns fill three rows and leave 18 and 19 in a fourth. Down therefore goes
// from 1 to 7, and Up from 6 to 0.
TEST(TileView, KeysMoveTheCurrentTileAndSpaceTicksIt) {
  Grid g(20);
  g.w.page->pane_var->setChecked(false);  // six columns
  QApplication::processEvents();
  g.view()->setFocus();
  g.view()->setCurrentIndex(g.model()->index(0));
  const auto current = [&] { return g.view()->currentIndex().row(); };
  QTest::keyClick(g.view(), Qt::Key_Right);
  EXPECT_EQ(current(), 1);
  QTest::keyClick(g.view(), Qt::Key_Down);
  EXPECT_EQ(current(), 7);
  QTest::keyClick(g.view(), Qt::Key_Left);
  EXPECT_EQ(current(), 6);
  QTest::keyClick(g.view(), Qt::Key_Up);
  EXPECT_EQ(current(), 0);
  QTest::keyClick(g.view(), Qt::Key_End);
  EXPECT_EQ(current(), 19);
  QTest::keyClick(g.view(), Qt::Key_Down);
  // Below tile 19 there is no row, so the current tile stays instead of wrapping or being lost.
  EXPECT_EQ(current(), 19) << "no row below";
  QTest::keyClick(g.view(), Qt::Key_Home);
  EXPECT_EQ(current(), 0);
  QTest::keyClick(g.view(), Qt::Key_Space);
  // Tiles arrive ticked, so the first press of Space clears the tick and the second sets it again.
  EXPECT_FALSE(g.model()->tile(0).sel);
  QTest::keyClick(g.view(), Qt::Key_Space);
  EXPECT_TRUE(g.model()->tile(0).sel);
  std::vector<Recovered> opened;
  g.take_opening([&](const Recovered& r) { opened.push_back(r); });
  // Moves off tile 0 first, so that Return is seen to open the current tile and not simply the
  // first.
  QTest::keyClick(g.view(), Qt::Key_Right);
  QTest::keyClick(g.view(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], g.model()->tile(1).rec);
}

// Far more tiles than fit on the screen, so the view has to scroll to keep up with the keys.
TEST(TileView, KeyboardScrollsTheCurrentTileIntoView) {
  Grid g(600);
  g.view()->setFocus();
  g.view()->setCurrentIndex(g.model()->index(0));
  for (int i = 0; i < 3; ++i) QTest::keyClick(g.view(), Qt::Key_PageDown);
  const QRect r = g.rect_of(g.view()->currentIndex().row());
  // Without this the next check would also pass if the keys had done nothing, since tile 0 starts
  // on screen.
  EXPECT_GT(g.view()->currentIndex().row(), 0);
  // The whole rectangle has to be inside, so a tile cut off at the edge fails.
  EXPECT_TRUE(g.view()->viewport()->rect().contains(r)) << "current tile on screen";
}

TEST(TileView, TooltipShowsTheWholeNameTheFolderAndTheSize) {
  Tile t;
  t.name = "A very long file name indeed.jpg";
  t.folder = "/DCIM/100CANON";
  t.rec.size = 3 * 1024 * 1024;
  // 3 * 1024 * 1024 bytes read as 3.0 MB, so the units step by 1024.
  EXPECT_EQ(tooltip_of(t), u("A very long file name indeed.jpg\nFolder: /DCIM/100CANON\nSize: 3.0 MB"));
  t.folder = {};
  EXPECT_EQ(tooltip_of(t), u("A very long file name indeed.jpg\nSize: 3.0 MB")) << "carved files have no folder";

  // The second half goes from the posted message through the model's tooltip role, which shows
  // that the folder survives the way into the tile.
  ResultsWindow w;
  FileMsg m = file("IMG_0001.JPG", "jpg", TileStatus::live, 10);
  m.folder = "/DCIM";
  w.post(std::move(m));
  w.drain();
  EXPECT_EQ(w.page->model()->index(0).data(Qt::ToolTipRole).toString(), u("IMG_0001.JPG\nFolder: /DCIM\nSize: 10 B"));
}

// --- what a tile paints -----------------------------------------------------------------

int count_colour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 0) {
  // Counts the pixels whose red, green and blue each lie within the tolerance of the wanted
  // colour. Zero asks for the exact colour; text needs some room, because its edges are blended
  // with the background. The rectangle has to lie inside the image.
  int n = 0;
  // The bottom and right of a QRect belong to it, hence `<=`.
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
          std::abs(p.blue() - c.blue()) <= tolerance)
        ++n;
    }
  }
  return n;
}

TEST(TilePainting, PlaceholderThumbnailBadgeDateAndTick) {
  ResultsWindow w;
  FileMsg photo = file("green.jpg", "jpg", TileStatus::deleted, 10, "2019-08-17 14:03");
  // Smaller than the picture area, so the tile's own colour must show around it.
  QImage green(150, 100, QImage::Format_RGB888);
  green.fill(QColor(0, 200, 0));
  photo.thumb = green;
  w.post(std::move(photo));
  w.post(file("notes.txt", "txt", TileStatus::live, 10));   // placeholder, no badge, no date
  w.post(file("README", "", TileStatus::unknown, 10, ""));  // "." placeholder, empty date
  w.drain();
  TileView* v = w.page->canvas;
  const auto* d = static_cast<const TileDelegate*>(v->itemDelegate());
  // One shot serves the checks up to the tick box. Rectangles from the view are used on it
  // directly, which holds at a device pixel ratio of 1.
  const QImage shot = v->viewport()->grab().toImage();
  const auto rect = [&](int row) { return v->visualRect(w.page->model()->index(row)); };

  // The picture where it was given, the placeholder's colour elsewhere.
  EXPECT_GT(count_colour(shot, d->picture_rect(rect(0)), QColor(0, 200, 0)), 150 * 90);
  EXPECT_EQ(count_colour(shot, d->picture_rect(rect(0)), QColor("#eef2ff")), 0);
  // What is left of the area must be exactly the tile's colour, so the picture is neither scaled
  // nor blended at its edges.
  EXPECT_EQ(count_colour(shot, d->picture_rect(rect(0)), qcolor(P.panel)),
            d->picture_rect(rect(0)).width() * d->picture_rect(rect(0)).height() - 150 * 100)
      << "centred on the tile's own colour";
  EXPECT_GT(count_colour(shot, d->picture_rect(rect(1)), QColor("#eef2ff")), 150 * 140);
  EXPECT_GT(count_colour(shot, d->picture_rect(rect(1)), qcolor(P.accent), 60), 20) << ".txt in accent";
  EXPECT_GT(count_colour(shot, d->picture_rect(rect(2)), qcolor(P.accent), 60), 0) << "the lone dot";

  // "DEL" in `danger` only on the deleted tile, at the caption's right end.
  const auto caption = [&](int row) {
    // The caption strip starts one pixel below the picture and is as high as the tick box plus 8.
    const QRect pic = d->picture_rect(rect(row));
    return QRect(pic.left(), pic.bottom() + 1, pic.width(), d->box_rect(rect(row)).height() + 8);
  };
  // Moves only the left edge, to the middle, so the name at the left cannot be counted as part of
  // the badge.
  const auto right_half = [](QRect r) { return r.adjusted(r.width() / 2, 0, 0, 0); };
  EXPECT_GT(count_colour(shot, right_half(caption(0)), qcolor(P.danger), 40), 5);
  // Tiles that are not deleted are searched over the whole caption, so a badge drawn in the wrong
  // place would be found as well.
  EXPECT_EQ(count_colour(shot, caption(1), qcolor(P.danger), 40), 0);
  EXPECT_EQ(count_colour(shot, caption(2), qcolor(P.danger), 40), 0);

  // The line below the caption: the size on every tile, the date before it where there
  // is one, so the dated tile's line is the widest.
  const auto date_line = [&](int row) {
    // Kept two pixels off the sides and the bottom of the tile, so that an outline there is not
    // taken for text.
    const QRect c = caption(row), t = rect(row);
    return QRect(t.left() + 2, c.bottom() + 1, t.width() - 4, t.bottom() - c.bottom() - 2);
  };
  const QColor panel = qcolor(P.panel);
  const int date_area = date_line(0).width() * date_line(0).height();
  // Fewer panel pixels than the area holds means that something is written there.
  for (int row = 0; row < 3; ++row) EXPECT_LT(count_colour(shot, date_line(row), panel), date_area) << row;
  // More text covers more background, so the tile with a date must show less of the panel colour
  // than the one with only a size.
  EXPECT_LT(count_colour(shot, date_line(0), panel), count_colour(shot, date_line(1), panel));

  // The tick box changes what it paints when ticked off.
  const QImage before = shot.copy(d->box_rect(rect(1)));
  w.page->model()->set_ticked(1, false);
  QApplication::processEvents();
  EXPECT_NE(v->viewport()->grab().toImage().copy(d->box_rect(rect(1))), before);
}

// Compares pictures instead of reading text back: the long name is shortened by elide_name(), and
// a second window gets a file whose full name is that result. If the delegate shortens in the same
// way, the two captions look alike.
TEST(TilePainting, TheCaptionShowsTheNameItsElisionGives) {
  ResultsWindow w;
  w.post(file("Golf yankee 15 and a long way on.png", "png"));
  w.post(file("placeholder", "png"));
  w.drain();
  TileView* v = w.page->canvas;
  const auto* d = static_cast<const TileDelegate*>(v->itemDelegate());
  // The second tile made to hold the text the first one's caption should show.
  const QRect t = v->visualRect(w.page->model()->index(0));
  // The font has to be the one the caption is painted in, or the measured width would lead to a
  // different cut.
  const QFontMetrics fm(ui_font(8));
  // The name has the space from 4 pixels right of the tick box to the right edge of the picture.
  const int width = d->picture_rect(t).right() - (d->box_rect(t).right() + 4);
  const QString shown = elide_name(u("Golf yankee 15 and a long way on.png"), fm, width);
  EXPECT_TRUE(shown.endsWith(u("….png")) || shown.endsWith(u(".png"))) << shown.toStdString();
  // Makes sure the name was really cut; a name that fitted would make the comparison prove
  // nothing.
  EXPECT_TRUE(shown.contains(u("…"))) << shown.toStdString();
  ResultsWindow twin;
  twin.post(file(shown.toStdString(), "png"));
  twin.drain();
  // Cuts the same strip out of either window, each placed by its own view and delegate.
  const auto caption = [](ResultsWindow& rw) {
    TileView* view = rw.page->canvas;
    const auto* del = static_cast<const TileDelegate*>(view->itemDelegate());
    const QImage shot = view->viewport()->grab().toImage();
    const QRect tile = view->visualRect(rw.page->model()->index(0));
    const QRect pic = del->picture_rect(tile);
    return shot.copy(QRect(pic.left(), pic.bottom() + 1, pic.width(), del->box_rect(tile).height() + 8));
  };
  // QImage compares the pixels, so a single different letter or a shift by one pixel fails.
  EXPECT_EQ(caption(w), caption(twin));
}

}  // namespace
}  // namespace sorvel::app
