// The location pages on the offscreen platform: the local and the removable layout with
// their cards, names, badges, usage bars and size lines, a failing enumeration, the
// choice of a source with its rights check, and this machine's own disks and volumes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "app/shell/theme.hpp"
#include "app/sources/usage_bar.hpp"
#include "platform/devices.hpp"
#include "tests/app/app_window.hpp"

namespace sorvel::app {
namespace {

using platform::PhysicalDisk;
using platform::Volume;
using test::AppWindow;

// Builds location pages from made-up disks and volumes and compares their cards with those lists,
// then does the same with the lists of the running machine. A Machine holds the data, window_on
// hands it to an AppWindow through two enumeration callbacks, and the helpers below read texts,
// cards and grid cells from the current page by object name. Clicks then run from a card to the
// App's source, the rights check and the type dialog. A Machine must outlive its window, and a
// change to it shows only after the page is built again.
constexpr std::int64_t GB = 1000LL * 1000 * 1000;

// The medium's kind is not set here, so a card gets a badge only in tests that fill in rotational
// themselves.
Volume volume(const std::string& letter, const std::string& type, std::int64_t size, std::int64_t free,
              const std::string& label = "", const std::string& fs = "NTFS") {
  Volume v;
  v.letter = letter;
  v.label = label;
  v.fs = fs;
  v.size_bytes = size;
  v.free_bytes = free;
  v.drive_type = type;
  return v;
}

// The index is what later forms the device path: disk 1 becomes \\.\PhysicalDrive1.
PhysicalDisk disk(std::int64_t index, const std::string& model, const std::string& media, std::int64_t size) {
  PhysicalDisk d;
  d.index = index;
  d.model = model;
  d.media_type = media;
  d.size_bytes = size;
  return d;
}

struct Machine {
  std::vector<PhysicalDisk> disks;
  std::vector<Volume> volumes;
  // Counts how often the disks are listed; listing the volumes does not change it.
  int asked = 0;
};

// Both callbacks hold a reference to m and return copies of its current lists, so each enumeration
// sees the data as it is at that moment.
std::unique_ptr<AppWindow> window_on(Machine& m) {
  return std::make_unique<AppWindow>(
      [&m] {
        ++m.asked;
        return m.disks;
      },
      [&m] { return m.volumes; });
}

using test::q;
QString text_of(QWidget* w, const char* name) {
  auto* l = w->findChild<QLabel*>(name);
  // The marker keeps a label that does not exist apart from one whose text is empty.
  return l ? l->text() : QString("<none>");
}
std::vector<QFrame*> cards_of(const AppWindow& w, const char* kind = "device_card") {
  std::vector<QFrame*> out;
  // Only the current page is searched. The tests index the result, so they rely on the cards
  // coming back in the order they were added.
  for (auto* f : w.app->page()->findChildren<QFrame*>(kind)) out.push_back(f);
  return out;
}
std::vector<QString> section_lines(const AppWindow& w) {
  std::vector<QString> out;
  for (auto* l : w.app->page()->findChildren<QLabel*>("section")) out.push_back(l->text());
  return out;
}
// Where a card's cell sits in the body's grid: (row, column, span).
std::tuple<int, int, int> cell_of(QFrame* card) {
  // Each card sits in a cell widget of its own, and that cell is what the grid holds, hence two
  // steps up to the body.
  auto* body = card->parentWidget()->parentWidget();
  // The cast is unchecked: it holds only while the body's layout is a grid.
  auto* grid = static_cast<QGridLayout*>(body->layout());
  int row = 0, col = 0, rs = 0, cs = 0;
  // The row span is read because the call needs a place for it, but it is not returned.
  grid->getItemPosition(grid->indexOf(card->parentWidget()), &row, &col, &rs, &cs);
  return {row, col, cs};
}

TEST(LocationPage, LocalLayoutShowsEveryLocalVolumeThreeToARowAndTheCommonLocations) {
  Machine m;
  // D gives its type as "3" and sdb1 as "fixed" in lower case, and both count as local. With C and
  // F that makes four; E is removable and gets no card here.
  m.volumes = {volume("C", "Fixed", 500 * GB, 100 * GB), volume("D", "3", 2 * GB, 0, "", "FAT32"),
               volume("E", "Removable", 32 * GB, 30 * GB, "CAMERA", "exFAT"), volume("F", "Fixed", 0, 0, "", "RAW"),
               volume("sdb1", "fixed", GB, GB / 2, "", "ext4")};
  // False gives the SSD badge and true the HDD badge; F and sdb1 leave it unset and get none.
  m.volumes[0].rotational = false;
  m.volumes[1].rotational = true;
  auto w = window_on(m);
  EXPECT_EQ(text_of(w->app->page(), "title"), q("Select a location to start searching"));
  EXPECT_EQ(section_lines(*w), (std::vector<QString>{q("Local Drives (4)"), q("Common Location")}));
  const auto cards = cards_of(*w);
  ASSERT_EQ(cards.size(), 4u);
  const std::vector<QString> names = {q("Local Disk (C:)"), q("Local Disk (D:)"), q("Local Disk (F:)"),
                                      q("Local Disk (sdb1)")};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_of(cards[i], "name"), names[i]);
    // The medium's kind as the system says it, and no badge where it does not.
    EXPECT_EQ(text_of(cards[i], "badge"), i == 0 ? q(" SSD ") : i == 1 ? q(" HDD ") : q("<none>"));
    EXPECT_EQ(cards[i]->findChild<QLabel*>("sub"), nullptr);
    // Local cards have no Scan button; the card itself is clicked.
    EXPECT_EQ(cards[i]->findChild<QPushButton*>(), nullptr);
    // Cards start on grid row 1, three to a row: card 2 lands at row 1, column 2, and card 3 at
    // row 2, column 0.
    EXPECT_EQ(cell_of(cards[i]), std::make_tuple(1 + static_cast<int>(i / 3), static_cast<int>(i % 3), 1));
  }
  // The line reads used over total: 500 GB less 100 GB free is 400 GB used.
  EXPECT_EQ(text_of(cards[0], "size"),
            QString::fromStdString(platform::human_size(400 * GB) + " / " + platform::human_size(500 * GB)));
  EXPECT_EQ(text_of(cards[0], "fs"), q("NTFS"));
  // The filesystem as the system names it.
  EXPECT_EQ(text_of(cards[3], "fs"), q("ext4"));
  // Nothing free: all used.
  EXPECT_EQ(text_of(cards[1], "size"),
            QString::fromStdString(platform::human_size(2 * GB) + " / " + platform::human_size(2 * GB)));
  EXPECT_DOUBLE_EQ(cards[1]->findChild<UsageBar*>()->fraction(), 1.0);
  // A volume of size 0 shows neither bar nor size line.
  EXPECT_EQ(cards[2]->findChild<UsageBar*>(), nullptr);
  EXPECT_EQ(cards[2]->findChild<QLabel*>("size"), nullptr);
  ASSERT_NE(cards[0]->findChild<UsageBar*>(), nullptr);
  // 400 of 500 GB used is 0.8.
  EXPECT_DOUBLE_EQ(cards[0]->findChild<UsageBar*>()->fraction(), 0.8);

  const auto locations = cards_of(*w, "location_card");
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(text_of(locations[0], "name"), q("Disk Image"));
  EXPECT_EQ(text_of(locations[0], "sub"), q("Scan a .img / .dd / .iso file"));
  EXPECT_EQ(text_of(locations[1], "name"), q("Removable / SD"));
  EXPECT_EQ(text_of(locations[1], "sub"), q("Switch to SD card mode"));
  // Four drives fill rows 1 and 2, which puts the common locations on row 4. A fourth row of
  // drives would move them.
  EXPECT_EQ(cell_of(locations[0]), std::make_tuple(4, 0, 1));
  EXPECT_EQ(cell_of(locations[1]), std::make_tuple(4, 1, 1));
}

TEST(LocationPage, RemovableLayoutListsVolumesElseDisksElseSaysNoneIsThere) {
  Machine m;
  m.volumes = {volume("C", "Fixed", 500 * GB, 100 * GB), volume("E", "Removable", 32 * GB, 30 * GB, "CAMERA", "exFAT"),
               volume("G", "removable", 8 * GB, 8 * GB, "", "FAT32")};
  // Only the second disk is removable. Neither may appear while there are removable volumes.
  m.disks = {disk(0, "Samsung SSD", "Fixed hard disk media", 500 * GB),
             disk(1, "Generic SD/MMC", "Removable Media", 32 * GB)};
  for (const Mode mode : {Mode::sd, Mode::camera}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto w = window_on(m);
    w->app->select_mode(mode);
    EXPECT_EQ(section_lines(*w), std::vector<QString>{q("Removable devices (2)")});
    const auto cards = cards_of(*w);
    ASSERT_EQ(cards.size(), 2u);  // the disks behind the volumes are not listed
    // A label is put in quotes after two spaces; the volume without one, G, shows no quotes at
    // all.
    EXPECT_EQ(text_of(cards[0], "name"), q("SD / USB (E:)  \"CAMERA\""));
    EXPECT_EQ(text_of(cards[1], "name"), q("SD / USB (G:)"));
    EXPECT_EQ(text_of(cards[0], "sub"), q("Removable device — click to scan"));
    EXPECT_EQ(cards[0]->findChild<QLabel*>("badge"), nullptr);
    // A removable card takes a whole row, all three columns, so the second card is on row 2.
    EXPECT_EQ(cell_of(cards[1]), std::make_tuple(2, 0, 3));
    // More free bytes than used: the bar's floor of 3 %.
    EXPECT_DOUBLE_EQ(cards[1]->findChild<UsageBar*>()->fraction(), 0.03);
  }

  // Removes E and G and keeps C, so no removable volume is left and the page must turn to the
  // disks.
  m.volumes.erase(m.volumes.begin() + 1, m.volumes.end());
  {
    auto w = window_on(m);
    w->app->select_mode(Mode::sd);
    EXPECT_EQ(section_lines(*w), std::vector<QString>{q("Removable devices (1)")});
    const auto cards = cards_of(*w);
    ASSERT_EQ(cards.size(), 1u);
    // The fixed Samsung disk is left out, so the one card is disk 1.
    EXPECT_EQ(text_of(cards[0], "name"), q("Generic SD/MMC"));
    EXPECT_EQ(text_of(cards[0], "sub"), q("Raw device (unformatted) — click to scan"));
    // A raw disk has no free space to report, so the line shows the total alone.
    EXPECT_EQ(text_of(cards[0], "size"), QString::fromStdString(platform::human_size(32 * GB)));
    // With the used amount unknown, the bar falls to its floor.
    EXPECT_DOUBLE_EQ(cards[0]->findChild<UsageBar*>()->fraction(), 0.03);
    auto* scan = cards[0]->findChild<QPushButton*>("scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->text(), q("Scan  ▶"));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(w->app->source());
    // The source carries the disk's index as text and the device path made from it.
    EXPECT_EQ(*w->app->source(), (Source{SourceKind::drive, "1", "\\\\.\\PhysicalDrive1", "Generic SD/MMC"}));
    ASSERT_NE(w->app->type_dialog(), nullptr);
  }

  // Drops the removable disk. The fixed one that remains does not count, so the page has nothing
  // to offer.
  m.disks.pop_back();
  {
    auto w = window_on(m);
    w->app->select_mode(Mode::camera);
    EXPECT_EQ(section_lines(*w), std::vector<QString>{q("Removable devices (0)")});
    EXPECT_TRUE(cards_of(*w).empty());
    EXPECT_EQ(text_of(w->app->page(), "notice"), q("No SD card or USB device detected. Insert one and click Refresh."));
  }
}

TEST(LocationPage, LongNamesAreShortenedOnTheCardButChosenWhole) {
  Machine m;
  // The two names sit on either side of the limit: 42 characters fit, and 41 plus "CD" makes 43,
  // one too many.
  const std::string n42(42, 'A'), n43 = std::string(41, 'B') + "CD";
  m.volumes = {volume("E", "Removable", GB, 0, std::string(25, 'L'))};
  m.disks = {disk(1, n42, "Removable Media", GB), disk(2, n43, "Removable Media", GB)};
  auto w = window_on(m);
  w->app->select_mode(Mode::sd);
  // "SD / USB (E:)  " is 15 characters, two quotes and a 25-character label make 42.
  EXPECT_EQ(text_of(cards_of(*w)[0], "name").size(), 42);
  EXPECT_FALSE(text_of(cards_of(*w)[0], "name").endsWith(q("…")));

  // Volumes take precedence over disks, so they must go before the long disk names can be seen.
  m.volumes.clear();
  auto d = window_on(m);
  d->app->select_mode(Mode::sd);
  const auto cards = cards_of(*d);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(text_of(cards[0], "name"), QString::fromStdString(n42));
  // The first 41 characters and "…" make 42 again, so the shortened name is as long as the longest
  // that fits.
  EXPECT_EQ(text_of(cards[1], "name"), QString::fromStdString(std::string(41, 'B')) + q("…"));
  QTest::mouseClick(cards[1]->findChild<QLabel*>("name"), Qt::LeftButton);
  ASSERT_TRUE(d->app->source());
  // The source keeps the whole name, "CD" included, although the card shows it cut.
  EXPECT_EQ(d->app->source()->name, n43);
}

TEST(LocationPage, AFailingEnumerationShowsItsTextAndRefreshAsksAgain) {
  Machine m;
  bool fail = true;
  auto w = std::make_unique<AppWindow>(
      [&]() -> std::vector<PhysicalDisk> {
        ++m.asked;
        // Throws until the test clears fail, so the same window meets a failing and then a working
        // enumeration.
        if (fail) throw std::runtime_error("lsblk query failed: no /sys");
        return {};
      },
      [&] { return m.volumes; });
  EXPECT_EQ(text_of(w->app->page(), "notice"), q("Could not list devices: lsblk query failed: no /sys"));
  // The error text takes the place of the cards, while the page keeps its title.
  EXPECT_TRUE(cards_of(*w, "location_card").empty());
  EXPECT_EQ(text_of(w->app->page(), "title"), q("Select a location to start searching"));
  // Compared with the count before the click, so the test does not depend on how often building
  // the window lists the disks.
  const int before = m.asked;
  fail = false;
  QTest::mouseClick(w->app->page()->findChild<QLabel*>("refresh"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // One refresh lists the disks exactly once.
  EXPECT_EQ(m.asked, before + 1);
  EXPECT_EQ(section_lines(*w), (std::vector<QString>{q("Local Drives (0)"), q("Common Location")}));
}

TEST(LocationPage, ChoosingADeviceNeedsAdministratorRightsAnImageDoesNot) {
  Machine m;
  m.volumes = {volume("C", "Fixed", 500 * GB, 100 * GB)};
  auto w = window_on(m);
  // Set after the window is built and still obeyed: the rights are asked for when a device is
  // chosen, unlike the sidebar's indicator, which is decided once.
  w->admin = false;
  const auto cards = cards_of(*w);
  ASSERT_EQ(cards.size(), 1u);
  // A click anywhere on the card, its glyph and labels included.
  QTest::mouseClick(cards[0]->findChild<QLabel*>("size"), Qt::LeftButton);
  ASSERT_EQ(w->errors.size(), 1u);
  EXPECT_EQ(w->errors[0].title, q("Administrator required"));
  EXPECT_EQ(w->errors[0].text, q("Reading a real disk or card needs Administrator rights.\n\nClose this window, "
                                 "right-click the program and choose 'Run as administrator', then try again."));
  // The refusal comes before the type dialog, which must not open.
  EXPECT_EQ(w->app->type_dialog(), nullptr);
  // The refused choice is the source all the same.
  ASSERT_TRUE(w->app->source());
  EXPECT_EQ(*w->app->source(), (Source{SourceKind::vol, "C", "\\\\.\\C:", "Local Disk (C:)"}));

  w->open_file_answer = q("/cards/card.img");
  QTest::mouseClick(cards_of(*w, "location_card")[0], Qt::LeftButton);
  EXPECT_EQ(w->file_dialogs, std::vector<QString>{q("Select a raw disk image")});
  // Still the one error from the drive: the image went through although admin is false.
  EXPECT_EQ(w->errors.size(), 1u);
  EXPECT_EQ(w->app->source()->kind, SourceKind::image);
  EXPECT_NE(w->app->type_dialog(), nullptr);
  EXPECT_EQ(w->app->mode(), Mode::hard);  // the card picks an image without changing the mode

  w->admin = true;
  // Closes the image's dialog first, so that the one checked below belongs to the click on the
  // drive.
  w->app->type_dialog()->close();
  QTest::mouseClick(cards_of(*w)[0], Qt::LeftButton);
  EXPECT_NE(w->app->type_dialog(), nullptr);
}

TEST(LocationPage, TheCardTakesTheHoverColourWhereverThePointerIs) {
  Machine m;
  m.volumes = {volume("C", "Fixed", 500 * GB, 100 * GB)};
  m.volumes[0].rotational = false;
  auto w = window_on(m);
  QFrame* card = cards_of(*w)[0];
  auto* badge = card->findChild<QLabel*>("badge");
  auto* name = card->findChild<QLabel*>("name");
  // The badge has its own tint before the first hover, which makes the change below visible.
  EXPECT_EQ(badge->palette().color(QPalette::Window), qcolor("#eef2ff"));
  // The event goes to the name label, not to the card: the pointer may enter over a child, and the
  // whole card must still change.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(name, &enter);
  EXPECT_EQ(card->palette().color(QPalette::Window), qcolor(P.hover));
  EXPECT_EQ(badge->palette().color(QPalette::Window), qcolor(P.hover));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(name, &leave);
  EXPECT_EQ(card->palette().color(QPalette::Window), qcolor(P.panel));
  EXPECT_EQ(name->palette().color(QPalette::Window), qcolor(P.panel));
  // After a hover the badge, as every plain widget of the card, shows the panel colour.
  EXPECT_EQ(badge->palette().color(QPalette::Window), qcolor(P.panel));
}

TEST(LocationPage, TheRemovableCardSwitchesToSdMode) {
  // No disks and no volumes are needed, since the common locations do not depend on them.
  Machine m;
  auto w = window_on(m);
  // The second location card is "Removable / SD"; clicking its smaller text must work like
  // clicking the card.
  QTest::mouseClick(cards_of(*w, "location_card")[1]->findChild<QLabel*>("sub"), Qt::LeftButton);
  // The click replaces the page that holds the clicked card, and the old page is deleted here,
  // after the click is over.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w->app->mode(), Mode::sd);
  EXPECT_EQ(text_of(w->app->page(), "title"), q("Connect your SD card to quickly scan and recover files!"));
}

TEST(UsageBar, FillsTheUsedFractionWithAFloorOfThreePercent) {
  struct Case {
    std::optional<std::int64_t> used;
    std::int64_t total;
    double fraction;
    int filled_of_300;
  };
  // Nothing used, an unknown amount and a negative one all give the floor, 0.03 of 300 or 9
  // pixels. Using 150 of 100 is capped at 1. One seventh of 300 is 42.86 and becomes 42, so the
  // width is cut down, not rounded.
  const std::vector<Case> cases = {
      {0, 100, 0.03, 9},    {std::nullopt, 100, 0.03, 9}, {-50, 100, 0.03, 9}, {50, 100, 0.5, 150},
      {100, 100, 1.0, 300}, {150, 100, 1.0, 300},         {1, 7, 1.0 / 7, 42},
  };
  for (const Case& c : cases) {
    const UsageBar bar(c.used, c.total);
    EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction);
    EXPECT_EQ(bar.filled_width(300), c.filled_of_300);
  }
  // A bar that reports no width yet is drawn as 200 pixels wide.
  EXPECT_EQ(UsageBar(50, 100).filled_width(0), 100);
}

// This machine's disks and volumes, as the platform lists them, make the cards.
TEST(LocationPage, RendersTheRealDisksAndVolumesOfThisMachine) {
  std::vector<Volume> volumes;
  std::vector<PhysicalDisk> disks;
  // Where devices cannot be listed the test is skipped, since there is nothing to compare the
  // cards with.
  try {
    volumes = platform::list_volumes();
    disks = platform::list_physical_disks();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no device enumeration here: " << e.what();
  }
  // The window lists the devices again for itself, so the comparison assumes that none was plugged
  // in or removed in between.
  AppWindow w;  // no lists handed in: the platform's own
  std::size_t local = 0, removable = 0, removable_disks = 0;
  // Whatever is not "removable", in any letter case, counts as local, including types the system
  // leaves odd or unknown.
  for (const Volume& v : volumes) (QString::fromStdString(v.drive_type).toLower() == "removable" ? removable : local)++;
  // The condition is evaluated before the addition, so a disk that is both removable and a card
  // counts once.
  for (const PhysicalDisk& d : disks) removable_disks += d.is_removable() || d.is_card() ? 1 : 0;
  EXPECT_EQ(section_lines(w)[0], q("Local Drives (") + QString::number(local) + q(")"));
  const auto cards = cards_of(w);
  ASSERT_EQ(cards.size(), local);
  std::size_t k = 0;
  for (const Volume& v : volumes) {
    if (QString::fromStdString(v.drive_type).toLower() == "removable") continue;
    // A single letter gets a colon, as in "Local Disk (C:)"; a longer name such as sdb1 is shown
    // as it is.
    const std::string title = v.letter.size() == 1 ? "Local Disk (" + v.letter + ":)" : "Local Disk (" + v.letter + ")";
    // k advances only for local volumes, which keeps the cards in step with the list after a
    // removable one is skipped.
    EXPECT_EQ(text_of(cards[k++], "name"), QString::fromStdString(title));
  }
  w.app->select_mode(Mode::sd);
  // Disks are counted only when there is no removable volume, the same order of choice as on the
  // page.
  EXPECT_EQ(section_lines(w)[0],
            q("Removable devices (") + QString::number(removable > 0 ? removable : removable_disks) + q(")"));
}

}  // namespace
}  // namespace sorvel::app
