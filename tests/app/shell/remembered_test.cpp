// What the window remembers between runs: the folders its file dialogs last ended in.
// (The type dialog's ticks are the type dialog's tests'.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QTest>

#include "tests/app/app_window.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

using test::AppWindow;
namespace st = sorvel::test;

// A folder as the system spells it whole: on Windows with its drive, which a path given
// from the root alone ("/tmp/x", as under Wine) lacks.
QString whole(const QString& folder) { return QFileInfo(folder).absoluteFilePath(); }
QString whole(const std::filesystem::path& folder) { return whole(QString::fromStdString(folder.string())); }

TEST(Remembered, TheImagePickerAndTheRecoverFolderStartWhereTheyLastEnded) {
  const auto img = st::unpacked_fixture("fs/fat12.img.xz");
  if (!img) GTEST_SKIP() << "fat12 fixture not unpacked";
  st::TempDir out;
  {
    AppWindow w;
    w.pick_image(img->string());
    ASSERT_NE(w.app->type_dialog(), nullptr);
    w.app->type_dialog()->close();
    ASSERT_EQ(w.dialog_starts.size(), 1u);
    EXPECT_TRUE(w.dialog_starts[0].isEmpty()) << "nothing remembered yet";
    ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "fat12.img"));
    w.folder_answer = QString::fromStdString(out.path().string());
    ASSERT_TRUE(w.recover_and_wait());
  }
  // A new window, as after a restart.
  AppWindow w;
  w.open_file_answer.reset();
  QTest::mouseClick(w.app->sidebar()->nav_item(Mode::image).label, Qt::LeftButton);
  ASSERT_EQ(w.dialog_starts.size(), 1u);
  EXPECT_EQ(whole(w.dialog_starts[0]), whole(img->parent_path()));
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "fat12.img"));
  w.folder_answer.reset();
  QTest::mouseClick(w.page()->recover_btn, Qt::LeftButton);
  ASSERT_EQ(w.dialog_starts.size(), 2u);
  EXPECT_EQ(whole(w.dialog_starts[1]), whole(out.path()));
}

}  // namespace
}  // namespace sorvel::app
