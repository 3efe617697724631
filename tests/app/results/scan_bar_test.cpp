// The results page as a session meets it: the fresh page, the scan bar following
// "progress", "mode", "scandone" and "error", the buttons, and the mouse wheel.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWheelEvent>

#include "app/results/category_tree.hpp"
#include "app/results/mouse_wheel.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/theme.hpp"
#include "results_fixture.hpp"

namespace sorvel::app {
namespace {

using test::file;
using test::ResultsWindow;

// The complete state of an unused page. It is checked on a first page and again on one built after
// a used page, so a filter, count or text carried over from the old page fails here.
void expect_fresh(ResultsPage* p) {
  EXPECT_EQ(p->breadcrumb->text(), u("  card.img  ›  All Files"));
  EXPECT_EQ(p->pct_lbl->text(), "0%");
  EXPECT_EQ(p->scan_lbl->text(), u("Scanning…"));
  EXPECT_EQ(p->found_lbl->text(), "0 files found");
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator; the first progress
  // message gives it a real scale.
  EXPECT_EQ(p->progress->maximum(), 0) << "indeterminate";
  EXPECT_TRUE(p->stop_btn->isEnabled());
  EXPECT_FALSE(p->deep_btn->isEnabled());
  EXPECT_TRUE(p->recover_btn->isEnabled());
  EXPECT_EQ(p->stop_btn->text(), u("■ Stop"));
  EXPECT_EQ(p->sel_lbl->text(), "Selected: 0 files");
  EXPECT_EQ(p->cnt_lbl->text(), "");
  EXPECT_TRUE(p->selall_var->isChecked());
  EXPECT_EQ(p->status_filter_var->currentText(), "All files");
  EXPECT_EQ(p->search_var->text(), "");
  EXPECT_EQ(p->tree->topLevelItemCount(), 1);
  // The entry's text holds its own layout: two leading spaces, the name, four spaces, the count.
  EXPECT_EQ(p->tree->topLevelItem(0)->text(0), "  All Files    0");
  EXPECT_EQ(p->tree->topLevelItem(0)->childCount(), 0);
  EXPECT_TRUE(p->tree->selectedItems().isEmpty());
  EXPECT_EQ(p->model()->filter(), FilterState{});
  EXPECT_EQ(p->tile_count(), 0);
  EXPECT_FALSE(p->_first_progress);
  EXPECT_EQ(p->_cols, 6);
}

TEST(ResultsPage, StartsFreshWithItsTextsAndStates) {
  ResultsWindow w;
  expect_fresh(w.page);
  QStringList values;
  for (int i = 0; i < w.page->status_filter_var->count(); ++i) values << w.page->status_filter_var->itemText(i);
  EXPECT_EQ(values, (QStringList{"All files", "Deleted only", "Existing only"}));
  EXPECT_FALSE(w.page->status_filter_var->isEditable());
}

// Positions are mapped into the bar's coordinates because x() alone is relative to each widget's
// own parent. Each left edge must lie strictly right of the one before; starting from -1 lets the
// first widget sit at 0.
TEST(ResultsPage, ReadingOrderOfTheScanBar) {
  ResultsWindow w;
  const std::vector<QWidget*> order = {w.page->pct_lbl,  w.page->scan_lbl, w.page->progress,   w.page->sel_lbl,
                                       w.page->stop_btn, w.page->deep_btn, w.page->recover_btn};
  QWidget* bar = w.page->findChild<QWidget*>("scan_bar");
  int last = -1;
  for (QWidget* x : order) {
    const int left = x->mapTo(bar, QPoint(0, 0)).x();
    EXPECT_GT(left, last) << x->objectName().toStdString();
    last = left;
  }
  EXPECT_EQ(w.page->progress->width(), 200);
  // The found label sits below the scan label in one column.
  EXPECT_EQ(w.page->found_lbl->mapTo(bar, QPoint(0, 0)).x(), w.page->scan_lbl->mapTo(bar, QPoint(0, 0)).x());
  EXPECT_GT(w.page->found_lbl->mapTo(bar, QPoint(0, 0)).y(), w.page->scan_lbl->mapTo(bar, QPoint(0, 0)).y());
}

TEST(ResultsPage, TreePanelIs230PixelsWhateverItsTexts) {
  ResultsWindow w;
  auto* panel = w.page->findChild<QWidget*>("tree_panel");
  // Two hundred wide letters need far more than 230 pixels, so a panel sized by its contents would
  // grow here.
  w.page->tree->topLevelItem(0)->setText(0, QString(200, 'W'));
  for (const QSize size : {QSize(1000, 640), QSize(1800, 1000)}) {
    w.window->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(panel->width(), 230);
  }
}

// One progress message and what the bar makes of it. The bar counts in thousandths and the label
// in rounded percent, so 996 of 1000 already reads "100%" while the bar stands at 996.
struct ProgressCase {
  std::uint64_t done, total, found;
  const char* pct;
  int bar;
  const char* found_text;
};

TEST(ScanBar, ProgressTextsAndBar) {
  const std::vector<ProgressCase> cases = {
      {1, 8, 3, "12%", 125, "3 files found · 1 B read"},  // 12.5: the even neighbour
      {3, 8, 0, "38%", 375, "0 files found · 3 B read"},  // 37.5 goes up to 38
      {996, 1000, 7, "100%", 996, "7 files found · 996 B read"},
      {5, 0, 2, "0%", 0, "2 files found · 5 B read"},  // no total: no division
      {0, 100, 0, "0%", 0, "0 files found · 0 B read"},
      {1024 * 1024, 2 * 1024 * 1024, 9, "50%", 500, "9 files found · 1.0 MB read"},
  };
  for (const auto& c : cases) {
    // A new window for each case, because the switch from the busy indicator to a scale happens
    // once per page.
    ResultsWindow w;
    // The leading 0 is the session, which must match the fixture's default session or the page
    // drops the message. Done, total and found follow.
    w.post(ProgressMsg{0, c.done, c.total, c.found});
    w.drain();
    SCOPED_TRACE(c.pct);
    EXPECT_EQ(w.page->pct_lbl->text(), c.pct);
    EXPECT_EQ(w.page->progress->maximum(), 1000);
    EXPECT_EQ(w.page->progress->value(), c.bar);
    EXPECT_EQ(w.page->scan_lbl->text(), u("Scanning…")) << "progress never hides the phase";
    EXPECT_EQ(w.page->found_lbl->text(), u(c.found_text));
    EXPECT_TRUE(w.page->_first_progress);
  }
}

TEST(ScanBar, TheModeTextNamesThePhaseWhateverTheProgress) {
  ResultsWindow w;
  w.post(ModeMsg{0, core::ScanPhase::quick});
  w.drain();
  EXPECT_EQ(w.page->scan_lbl->text(), u("Quick Scan — reading filesystem…"));
  EXPECT_EQ(w.page->progress->maximum(), 0) << "mode alone leaves the bar indeterminate";
  w.post(ProgressMsg{0, 5, 100, 1});
  w.drain();
  EXPECT_EQ(w.page->scan_lbl->text(), u("Quick Scan — reading filesystem…"));
  // Both messages wait for the same drain and are handled in the order posted. The new phase
  // replaces the text, and 10 of 100 puts the bar at 100 of 1000.
  w.post(ModeMsg{0, core::ScanPhase::deep});
  w.post(ProgressMsg{0, 10, 100, 1});
  w.drain();
  EXPECT_EQ(w.page->scan_lbl->text(), u("Deep Scan — carving raw data (slower)…"));
  EXPECT_EQ(w.page->progress->value(), 100);
}

TEST(ScanBar, OnlyTheFirstProgressMakesTheBarDeterminate) {
  ResultsWindow w;
  w.post(ProgressMsg{0, 1, 2, 0});
  w.drain();
  ASSERT_EQ(w.page->progress->maximum(), 1000);
  // A later progress that made the switch again would put the scale back to 1000.
  w.page->progress->setRange(0, 999);
  w.post(ProgressMsg{0, 3, 4, 0});
  w.drain();
  EXPECT_EQ(w.page->progress->maximum(), 999);
  // The value is worked out on the fixed scale of 1000: 3 of 4 gives 750. Taken from the altered
  // maximum of 999 it would be 749.
  EXPECT_EQ(w.page->progress->value(), 750);
}

// One way a scan can end, with the texts and button state expected afterwards. The defaults
// describe a medium without unreadable sectors that does not look formatted.
struct DoneCase {
  const char* name;
  bool cancelled, deep;
  std::size_t results;
  const char* scan_text;
  bool deep_enabled;
  std::uint64_t unreadable = 0;
  const char* unreadable_text = "";
  bool looks_formatted = false;
};

// In these cases the deep scan is offered after a quick scan, even a stopped one, and not after a
// deep scan. The formatted hint replaces only the text of a quick scan that ran to its end;
// "Stopped" and "Deep scan complete" take precedence over it.
TEST(ScanBar, ScanDoneVariants) {
  const std::vector<DoneCase> cases = {
      {"quick scan found files", false, false, 3, "Quick scan complete", true},
      {"deep scan after the fallback", false, true, 2, "Deep scan complete", false},
      {"stopped quick scan", true, false, 1, "Stopped", true},
      {"stopped deep scan", true, true, 0, "Stopped", false},
      // A damaged card: the user learns that what was found may not be all there is.
      {"one sector unreadable", false, false, 2, "Quick scan complete", true, 1, " · 1 sector could not be read"},
      {"many sectors unreadable", false, true, 1, "Deep scan complete", false, 4096,
       " · 4096 sectors could not be read"},
      // A formatted card: the quick scan's short list, and the hint that more may be there.
      {"formatted card after the quick scan", false, false, 3, FORMATTED_HINT, true, 0, "", true},
      {"formatted card after the deep scan", false, true, 300, "Deep scan complete", false, 0, "", true},
      {"formatted card, stopped", true, false, 1, "Stopped", true, 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsWindow w;
    ScanDoneMsg m;
    m.cancelled = c.cancelled;
    m.deep = c.deep;
    m.unreadable_sectors = c.unreadable;
    m.looks_formatted = c.looks_formatted;
    // Identical records will do, since only their number reaches the label. The counts 0, 1 and 3
    // cover the plural and singular wording.
    m.results.assign(c.results, Recovered{"a.jpg", "fs", "jpg", 0, 1, {{0, 1}}});
    w.post(std::move(m));
    w.drain();
    // No progress message came before, so the end of the scan must itself take the bar out of its
    // indeterminate state.
    EXPECT_EQ(w.page->progress->maximum(), 1000);
    EXPECT_EQ(w.page->progress->value(), 1000);
    EXPECT_EQ(w.page->pct_lbl->text(), "100%");
    EXPECT_EQ(w.page->scan_lbl->text(), c.scan_text);
    EXPECT_EQ(w.page->found_lbl->text(), counted(c.results, "file", "files") +
                                             u(" found — tick what you want, then Recover") + u(c.unreadable_text));
    EXPECT_FALSE(w.page->stop_btn->isEnabled());
    EXPECT_EQ(w.page->deep_btn->isEnabled(), c.deep_enabled);
  }
}

// An error freezes the bar where the last progress left it: 1 of 4 stays 25% and 250, unlike a
// finished scan, which fills it. The found label keeps the 2 from the progress message although a
// single tile was posted, so it does not count tiles.
TEST(ScanBar, ErrorShowsTheBoxAndKeepsStop) {
  ResultsWindow w;
  w.post(ProgressMsg{0, 1, 4, 2});
  w.post(file("a.jpg", "jpg"));
  w.post(ErrorMsg{0, "Device or image not found:\n/img/card.img"});
  w.drain();
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0].first, "Scan failed");
  EXPECT_EQ(w.errors[0].second, "Device or image not found:\n/img/card.img");
  EXPECT_EQ(w.page->scan_lbl->text(), "Failed");
  EXPECT_EQ(w.page->pct_lbl->text(), "25%");
  EXPECT_EQ(w.page->found_lbl->text(), u("2 files found · 1 B read"));
  EXPECT_EQ(w.page->progress->value(), 250);
  EXPECT_TRUE(w.page->stop_btn->isEnabled());
  EXPECT_FALSE(w.page->deep_btn->isEnabled());
  // The tile posted before the error is on the page before the box opened.
  EXPECT_EQ(w.page->tile_count(), 1);
}

TEST(ScanBar, ScanDoneWithoutProgressFillsTheBar) {
  ResultsWindow w;
  w.post(ScanDoneMsg{});
  w.drain();
  EXPECT_EQ(w.page->progress->value(), 1000);
  EXPECT_EQ(w.page->pct_lbl->text(), "100%");
}

TEST(ScanBar, ButtonsCallTheSessionAndStopSetsTheFlag) {
  ResultsWindow w;
  int recovered = 0, deep = 0;
  // Drops the application's own connections to these two signals, so that a click is counted here
  // and does not start a real recovery or deep scan.
  QObject::disconnect(w.page, &ResultsPage::recover_requested, w.app, nullptr);
  QObject::disconnect(w.page, &ResultsPage::deep_scan_requested, w.app, nullptr);
  QObject::connect(w.page, &ResultsPage::recover_requested, [&] { ++recovered; });
  QObject::connect(w.page, &ResultsPage::deep_scan_requested, [&] { ++deep; });
  QTest::mouseClick(w.page->recover_btn, Qt::LeftButton);
  EXPECT_EQ(recovered, 1);
  // Qt does not deliver mouse clicks to a disabled button, so no signal goes out.
  QTest::mouseClick(w.page->deep_btn, Qt::LeftButton);
  EXPECT_EQ(deep, 0) << "disabled until a quick scan ends";
  w.post(ScanDoneMsg{});
  w.drain();
  QTest::mouseClick(w.page->deep_btn, Qt::LeftButton);
  EXPECT_EQ(deep, 1);

  // A fresh window is needed: the scan in the first one has ended, which disabled its Stop button.
  ResultsWindow s;
  EXPECT_FALSE(s.app->cancel_event()->load());
  QTest::mouseClick(s.page->stop_btn, Qt::LeftButton);
  // Stop only raises the shared cancel flag. The text and buttons change later, when the session
  // reports its end.
  EXPECT_TRUE(s.app->cancel_event()->load());
  EXPECT_EQ(s.page->scan_lbl->text(), u("Scanning…")) << "the page waits for scandone";
}

// The darkest pixel a widget paints: its text, on these light buttons.
int darkest(QWidget* w) {
  const QImage img = w->grab().toImage();
  int low = 255 * 3;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      low = std::min(low, c.red() + c.green() + c.blue());
    }
  }
  return low;
}

TEST(ScanBar, ADisabledButtonReadsAsDisabled) {
  ResultsWindow w;
  const QColor text = qcolor(P.text), muted = qcolor(P.muted);
  // The 30 is slack on the sum of the three channels, since smoothed glyph edges need not reach
  // the exact text colour. The disabled check below allows the same slack the other way: nothing
  // painted may be clearly darker than the muted colour.
  EXPECT_LE(darkest(w.page->stop_btn), text.red() + text.green() + text.blue() + 30) << "enabled: text colour";
  w.post(ScanDoneMsg{});
  w.drain();
  EXPECT_GE(darkest(w.page->stop_btn), muted.red() + muted.green() + muted.blue() - 30) << "disabled: muted";
}

TEST(ResultsPage, MessagesOfAnotherSessionAreDropped) {
  // The page belongs to session 7. The progress, end and error messages carry 6 and the file
  // message keeps its default session, so none of the four may leave a trace.
  ResultsWindow w(QSize(1500, 900), 7);
  w.post(ProgressMsg{6, 1, 2, 1});
  w.post(file("old.jpg", "jpg"));
  w.post(ScanDoneMsg{6, {}, true, std::nullopt, false});
  w.post(ErrorMsg{6, "stale"});
  w.drain();
  EXPECT_EQ(w.page->pct_lbl->text(), "0%");
  EXPECT_EQ(w.page->tile_count(), 0);
  EXPECT_TRUE(w.page->stop_btn->isEnabled());
  EXPECT_TRUE(w.errors.empty());
  // The same kind of message with the right session gets through, which shows that the page
  // filters by session and has not simply stopped listening.
  FileMsg mine = file("new.jpg", "jpg");
  mine.session = 7;
  w.post(std::move(mine));
  w.drain();
  EXPECT_EQ(w.page->tile_count(), 1);
}

TEST(ResultsPage, ANewPageStartsFreshAfterFiltersAndTiles) {
  ResultsWindow w;
  for (int i = 0; i < 10; ++i) w.post(file("f" + std::to_string(i) + ".jpg", "jpg", TileStatus::deleted));
  w.post(ProgressMsg{0, 1, 2, 10});
  w.post(ScanDoneMsg{});
  w.drain();
  // From here each filter is moved off its default, so that expect_fresh below would notice any of
  // them surviving into the new page.
  w.page->status_filter_var->setCurrentText("Deleted only");
  w.page->tree->setCurrentItem(w.page->tree->item({TreeKind::cat, "Photo"}));
  w.page->search_var->setText("f1");
  QTest::mouseClick(w.page->selall_var, Qt::LeftButton);
  // A QPointer turns null when its object is deleted, which lets the test see the old page go
  // without touching freed memory.
  QPointer<ResultsPage> old = w.page;
  w.page = w.app->_build_results_page(0, "card.img");
  // Deferred deletions wait for a running event loop, and the test has none, so they are carried
  // out by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(w.app->results_page(), w.page);
  expect_fresh(w.page);
  // Every new tile shows on the fresh page.
  w.post(file("live.png", "png", TileStatus::live));
  w.drain();
  // The old filters asked for deleted photos matching "f1". This live file passes none of the
  // status and search conditions, so it shows only if they are gone.
  EXPECT_EQ(w.page->model()->visible_count(), 1u);
  // A location page leaves no results page behind.
  w.app->select_mode(Mode::sd);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.app->results_page(), nullptr);
}

// --- the mouse wheel --------------------------------------------------------------------

void wheel(QWidget* over, int delta) {
  const QPoint at = over->rect().center();
  QWheelEvent e(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(over, &e);
}

TEST(MouseWheel, OneUnitPerNotchOverAnyWidget) {
  ResultsWindow w;
  for (int i = 0; i < 600; ++i) w.post(file("f" + std::to_string(i) + ".bin", "bin"));
  w.drain();
  QScrollBar* v = w.page->canvas->verticalScrollBar();
  const int unit = w.page->canvas->viewport()->height() / 10;
  ASSERT_GT(unit, 0);
  // Starts far enough down that no step is cut off at the top. The steps of one round add up to -1
  // unit, so the four rounds end at 4, 3, 2 and 1.
  v->setValue(5 * unit);
  struct Step {
    int delta;
    int moved_units;
  };
  // Two half turns in opposite directions move nothing, because the second does not complete the
  // first.
  const std::vector<Step> steps = {{120, -1}, {-240, 2}, {60, 0}, {-60, 0}, {-120, 1}, {360, -3}};
  // The label, the tree and the search field do not pass for the tile grid, yet a turn over any of
  // these must scroll the grid by the same amount.
  for (QWidget* over : std::vector<QWidget*>{w.page->canvas->viewport(), w.page->tree->viewport(), w.page->scan_lbl,
                                             w.page->search_var}) {
    for (const Step& s : steps) {
      const int before = v->value();
      wheel(over, s.delta);
      EXPECT_EQ(v->value() - before, s.moved_units * unit) << over->objectName().toStdString() << " delta " << s.delta;
    }
  }
}

TEST(MouseWheel, FineDeltasAddUpAndNothingWithoutAResultsPage) {
  // The carry holds the part of a notch not yet used and is kept by the caller between calls. Two
  // turns of 60 make one notch: the first is stored, the second returns -1 and empties the carry.
  int carry = 0;
  EXPECT_EQ(MouseWheel::units_of(60, carry), 0);
  EXPECT_EQ(MouseWheel::units_of(60, carry), -1);
  EXPECT_EQ(carry, 0);
  EXPECT_EQ(MouseWheel::units_of(-100, carry), 0);
  EXPECT_EQ(MouseWheel::units_of(40, carry), 0) << "a turn the other way starts afresh";
  // The 40 left from the other direction is dropped, so 250 holds two whole notches. Kept, it
  // would have reduced the turn to 210 and the result to 1.
  EXPECT_EQ(MouseWheel::units_of(-250, carry), 2);

  ResultsWindow w;
  QPointer<QObject> rule = w.page->findChild<QObject*>("mouse_wheel");
  ASSERT_FALSE(rule.isNull());
  w.app->select_mode(Mode::sd);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(rule.isNull()) << "the rule goes with its page";
  wheel(w.app->page(), -120);  // reaches no tile grid, and nothing fails
}

}  // namespace
}  // namespace sorvel::app

namespace sorvel::app {
namespace {

// Runs on real time, since the rate depends on how far apart the messages arrive. The text must
// stay silent for the first 2.5 seconds and show both figures by the end of the 4 seconds.
TEST(ScanBar, ADeepScanShowsItsRateAndTimeLeftOnceTheyMeanSomething) {
  ResultsWindow w;
  w.post(ModeMsg{0, core::ScanPhase::deep});
  constexpr std::uint64_t kTotal = 64ull << 30;
  std::uint64_t done = 0;
  QElapsedTimer t;
  t.start();
  bool early_silent = true;
  while (t.elapsed() < 4000) {
    // 20 MiB about every 100 ms is roughly 200 MiB/s. At that rate 64 GiB take some 330 seconds,
    // so the time left falls in the range that is worded in minutes.
    done += 20ull << 20;
    w.post(ProgressMsg{0, done, kTotal, 3});
    w.drain();
    if (t.elapsed() < 2500 && w.page->found_lbl->text().contains("/s")) early_silent = false;
    QTest::qWait(100);
  }
  EXPECT_TRUE(early_silent) << "no rate in the first seconds";
  const QString text = w.page->found_lbl->text();
  EXPECT_TRUE(text.startsWith(u("3 files found · "))) << text.toStdString();
  EXPECT_TRUE(text.contains(u("/s · about "))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(u(" min left"))) << text.toStdString();

  // A quick scan's progress counts files, not a stream: no rate.
  ResultsWindow q;
  q.post(ModeMsg{0, core::ScanPhase::quick});
  // Forty steps of 100 ms last about as long as the deep scan above, so a missing rate cannot be
  // put down to its being too early.
  for (int i = 1; i <= 40; ++i) {
    q.post(ProgressMsg{0, static_cast<std::uint64_t>(i) << 26, kTotal, 3});
    q.drain();
    QTest::qWait(100);
  }
  EXPECT_FALSE(q.page->found_lbl->text().contains("/s"));
}

}  // namespace
}  // namespace sorvel::app

namespace sorvel::app {
namespace {

TEST(ScanBar, AtTheSmallestWindowEveryTextOfTheBarsShowsWhole) {
  ResultsWindow w(QSize(1000, 640));
  for (int i = 0; i < 300; ++i)
    w.post(file("IMG_" + std::to_string(1000 + i) + ".JPG", "jpg", TileStatus::live, 2'712'345));
  // Empty records are enough here: the label needs their number, while the selection's size comes
  // from the tiles posted above.
  std::vector<Recovered> results(300);
  // The 24 unreadable sectors add their clause to the found label, giving it a long text to fit
  // into the narrow window.
  w.post(ScanDoneMsg{0, results, false, FsKind::exfat, false, 24});
  w.drain();
  QApplication::processEvents();
  // If the layout needed more than 1000 by 640, the window could not keep that size and the checks
  // below would measure a larger one.
  ASSERT_LE(w.window->minimumSizeHint().width(), 1000);
  ASSERT_LE(w.window->minimumSizeHint().height(), 640);
  EXPECT_EQ(w.window->size(), QSize(1000, 640));
  // A label shows its whole text: one line as wide as it needs, or wrapped lines as tall.
  const auto whole = [](const QLabel* l) {
    // A wrapped label can be narrower than its text, so what counts is whether it is tall enough
    // for the lines it needs at its present width.
    if (l->wordWrap()) return l->height() >= l->heightForWidth(l->width());
    return l->width() >= l->sizeHint().width();
  };
  for (const QLabel* l : {w.page->found_lbl, w.page->scan_lbl, w.page->sel_lbl, w.page->pct_lbl})
    EXPECT_TRUE(whole(l)) << l->objectName().toStdString() << ": " << l->text().toStdString();
  EXPECT_TRUE(w.page->found_lbl->text().contains("24 sectors could not be read"));
  // Nothing was clicked: new tiles count as selected while "select all" is ticked, as it is on a
  // fresh page. 300 files of 2,712,345 bytes are 813,703,500 bytes, or 776.0 MB at 1024 * 1024
  // bytes each.
  EXPECT_EQ(w.page->sel_lbl->text(), u("Selected: 300 files, 776.0 MB"));
  // Every button of the bar lies inside the window.
  for (const QWidget* b : {static_cast<QWidget*>(w.page->stop_btn), static_cast<QWidget*>(w.page->deep_btn),
                           static_cast<QWidget*>(w.page->recover_btn), static_cast<QWidget*>(w.page->search_var)}) {
    // Mapped into window coordinates, because the buttons and the search field need not share a
    // parent.
    const QRect r(b->mapTo(w.window.get(), QPoint(0, 0)), b->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), w.window->size()).contains(r)) << b->objectName().toStdString();
  }
  // A long source name is cut in the breadcrumb, never the window widened.
  EXPECT_TRUE(w.page->breadcrumb->width() >= w.page->breadcrumb->minimumSizeHint().width());
}

}  // namespace
}  // namespace sorvel::app
