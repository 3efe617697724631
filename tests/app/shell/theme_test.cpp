// The palette, the style sheet made from it, the two recolouring helpers and the fonts
// that carry the application's glyphs.
#include "app/shell/theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

namespace sorvel::app {
namespace {

// Checks the colours at three levels: the palette's entries, the style sheet text made from them,
// and pixels grabbed from shown widgets. Widgets with a named style are drawn by the sheet, while
// plain ones carry their colours in their own palette, and only the plain ones follow a
// recolouring. Pixel checks need the widget shown and its events processed before the grab. The
// font test asks the installed fonts directly whether they hold each glyph.
TEST(Palette, FifteenEntriesInOrderSomeSharingAValue) {
  const auto entries = palette_entries();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bg", "#ffffff"},     {"canvas", "#f4f6fb"}, {"sidebar", "#ffffff"}, {"panel", "#ffffff"},
      {"hover", "#eef2fb"},  {"sel", "#e8f0ff"},    {"border", "#e5e7eb"},  {"text", "#1f2937"},
      {"muted", "#6b7280"},  {"accent", "#2f6bff"}, {"accent2", "#1e5bff"}, {"ok", "#16a34a"},
      {"danger", "#ef4444"}, {"warn", "#f59e0b"},   {"track", "#e5e7eb"}};
  // The sizes must match before the loop indexes both lists.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(std::string(entries[i].first), expected[i].first);
    EXPECT_EQ(std::string(entries[i].second), expected[i].second);
  }
}

TEST(Palette, NamesThatShareAValueStaySeparate) {
  // The sheet takes each use from its own name: a new border colour leaves the progress
  // trough, which is `track`, as it was, and a new panel leaves the sidebar's headings.
  Palette p = P;
  // Both changes go into the copy p, so the last two checks can show that the shared palette P is
  // untouched.
  p.border = "#123456";
  p.panel = "#abcdef";
  const QString sheet = style_sheet(p);
  // This rule uses both changed names, which proves that the new values do reach the sheet.
  EXPECT_TRUE(sheet.contains("QLineEdit { background: #abcdef; color: #1f2937; border: 1px solid #123456; }"));
  // Border and track both start as #e5e7eb; this rule keeps that value although border is now
  // #123456.
  EXPECT_TRUE(sheet.contains("QProgressBar { background: #e5e7eb; border: 1px solid #e5e7eb;"));
  EXPECT_TRUE(sheet.contains("QLabel[tstyle=\"Group\"] { background: #ffffff;"));
  EXPECT_EQ(P.border, "#e5e7eb");
  EXPECT_EQ(P.panel, "#ffffff");
}

TEST(AllChildren, DepthFirstInCreationOrder) {
  QWidget empty;
  // A widget without children gives an empty list.
  EXPECT_TRUE(_all_children(&empty).empty());

  QWidget card;
  auto* frame = new QFrame(&card);
  auto* first = new QLabel("a", frame);
  auto* second = new QLabel("b", frame);
  auto* after = new QLabel("c", &card);
  // Created last and one level deeper, this label separates the possible orders: it must come
  // right after its parent second and before after, which was created earlier.
  auto* deep = new QLabel("d", second);
  EXPECT_EQ(_all_children(&card), (std::vector<QWidget*>{frame, first, second, deep, after}));
  // The widget the walk starts from is not part of its own result.
  EXPECT_EQ(_all_children(frame), (std::vector<QWidget*>{first, second, deep}));
}

TEST(Recolouring, PlainWidgetsTakeTheColourThemedOnesKeepTheirStyle) {
  auto card = std::make_unique<PlainFrame>(nullptr, qcolor(P.panel), qcolor(P.border));
  card->resize(300, 120);
  auto* name = new QLabel("Local Disk (C:)", card.get());
  name->setGeometry(10, 10, 150, 30);
  paint_plain(name, qcolor(P.panel), qcolor(P.text));
  auto* badge = new QLabel(" SSD ", card.get());
  badge->setGeometry(170, 10, 60, 30);
  // The badge begins with a tint of its own, which shows below whether recolouring spares it.
  paint_plain(badge, qcolor("#eef2ff"), qcolor(P.accent));
  auto* button = new QPushButton("Scan", card.get());
  // Having a named style is what exempts the button from the recolouring below.
  set_style(button, STYLE_GHOST);
  button->setGeometry(10, 60, 120, 40);
  card->show();
  QApplication::processEvents();

  // One call on the card recolours the plain labels inside it as well.
  _bgset(card.get(), qcolor(P.hover));
  QApplication::processEvents();
  EXPECT_EQ(card->palette().color(QPalette::Window), qcolor(P.hover));
  EXPECT_EQ(name->palette().color(QPalette::Window), qcolor(P.hover));
  EXPECT_EQ(badge->palette().color(QPalette::Window), qcolor(P.hover));
  // With no automatic fill, the button's palette background is not painted behind what the style
  // draws.
  EXPECT_FALSE(button->autoFillBackground());

  const QImage shot = card->grab().toImage();
  // Row 5 is above the children, which start at row 10, and inside the border.
  EXPECT_EQ(shot.pixelColor(150, 5), qcolor(P.hover));   // the card itself
  // The label covers columns 10 to 159 and rows 10 to 39, so this is its upper right corner, clear
  // of the text.
  EXPECT_EQ(shot.pixelColor(158, 12), qcolor(P.hover));  // behind the name
  // The badge covers columns 170 to 229 and rows 10 to 39; this is its lower right corner.
  EXPECT_EQ(shot.pixelColor(228, 38), qcolor(P.hover));  // the badge, tinted before
  // The button covers columns 10 to 129 and rows 60 to 99, and the point is inside it but away
  // from the centred text.
  EXPECT_EQ(shot.pixelColor(115, 90), qcolor(P.panel));  // the Ghost button, drawn by its style

  // Leaving gives every plain part the panel colour, the badge included.
  _bgset(card.get(), qcolor(P.panel));
  // The badge began as #eef2ff and ends in the panel colour: its first tint is not remembered.
  EXPECT_EQ(badge->palette().color(QPalette::Window), qcolor(P.panel));
}

TEST(Theme, NamedStylesColourTheirWidgets) {
  QWidget page;
  paint_plain(&page, qcolor(P.canvas));
  page.resize(400, 200);
  auto* accent = new QPushButton("Recover", &page);
  set_style(accent, STYLE_ACCENT);
  accent->setGeometry(10, 10, 150, 40);
  auto* disabled = new QPushButton("Recover", &page);
  set_style(disabled, STYLE_ACCENT);
  disabled->setEnabled(false);
  disabled->setGeometry(200, 10, 150, 40);
  auto* muted = new QLabel("Local Drives (2)", &page);
  set_style(muted, STYLE_MUTED);
  muted->setGeometry(10, 100, 200, 30);
  page.show();
  QApplication::processEvents();
  const QImage shot = page.grab().toImage();
  // Five columns and four rows into the button, past its edge and well away from the text.
  EXPECT_EQ(shot.pixelColor(15, 14), qcolor(P.accent));
  // The same offset in the disabled button, which has a colour of its own instead of the accent.
  EXPECT_EQ(shot.pixelColor(205, 14), QColor("#b9c6e6"));
  EXPECT_EQ(muted->palette().color(QPalette::WindowText), qcolor(P.muted));
  EXPECT_TRUE(is_themed(accent));
  EXPECT_TRUE(is_themed(muted));
  // The page was coloured by paint_plain and has no named style, so it counts as plain.
  EXPECT_FALSE(is_themed(&page));
}

TEST(Fonts, EveryGlyphOfTheApplicationHasAFontThatDrawsIt) {
  // Without these the sidebar and cards show boxes: fonts-noto-core and
  // fonts-noto-color-emoji on Linux, Segoe UI and its companions on Windows.
  const QStringList installed = QFontDatabase::families();
  const std::vector<char32_t> glyphs = {U'💽', U'🗂', U'📷', U'🧩', U'🛡', U'🖴', U'●', U'☑',
                                        U'☐', U'■',    U'›', U'↻',    U'▶',    U'…',    U'—', U'·'};
  for (char32_t g : glyphs) {
    bool drawn = false;
    for (const QString& family : font_families(false)) {
      // Qt quietly substitutes another font for a family that is missing, so without this test the
      // answer could be about the wrong font.
      if (!installed.contains(family)) continue;
      // The UCS-4 form takes a whole code point. The drives and the camera lie above U+FFFF and do
      // not fit in one QChar.
      if (QFontMetrics(QFont(family)).inFontUcs4(g)) {
        drawn = true;
        break;
      }
    }
    EXPECT_TRUE(drawn) << "U+" << std::hex << static_cast<unsigned>(g);
  }
  // The wanted family comes first in the list even on a system that does not have it; the others
  // are there to fall back on.
  EXPECT_EQ(ui_font(10).families().front(), "Segoe UI");
  EXPECT_EQ(ui_font_semibold(11).families().front(), "Segoe UI Semibold");
}

}  // namespace
}  // namespace sorvel::app
