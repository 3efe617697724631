// Recovery as a person expects it: the folders the files had, their dates, the choice
// remembered, a box that says where they went and offers to open it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "app/results/tile_model.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
using test::q;
namespace st = sorvel::test;

// "YYYY-MM-DD HH:MM" of a file's last write, in local time, as the medium recorded it.
std::string written(const fs::path& p) {
  const auto t = fs::last_write_time(p);
  const auto sys = std::chrono::file_clock::to_sys(t);
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

TEST(RecoverFolders, KeptByDefaultWithTheEntriesDatesOffInOneFolderAndTheChoiceRemembered) {
  const auto img = st::unpacked_fixture("fs/exfat-folders.img.xz");
  if (!img) GTEST_SKIP() << "exfat-folders fixture not unpacked";
  std::set<std::string> live;
  for (const auto& f : st::expected_listing("exfat-folders"))
    if (!f.deleted) live.insert((f.folder.empty() ? "" : f.folder + "/") + f.name);

  st::TempDir out, flat;
  {
    AppWindow w;
    ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "exfat-folders.img"));
    // Only the existing files ticked: the deleted ones may share their names.
    w.page()->status_filter_var->setCurrentText("Deleted only");
    QTest::mouseClick(w.page()->selall_var, Qt::LeftButton);
    ASSERT_EQ(w.page()->model()->ticked_count(), live.size());

    w.open_folder_answer = false;
    w.folder_answer = QString::fromStdString(out.path().string());
    ASSERT_TRUE(w.recover_and_wait());
    ASSERT_EQ(w.recover_asks.size(), 1u);
    EXPECT_EQ(w.recover_asks[0].files, live.size());
    EXPECT_EQ(w.recover_asks[0].folder, w.folder_answer);
    EXPECT_TRUE(w.recover_asks[0].keep) << "folders are kept unless the user says not";
    EXPECT_TRUE(w.opened.empty()) << "the folder opens only when asked for";
    EXPECT_EQ(w.infos.back().title, q("Recovered"));

    std::set<std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
      if (e.is_regular_file()) saved.insert(fs::relative(e.path(), out.path()).generic_string());
    EXPECT_EQ(saved, live);
    // Each saved file carries its directory entry's time.
    for (const auto& f : st::expected_listing("exfat-folders")) {
      if (f.deleted || !f.date) continue;
      const fs::path p = out / f.folder / f.name;
      EXPECT_EQ(written(p), *f.date) << p;
    }

    // Without folders, into one: asked with the last choice offered.
    w.keep_answer = false;
    w.open_folder_answer = true;
    w.folder_answer = QString::fromStdString(flat.path().string());
    ASSERT_TRUE(w.recover_and_wait());
    EXPECT_EQ(w.opened, std::vector<std::filesystem::path>{flat.path()});
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(flat.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, live.size());
  }
  // The next run offers what was chosen last.
  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "exfat-folders.img"));
  st::TempDir again;
  w.folder_answer = QString::fromStdString(again.path().string());
  w.cancel_recover_options = true;
  QTest::mouseClick(w.page()->recover_btn, Qt::LeftButton);
  ASSERT_EQ(w.recover_asks.size(), 1u);
  EXPECT_FALSE(w.recover_asks[0].keep);
  QApplication::processEvents();
  EXPECT_TRUE(fs::is_empty(again.path())) << "cancelled: nothing saved";
  EXPECT_EQ(w.app->workers().running(), 0u);
}

// Folders kept on a card whose tree is deeper than a path may be (30 nested folders of
// 200-character names, 6 KB, over 20 files): the tree is shortened, no file dropped, each
// whole under its own name, with the folders that clash with files beside them.
TEST(RecoverFolders, KeptFoldersDeeperThanThePathLimitAreShortenedAndNoFileIsDropped) {
  const auto img = st::unpacked_fixture("load/folder-clashes.img.xz");
  if (!img) GTEST_SKIP() << "folder-clashes fixture not unpacked";
  st::TempDir out;
  AppWindow w;
  ASSERT_TRUE(w.scan_every_type(SourceKind::image, img->string(), "folder-clashes.img"));
  constexpr std::size_t kFiles = 26, kDeep = 20;
  ASSERT_EQ(w.page()->model()->tile_count(), kFiles);
  std::size_t deep_tiles = 0;
  for (const Tile& t : w.page()->model()->tiles()) deep_tiles += t.folder.str().size() > 4096 ? 1 : 0;
  ASSERT_EQ(deep_tiles, kDeep) << "the card's folder paths are past the limit";
  w.keep_answer = true;
  w.open_folder_answer = false;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().title, q("Recovered"));
  EXPECT_TRUE(w.infos.back().text.startsWith(q("Saved ") + counted(kFiles, "file", "files") + q(" to:\n")))
      << w.infos.back().text.toStdString();
  EXPECT_FALSE(w.infos.back().text.contains(q("could not be saved"))) << w.infos.back().text.toStdString();
  std::set<std::string> deep_names;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_LT(e.path().string().size(), 4096u) << e.path();
    const Bytes bytes = st::read_file(e.path());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind("clash file ", 0), 0u) << e.path();
    EXPECT_EQ(bytes.size(), 13u) << e.path();
    const std::string name = e.path().filename().string();
    if (name.starts_with("deep file ")) {
      deep_names.insert(name);
      const fs::path rel = fs::relative(e.path(), out.path());
      EXPECT_GE(std::distance(rel.begin(), rel.end()), 2) << e.path() << ": shortened, not flattened";
    }
  }
  EXPECT_EQ(files, kFiles);
  EXPECT_EQ(deep_names.size(), kDeep);
  EXPECT_TRUE(fs::is_regular_file(out / "folder"));
  EXPECT_TRUE(fs::is_regular_file(out / "folder_1" / "inside 0.txt"));
}

}  // namespace
}  // namespace sorvel::app
