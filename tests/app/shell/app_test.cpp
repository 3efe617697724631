// The main window as users meet it, on the offscreen platform: sidebar, highlight, mode
// switches, the image picker and the administrator indicator.
#include "app/shell/app.hpp"
#include "app/shell/sidebar.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/theme.hpp"

namespace sorvel::app {
namespace {

constexpr Mode kModes[] = {Mode::hard, Mode::sd, Mode::camera, Mode::image};

// Looks at direct children only and returns the first App, or null if there is none. dynamic_cast
// needs no Qt meta-object on App, just a polymorphic type.
App* app_in(QWidget* window) {
  for (QObject* c : window->children()) {
    if (auto* a = dynamic_cast<App*>(c)) return a;
  }
  return nullptr;
}

// A window shown on the offscreen screen, with the dialogs replaced.
struct Window {
  // Each dialog adds two entries, title then filters, so one dialog leaves a size of 2.
  std::vector<QString> asked;  // titles and filters of the file dialogs asked for
  // An empty answer stands for a cancelled dialog.
  std::optional<QString> answer;
  std::unique_ptr<QWidget> window;
  App* app = nullptr;

  explicit Window(std::function<bool()> admin = [] { return true; }) {
    AppHooks hooks;
    hooks.is_admin = std::move(admin);
    // The hook captures this, so a Window must stay at one address while its widget lives. It
    // reads answer at the moment of the call, which lets a test set it after construction.
    hooks.dialogs.open_file = [this](QWidget*, const QString& title, const QString& filters, const QString&) {
      asked.push_back(title);
      asked.push_back(filters);
      return answer;
    };
    window = build_main_window(std::move(hooks));
    window->resize(1200, 800);
    window->show();
    app = app_in(window.get());
    // Showing only queues part of the layout work; running the events here gives the widgets their
    // final sizes before a test measures them.
    QApplication::processEvents();
  }
  ~Window() {
    // The widget goes first, so that any deferred deletions it leaves behind are carried out by
    // the next line and not during a later test.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// These two read the colour that is set in the palette, which is not proof of what gets painted;
// HighlightFollowsTheMode grabs pixels for that.
QColor background(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor foreground(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Objects handed to deleteLater wait for this event, and a plain processEvents does not deliver
// it. Without the flush a QPointer to a replaced page could still be set.
void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(MainWindow, TitleMinimumSizeAndStartingMode) {
  Window w;
  EXPECT_EQ(w.window->windowTitle(), QString::fromUtf8("sorvel 1.0.0 — Data Recovery"));
  EXPECT_EQ(w.window->minimumSize(), QSize(1000, 640));
  ASSERT_NE(w.app, nullptr);
  EXPECT_EQ(w.app->mode(), Mode::hard);
  EXPECT_FALSE(w.app->source().has_value());
  EXPECT_FALSE(w.app->cancel_event()->load());
  ASSERT_NE(w.app->page(), nullptr);
  EXPECT_EQ(w.app->page()->findChild<QLabel*>("title")->text(),
            QString::fromUtf8("Select a location to start searching"));
}

TEST(Sidebar, Is232PixelsWideWhateverItsTexts) {
  Window w;
  auto* bar = w.app->findChild<QFrame*>("sidebar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->width(), 232);
  // Three hundred wide letters ask for far more than 232 pixels, so a sidebar that followed its
  // contents would grow here.
  w.app->sidebar()->nav_item(Mode::camera).label->setText(QString(300, 'W'));
  w.app->sidebar()->admin_label()->setText(QString(300, 'M'));
  // The first size is the window's minimum, the second is well above it: the width must hold at
  // both while the height follows the window.
  for (const QSize size : {QSize(1000, 640), QSize(1800, 1000)}) {
    w.window->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(bar->width(), 232) << size.width();
    EXPECT_EQ(bar->height(), w.window->height());
  }
}

TEST(Sidebar, ItemRowsSitTenPixelsInsideTheBorderWithAThreePixelStrip) {
  Window w;
  auto* bar = w.app->findChild<QFrame*>("sidebar");
  for (const Mode mode : kModes) {
    const NavItem& item = w.app->sidebar()->nav_item(mode);
    SCOPED_TRACE(static_cast<int>(mode));
    // The row is measured in the sidebar's coordinates, since it may be nested in other widgets.
    const QRect row(item.row->mapTo(bar, QPoint(0, 0)), item.row->size());
    // 1 pixel of border, then 10 of margin, on both sides.
    EXPECT_EQ(row.left(), 1 + 10);
    // QRect::right() is the last column inside the rectangle, which accounts for one of the two
    // 1s; the other is the border. With a width of 232 this gives 220, so the row covers columns
    // 11 to 220, 210 pixels.
    EXPECT_EQ(row.right(), bar->width() - 1 - 1 - 10);
    EXPECT_EQ(item.strip->width(), 3);
    EXPECT_EQ(item.strip->height(), item.row->height());
    EXPECT_EQ(item.strip->mapTo(item.row, QPoint(0, 0)), QPoint(0, 0));
  }
}

TEST(Sidebar, ItemsGroupsAndVersion) {
  Window w;
  std::vector<QString> texts;
  // The walk is depth first in creation order, so the labels come out as the sidebar builds them,
  // each glyph before its text.
  for (QWidget* c : _all_children(w.app)) {
    if (auto* l = qobject_cast<QLabel*>(c)) texts.push_back(l->text());
  }
  const std::vector<QString> expected = {QString::fromUtf8("🛡"),
                                         QString::fromUtf8(" sorvel"),
                                         "DATA RECOVERY",
                                         QString::fromUtf8("💽"),
                                         "Hard Drive",
                                         QString::fromUtf8("🗂"),
                                         "SD Card",
                                         QString::fromUtf8("📷"),
                                         "Camera Recovery",
                                         "ADVANCED",
                                         QString::fromUtf8("🧩"),
                                         "Disk Image",
                                         QString::fromUtf8("● Administrator"),
                                         QString::fromUtf8("v1.0.0 · Ambrith")};
  // Labels of the page may follow those of the sidebar, so only the leading part is compared. This
  // check must stop the test on a short list, or the iterator below would run past the end.
  ASSERT_GE(texts.size(), expected.size());
  EXPECT_EQ(std::vector<QString>(texts.begin(), texts.begin() + static_cast<long>(expected.size())), expected);
}

TEST(Sidebar, HighlightFollowsTheMode) {
  Window w;
  // The window starts in hard mode, so the list begins with another mode and comes back to hard
  // last. The image mode is left out because selecting it opens the file picker.
  for (const Mode key : {Mode::sd, Mode::camera, Mode::hard}) {
    w.app->select_mode(key);
    QApplication::processEvents();
    for (const Mode k : kModes) {
      const NavItem& item = w.app->sidebar()->nav_item(k);
      const bool on = k == key;
      SCOPED_TRACE(std::to_string(static_cast<int>(key)) + " item " + std::to_string(static_cast<int>(k)));
      EXPECT_EQ(background(item.row), qcolor(on ? P.sel : P.sidebar));
      EXPECT_EQ(background(item.strip), qcolor(on ? P.accent : P.sidebar));
      EXPECT_EQ(background(item.label), qcolor(on ? P.sel : P.sidebar));
      EXPECT_EQ(foreground(item.label), qcolor(on ? P.accent : P.text));
      EXPECT_EQ(background(item.glyph), qcolor(on ? P.sel : P.sidebar));
      // The glyph keeps its muted colour whether or not its item is selected; only its background
      // changes.
      EXPECT_EQ(foreground(item.glyph), qcolor(P.muted));
      // What is painted, not only what is set: the strip and the row behind the label.
      const QImage strip = item.strip->grab().toImage();
      // Column 1 is the middle of the three-pixel strip.
      EXPECT_EQ(strip.pixelColor(1, strip.height() / 2), qcolor(on ? P.accent : P.sidebar));
      const QImage label = item.label->grab().toImage();
      // A pixel near the top right corner lies clear of the text, so it shows the background
      // alone.
      EXPECT_EQ(label.pixelColor(label.width() - 2, 1), qcolor(on ? P.sel : P.sidebar));
    }
  }
}

TEST(Sidebar, AClickOnAnItemOrItsLabelSelectsItsMode) {
  Window w;
  // The click is sent to the label itself, so it selects the mode only if labels pass their clicks
  // on to the row's action.
  QTest::mouseClick(w.app->sidebar()->nav_item(Mode::sd).label, Qt::LeftButton);
  EXPECT_EQ(w.app->mode(), Mode::sd);
  // The point is in the row's own coordinates, well to the right of the strip.
  QTest::mouseClick(w.app->sidebar()->nav_item(Mode::camera).row, Qt::LeftButton, {}, QPoint(150, 10));
  EXPECT_EQ(w.app->mode(), Mode::camera);
  EXPECT_EQ(w.app->page()->findChild<QLabel*>("title")->text(),
            QString::fromUtf8("Select your camera / removable device to recover photos"));
}

TEST(Sidebar, AdministratorIndicatorIsDecidedOnce) {
  struct Case {
    const char* name;
    std::function<bool()> check;
    const char* text;
    std::string_view colour;
  };
  const std::vector<Case> cases = {
      {"elevated", [] { return true; }, "● Administrator", P.ok},
      {"not elevated", [] { return false; }, "● Not elevated", P.danger},
      {"check fails", []() -> bool { throw std::runtime_error("no shell32"); }, "● Not elevated", P.danger},
  };
  // The answer of the check flips after the window is built. Only the elevated case can reveal a
  // second query: asked again, it would get false and the text would turn to "Not elevated".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool admin_now = true;
    // A check that throws does so from inside this hook, and the window must still come up,
    // showing the user as not elevated.
    Window w([&] { return c.check() && admin_now; });
    EXPECT_EQ(w.app->sidebar()->admin_label()->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(foreground(w.app->sidebar()->admin_label()), qcolor(c.colour));
    admin_now = !admin_now;
    w.app->select_mode(Mode::sd);
    EXPECT_EQ(w.app->sidebar()->admin_label()->text(), QString::fromUtf8(c.text));
  }
}

TEST(ModeSwitch, EverySelectionBuildsTheLocationPageAnew) {
  Window w;
  struct Case {
    Mode key;
    const char* title;
  };
  // The first entry repeats the starting mode and sd appears twice in a row, so selecting the mode
  // already shown must build a new page too.
  const std::vector<Case> cases = {
      {Mode::hard, "Select a location to start searching"},
      {Mode::sd, "Connect your SD card to quickly scan and recover files!"},
      {Mode::sd, "Connect your SD card to quickly scan and recover files!"},
      {Mode::camera, "Select your camera / removable device to recover photos"},
  };
  for (const auto& c : cases) {
    // QPointer turns null when its widget is destroyed, which makes the old page's end observable
    // without touching freed memory.
    QPointer<QWidget> before = w.app->page();
    w.app->select_mode(c.key);
    flush_deletions();
    EXPECT_TRUE(before.isNull()) << static_cast<int>(c.key) << ": the old page outlives its replacement";
    ASSERT_NE(w.app->page(), nullptr);
    // The page's container must hold the new page and nothing else, or old pages would pile up.
    EXPECT_EQ(w.app->page()->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(w.app->page()->findChild<QLabel*>("title")->text(), QString::fromUtf8(c.title));
    // A widget created under a parent that is already visible stays hidden until it is shown, so a
    // page that was merely built would fail here.
    EXPECT_TRUE(w.app->page()->isVisible());
  }
}

TEST(ModeSwitch, RefreshRebuildsThePageFromItsOwnClick) {
  Window w;
  QPointer<QWidget> before = w.app->page();
  // The click handler empties the page that holds the link it runs in.
  QTest::mouseClick(before->findChild<QLabel*>("refresh"), Qt::LeftButton);
  // Destroying the page during the click would pull the link from under its own handler; the
  // deletion is completed here, after the handler has returned.
  flush_deletions();
  EXPECT_TRUE(before.isNull());
  ASSERT_NE(w.app->page(), nullptr);
  EXPECT_EQ(w.app->mode(), Mode::hard);
}

TEST(ImagePicker, CancelledLeavesThePageAndTheSidebarMarksItAgain) {
  Window w;
  w.app->select_mode(Mode::sd);
  QPointer<QWidget> shown = w.app->page();
  w.answer.reset();
  w.app->select_mode(Mode::image);
  flush_deletions();
  // The same pointer means the page was left alone, not rebuilt with equal content.
  EXPECT_EQ(w.app->page(), shown.data());
  // The SD page is still what the window shows, and the sidebar says so.
  EXPECT_EQ(w.app->mode(), Mode::sd);
  EXPECT_EQ(background(w.app->sidebar()->nav_item(Mode::sd).row), qcolor(P.sel));
  EXPECT_EQ(background(w.app->sidebar()->nav_item(Mode::image).row), qcolor(P.sidebar));
  // Two strings are one dialog: the picker was opened once and not again after the cancel.
  ASSERT_EQ(w.asked.size(), 2u);
  EXPECT_EQ(w.asked[0], "Select a raw disk image");
  EXPECT_EQ(w.asked[1], "Disk images (*.img *.dd *.bin *.iso *.raw);;All files (*)");
  EXPECT_FALSE(w.app->source().has_value());
  // Refresh builds the page for the current mode, so an image mode left over from the cancelled
  // picker would show up in this title.
  QTest::mouseClick(shown->findChild<QLabel*>("refresh"), Qt::LeftButton);
  EXPECT_EQ(w.app->page()->findChild<QLabel*>("title")->text(),
            QString::fromUtf8("Connect your SD card to quickly scan and recover files!"));
}

TEST(ImagePicker, AChosenFileBecomesTheSource) {
  Window w;
  QPointer<QWidget> shown = w.app->page();
  w.answer = QString::fromUtf8("/media/cards/sd card 1.img");
  w.app->select_mode(Mode::image);
  ASSERT_TRUE(w.app->source().has_value());
  // The path, which contains spaces, is carried unchanged in two fields, and the last field is the
  // file name alone.
  EXPECT_EQ(*w.app->source(),
            (Source{SourceKind::image, "/media/cards/sd card 1.img", "/media/cards/sd card 1.img", "sd card 1.img"}));
  EXPECT_EQ(w.app->page(), shown.data());
}

}  // namespace
}  // namespace sorvel::app
