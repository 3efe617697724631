// Names fitted into a tile's caption: cut in the middle with "…", the extension kept,
// never through a character.
#include "app/shell/name_elide.hpp"

#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include "app/shell/theme.hpp"

namespace sorvel::app {
namespace {

// Whether `part` starts and ends on character boundaries of `whole`, at `at`.
bool whole_characters(const QString& whole, qsizetype at, qsizetype length) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, whole);
  f.setPosition(at);
  if (!f.isAtBoundary()) return false;
  f.setPosition(at + length);
  return f.isAtBoundary();
}

TEST(NameElide, CutsTheStemInTheMiddleKeepsTheExtensionAndWholeCharacters) {
  const QFontMetrics fm(ui_font(8));
  struct Case {
    const char* name;
    const char* ext;  // what the shown text must end with
  };
  const Case cases[] = {
      {"Golf yankee 15.png", ".png"},
      {"IMG_20210602_103012_HDR_final_edit.jpeg", ".jpeg"},
      {"👨‍👩‍👧‍👦 family 👨‍👩‍👧‍👦 beach 🏖️🏖️🏖️ summer.heic", ".heic"},
      {"東京タワーの夜景と富士山の朝焼けの写真.jpg", ".jpg"},
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301.txt", ".txt"},
      {"no extension at all in this rather long name", ""},
      {".hidden_file_with_a_long_name_and_no_stem", ""},
  };
  for (const Case& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    for (const int width : {40, 60, 90, 130}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(width));
      const QString shown = elide_name(name, fm, width);
      if (fm.horizontalAdvance(name) <= width) {
        EXPECT_EQ(shown, name);
        continue;
      }
      const qsizetype cut = shown.indexOf(QString::fromUtf8("…"));
      ASSERT_GE(cut, 0) << shown.toStdString();
      const QString ext = QString::fromUtf8(c.ext);
      if (fm.horizontalAdvance(QString::fromUtf8("…") + ext) <= width) {
        EXPECT_TRUE(shown.endsWith(ext)) << shown.toStdString();
        EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
      }
      // What stands before and after "…" is the name's own start and end, in whole characters.
      const QString head = shown.left(cut), tail = shown.mid(cut + 1);
      EXPECT_TRUE(name.startsWith(head));
      EXPECT_TRUE(name.endsWith(tail));
      EXPECT_TRUE(whole_characters(name, 0, head.size()));
      EXPECT_TRUE(whole_characters(name, name.size() - tail.size(), tail.size()));
      EXPECT_TRUE(shown.isValidUtf16());
    }
  }
  // A name that fits stays whole; one far too long still shows "…" and its extension.
  EXPECT_EQ(elide_name(QString::fromUtf8("a.jpg"), fm, 200), QString::fromUtf8("a.jpg"));
  EXPECT_EQ(elide_name(QString::fromUtf8("abcdefghijklmnopqrstuvwxyz.jpg"), fm,
                       fm.horizontalAdvance(QString::fromUtf8("a…z.jpg"))),
            QString::fromUtf8("a…z.jpg"));
}

}  // namespace
}  // namespace sorvel::app
