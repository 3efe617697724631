// The preview pane: a selected photo larger than its tile, made off the UI thread; a
// document's type and first bytes; the pane hidden and shown again, remembered.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "app/results/head_text.hpp"
#include "app/results/preview_pane.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/settings.hpp"
#include "results_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

using test::file;
using test::ResultsWindow;
namespace st = sorvel::test;

// head_text returns readable UTF-8 unchanged, line ends and tabs included, and dumps other bytes
// as hex, sixteen to a row.
TEST(HeadText, TextAsItIsAnythingElseAsHex) {
  const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(head_text(bytes("Dear Anna,\r\n\tthe photos are here.")), "Dear Anna,\r\n\tthe photos are here.");
  EXPECT_EQ(head_text(bytes("Grüße – 東京")), "Grüße – 東京");
  // A character cut by the end of what was read is left out, not shown broken.
  const auto cut = bytes("ok \xe6\x9d");
  // The last two bytes begin a three-byte character. An incomplete sequence at the very end is
  // trimmed and does not turn the whole into a hex dump.
  EXPECT_EQ(head_text(cut), "ok ");
  // Here the invalid bytes are not a cut-off end: e2 must be followed by a continuation byte and
  // e3 is none. So the readable "%PDF-1.7" goes into the dump too, and the first ten characters
  // are the eight-digit offset and two spaces.
  EXPECT_EQ(head_text(bytes("%PDF-1.7\n%\xe2\xe3\xcf\xd3")).substr(0, 10), "00000000  ");
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  // Eleven bytes leave five of the sixteen cells empty. They are padded with three spaces each, so
  // the character column stays aligned; bytes without a printable character appear there as dots.
  EXPECT_EQ(head_text(jpeg), "00000000  ff d8 ff e0 00 10 4a 46 49 46 00                 ......JFIF.\n");
  std::vector<std::uint8_t> zeros(4096, 0);
  const std::string dump = head_text(zeros, 4);
  // Zero bytes are valid UTF-8 yet still dumped as hex. All 4096 would fill 256 rows; the second
  // argument stops the dump at 4.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 4) << "as many lines as asked";
  EXPECT_EQ(head_text({}), "");
}

// A medium that holds a real 3000 x 4000 camera photo and a short letter.
struct Medium {
  Bytes bytes;
  std::uint64_t photo_size = 0, letter_at = 0, letter_size = 0;
  Medium() {
    bytes = st::read_file(st::fixture("thumbs/portrait_3000x4000.jpg"));
    photo_size = bytes.size();
    const std::string letter = "Dear Anna,\nthe photos of the trip are on the card.\n";
    // Rounds up to the next multiple of 4096, so a photo of 5000 bytes would put the letter at
    // 8192. The resize below fills the gap with zeros.
    letter_at = (bytes.size() + 4095) / 4096 * 4096;
    letter_size = letter.size();
    bytes.resize(letter_at);
    bytes.insert(bytes.end(), letter.begin(), letter.end());
  }
  // The returned function keeps a pointer to this Medium, which must therefore outlive the page
  // that reads through it.
  MediumRead reader() const {
    return [this](std::uint64_t off, std::uint64_t len) {
      // An offset at or past the end gives no bytes, and a read that crosses the end comes back
      // short.
      if (off >= bytes.size()) return std::vector<std::uint8_t>{};
      const auto end = std::min<std::uint64_t>(bytes.size(), off + len);
      return std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(end));
    };
  }
};

TEST(PreviewPane, APhotoShowsLargerThanItsTileAndADocumentItsFirstBytes) {
  // Declared before the window so that it is destroyed after it: previews are read off the UI
  // thread through this object.
  const Medium m;
  ResultsWindow w;
  FileMsg photo = file("IMG_0001.JPG", "jpg", TileStatus::deleted, m.photo_size, "2021-06-02 10:30", 0);
  photo.folder = "DCIM/100CANON";
  w.post(std::move(photo));
  w.post(file("letter.txt", "txt", TileStatus::live, m.letter_size, std::nullopt, m.letter_at));
  w.drain();
  w.page->start_previews(m.reader());
  PreviewPane* pane = w.page->pane;
  ASSERT_TRUE(pane->isVisible());
  EXPECT_EQ(pane->name_lbl->text(), "Select a file to see it here");

  // Selected as a person selects it: a click on the tile.
  TileView* v = w.page->canvas;
  QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(w.page->model()->index(0)).center());
  EXPECT_EQ(pane->name_lbl->text(), "IMG_0001.JPG");
  const QString info = pane->info_lbl->text();
  EXPECT_TRUE(info.contains("Folder: DCIM/100CANON")) << info.toStdString();
  EXPECT_TRUE(info.contains("Date: 2021-06-02 10:30"));
  EXPECT_TRUE(info.contains("Status: Deleted"));
  EXPECT_TRUE(info.contains(QString::fromUtf8("Type: Photo · .jpg")));
  EXPECT_TRUE(info.contains("Size: ")) << info.toStdString();
  // The name and details are there right after the click, but the picture comes from another
  // thread, so the event loop has to run until it arrives.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->picture_lbl->pixmap().isNull(); }, 20000));
  const QSize shown = pane->picture_lbl->pixmap().size();
  EXPECT_EQ(shown.height(), PreviewPane::PICTURE) << "a portrait fills the pane's height";
  EXPECT_GT(shown.width(), 150) << "larger than a tile's picture";
  EXPECT_FALSE(pane->bytes_box->isVisible());

  // The arrow key moves the selection on: the letter's words, no picture.
  QTest::keyClick(v, Qt::Key_Right);
  EXPECT_EQ(pane->name_lbl->text(), "letter.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->bytes_box->isVisible(); }, 20000));
  EXPECT_TRUE(pane->picture_lbl->pixmap().isNull());
  // With no picture to show, the picture label carries the file's extension instead.
  EXPECT_EQ(pane->picture_lbl->text(), ".txt");
  EXPECT_TRUE(pane->bytes_box->toPlainText().startsWith("Dear Anna,"));
}

// The inner scope destroys the first window before the second is built, so the hidden state can
// only reach the second through what was stored.
TEST(PreviewPane, HiddenItGivesItsRoomToTheGridAndStaysHiddenNextTime) {
  {
    ResultsWindow w;
    ASSERT_TRUE(w.page->pane->isVisible());
    const int with_pane = w.page->canvas->width();
    w.page->pane_var->setChecked(false);
    // The layout hands out the freed width while events are processed; measured earlier, the grid
    // could still have its old width.
    QApplication::processEvents();
    EXPECT_FALSE(w.page->pane->isVisible());
    EXPECT_GT(w.page->canvas->width(), with_pane);
  }
  ResultsWindow again;
  EXPECT_FALSE(again.page->pane->isVisible());
  EXPECT_FALSE(again.page->pane_var->isChecked());
}

}  // namespace
}  // namespace sorvel::app
