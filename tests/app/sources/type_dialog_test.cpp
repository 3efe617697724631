// The file-type dialog on the offscreen platform: its size and place over the window, the
// six cards with their fixed layout and ticks, the camera mode's single tick, toggling,
// and what its button and its close control each start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/shell/theme.hpp"
#include "engine/catalogue.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

using test::AppWindow;

using test::q;

std::vector<PlainFrame*> cards_of(QDialog* d) {
  std::vector<PlainFrame*> out;
  for (auto* f : d->findChildren<QFrame*>("type_card")) out.push_back(static_cast<PlainFrame*>(f));
  return out;
}
QLabel* label(QWidget* card, const char* name) { return card->findChild<QLabel*>(name); }

// A source that opens the dialog without a rights check, and fails at once if scanned.
void choose_missing_image(AppWindow& w, const sorvel::test::TempDir& dir) {
  const std::string path = (dir / "missing.img").string();
  w.app->_choose_source(Source{SourceKind::image, path, path, "missing.img"});
}

TEST(TypeDialog, ModalSevenTwentyByFourSixtyCentredOnTheWindow) {
  AppWindow w;
  sorvel::test::TempDir dir;
  w.window->move(100, 50);
  QApplication::processEvents();
  choose_missing_image(w, dir);
  QDialog* d = w.app->type_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), q("Select file types"));
  EXPECT_EQ(d->size(), QSize(720, 460));
  EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(d->parentWidget(), w.window.get());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->palette().color(QPalette::Window), qcolor(P.bg));
  const QPoint origin = w.window->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(d->pos(), QPoint(origin.x() + (w.window->width() - 720) / 2, origin.y() + (w.window->height() - 460) / 2));
  EXPECT_EQ(d->findChild<QLabel*>("heading")->text(), q("What Type of Files Do You Want to Recover?"));
  EXPECT_EQ(d->findChild<QPushButton*>("start")->text(), q("Scan Selected File Types"));
  d->close();

  // A window far past the top-left corner: the dialog stays on the screen's edge.
  w.window->move(-2000, -1500);
  QApplication::processEvents();
  choose_missing_image(w, dir);
  EXPECT_EQ(w.app->type_dialog()->pos(), QPoint(0, 0));
}

TEST(TypeDialog, SixCardsInTwoRowsWithTheirFixedLayout) {
  AppWindow w;
  sorvel::test::TempDir dir;
  choose_missing_image(w, dir);
  const auto cards = cards_of(w.app->type_dialog());
  const auto& cats = CATEGORIES();
  ASSERT_EQ(cards.size(), cats.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(cats[i].name);
    PlainFrame* c = cards[i];
    const bool enabled = !cats[i].exts.empty();
    EXPECT_EQ(c->property("category").toString().toStdString(), cats[i].name);
    EXPECT_EQ(c->size(), QSize(210, 92));
    auto* grid = static_cast<QGridLayout*>(c->parentWidget()->layout());
    int row = 0, col = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(c), &row, &col, &rs, &cs);
    EXPECT_EQ(row, static_cast<int>(i / 3));
    EXPECT_EQ(col, static_cast<int>(i % 3));
    EXPECT_EQ(label(c, "swatch")->pos(), QPoint(14, 16));
    EXPECT_EQ(label(c, "name")->pos(), QPoint(46, 16));
    EXPECT_EQ(label(c, "description")->pos(), QPoint(46, 40));
    EXPECT_EQ(label(c, "mark")->pos(), QPoint(176, 12));
    EXPECT_EQ(label(c, "name")->text().toStdString(), cats[i].name);
    EXPECT_EQ(label(c, "description")->text().toStdString(), cats[i].description);
    // Whole inside the card, every line of it: none is cut at the card's edge.
    QLabel* d = label(c, "description");
    EXPECT_TRUE(c->rect().contains(d->geometry())) << d->geometry().right() << "," << d->geometry().bottom();
    EXPECT_GE(d->height(), d->heightForWidth(d->width()));
    EXPECT_EQ(label(c, "swatch")->palette().color(QPalette::WindowText), qcolor(cats[i].colour));
    // Every enabled category starts ticked, its border in accent; "System File" never.
    EXPECT_EQ(label(c, "mark")->text(), enabled ? q("☑") : q("☐"));
    EXPECT_EQ(c->border(), qcolor(enabled ? P.accent : P.border));
    EXPECT_EQ(c->palette().color(QPalette::Window), qcolor(enabled ? P.panel : "#f3f4f6"));
    EXPECT_EQ(label(c, "name")->palette().color(QPalette::WindowText), qcolor(enabled ? P.text : P.muted));
    EXPECT_EQ(c->cursor().shape(), enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    EXPECT_EQ(w.app->type_dialog()->type_vars().at(cats[i].name).first, enabled);
  }
}

TEST(TypeDialog, ClicksToggleEnabledCardsAndTheCameraTicksOnlyPhoto) {
  AppWindow w;
  sorvel::test::TempDir dir;
  w.app->select_mode(Mode::camera);
  choose_missing_image(w, dir);
  auto cards = cards_of(w.app->type_dialog());
  for (PlainFrame* c : cards) {
    const bool photo = c->property("category").toString() == "Photo";
    EXPECT_EQ(label(c, "mark")->text(), photo ? q("☑") : q("☐")) << c->property("category").toString().toStdString();
  }
  // A click on a label toggles as one on the card does.
  QTest::mouseClick(label(cards[1], "description"), Qt::LeftButton);
  EXPECT_EQ(label(cards[1], "mark")->text(), q("☑"));
  EXPECT_EQ(cards[1]->border(), qcolor(P.accent));
  EXPECT_TRUE(w.app->type_dialog()->type_vars().at("Video").first);
  QTest::mouseClick(cards[1], Qt::LeftButton);
  EXPECT_EQ(label(cards[1], "mark")->text(), q("☐"));
  EXPECT_EQ(cards[1]->border(), qcolor(P.border));
  EXPECT_FALSE(w.app->type_dialog()->type_vars().at("Video").first);
  // "System File" takes no click.
  QTest::mouseClick(cards[5], Qt::LeftButton);
  QTest::mouseClick(label(cards[5], "name"), Qt::LeftButton);
  EXPECT_EQ(label(cards[5], "mark")->text(), q("☐"));
  EXPECT_FALSE(w.app->type_dialog()->type_vars().at("System File").first);
}

TEST(TypeDialog, TheButtonScansTheTickedCategoriesAndNoneOrAllTickedMeansEveryType) {
  AppWindow w;
  sorvel::test::TempDir dir;
  choose_missing_image(w, dir);
  for (const char* cat : {"Video", "Document", "Audio", "Others"}) w.click_type(cat);
  w.confirm_types();
  EXPECT_EQ(w.app->type_dialog(), nullptr);
  ASSERT_TRUE(w.app->only_categories());
  EXPECT_EQ(*w.app->only_categories(), std::set<std::string>{"Photo"});
  ASSERT_NE(w.page(), nullptr);
  EXPECT_EQ(w.app->session()->only_categories, w.app->only_categories());

  // The next dialog starts as the last one was left: Photo alone; none ticked is every type.
  choose_missing_image(w, dir);
  EXPECT_EQ(w.app->type_dialog()->ticked_categories(), std::set<std::string>{"Photo"});
  w.click_type("Photo");
  w.confirm_types();
  EXPECT_FALSE(w.app->only_categories().has_value());
  choose_missing_image(w, dir);
  EXPECT_TRUE(w.app->type_dialog()->ticked_categories().empty());
  // Every category ticked is no filter either: "Others" then takes every extension, and the
  // session asks for every type.
  for (const char* cat : {"Photo", "Video", "Document", "Audio", "Others"}) w.click_type(cat);
  w.confirm_types();
  EXPECT_FALSE(w.app->only_categories().has_value());
  EXPECT_FALSE(w.app->session()->only_categories.has_value());
  choose_missing_image(w, dir);
  EXPECT_EQ(w.app->type_dialog()->ticked_categories().size(), 5u);
  w.app->type_dialog()->close();
  // Each mode remembers its own: the camera's first dialog still suggests Photo alone, the
  // hard drive's none.
  w.app->select_mode(Mode::camera);
  choose_missing_image(w, dir);
  EXPECT_EQ(w.app->type_dialog()->ticked_categories(), std::set<std::string>{"Photo"});
  w.app->type_dialog()->close();
}

TEST(TypeDialog, ItsCloseControlOnlyClosesIt) {
  AppWindow w;
  sorvel::test::TempDir dir;
  QWidget* location = w.app->page();
  choose_missing_image(w, dir);
  w.app->type_dialog()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.app->type_dialog(), nullptr);
  EXPECT_EQ(w.app->page(), location);
  EXPECT_EQ(w.page(), nullptr);
  EXPECT_EQ(w.app->source()->name, "missing.img");
  EXPECT_FALSE(w.app->session().has_value());
}

}  // namespace
}  // namespace sorvel::app
