// An NTFS volume in the window, on the offscreen platform: its card on the "Hard Drive"
// page says NTFS; a click on it and the type dialog start the quick scan, whose tiles are
// the files The Sleuth Kit lists (names, folders, deleted ones marked, the orphan under
// "Lost files"); a recovery of every tile gives icat's bytes, resident, sparse and
// compressed files included, each in its folder.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_window.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
namespace st = sorvel::test;
using test::AppWindow;
using test::q;

std::string path_of(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

TEST(NtfsInTheWindow, APartitionsCardScansAndRecoversAsTheSleuthKitReadsIt) {
  const st::NtfsCase& c = st::kNtfsCases[0];
  const auto img = st::ntfs_image(c);
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const std::vector<st::OracleFile> oracle = st::read_oracle(c);
  ASSERT_FALSE(oracle.empty());

  // The volume as the system lists it, its device standing in for by the image.
  platform::Volume v;
  v.letter = "E";
  v.label = "SORVEL";
  v.fs = "NTFS";
  v.size_bytes = static_cast<std::int64_t>(fs::file_size(*img));
  v.free_bytes = v.size_bytes / 2;
  v.drive_type = "Local Disk";
  v.raw_path = img->string();
  AppWindow w([] { return std::vector<platform::PhysicalDisk>{}; }, [v] { return std::vector<platform::Volume>{v}; });
  const auto cards = w.app->page()->findChildren<QFrame*>("device_card");
  ASSERT_EQ(cards.size(), 1);
  ASSERT_NE(cards[0]->findChild<QLabel*>("fs"), nullptr);
  EXPECT_EQ(cards[0]->findChild<QLabel*>("fs")->text(), q("NTFS"));
  QTest::mouseClick(cards[0], Qt::LeftButton);
  ASSERT_NE(w.app->type_dialog(), nullptr);
  // No category ticked: every type.
  for (const std::string& cat : w.app->type_dialog()->ticked_categories()) w.click_type(cat);
  w.confirm_types();
  ASSERT_TRUE(w.wait_for_end());
  ResultsPage* page = w.page();
  ASSERT_EQ(w.scan_text(), q("Quick scan complete"));

  // The tiles are the oracle's files, deleted ones marked so.
  TileModel* model = page->model();
  std::vector<std::string> got, want;
  for (std::size_t i = 0; i < model->tile_count(); ++i) {
    const Tile& t = model->tile(i);
    got.push_back(path_of(t.folder, t.name) + (t.status == TileStatus::deleted ? " (deleted)" : ""));
  }
  for (const st::OracleFile& o : oracle) want.push_back(o.path + (o.deleted ? " (deleted)" : ""));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // Every tile saved, folders kept: icat's bytes.
  st::TempDir out;
  w.keep_answer = true;
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_TRUE(w.errors.empty());
  // Saved all the same, the overwritten ones counted apart from the good ones.
  const auto harmed =
      std::count_if(oracle.begin(), oracle.end(), [](const st::OracleFile& o) { return o.state != "intact"; });
  ASSERT_GT(harmed, 0);
  EXPECT_TRUE(w.infos.back().text.startsWith(
      q("Saved ") + counted(oracle.size(), "file", "files") + q(" to:\n") +
      QString::fromStdString(out.path().string()) + q("\n") + QString::number(harmed) +
      (harmed == 1 ? q(" of them is") : q(" of them are")) + q(" overwritten or damaged")))
      << w.infos.back().text.toStdString();
  std::multiset<std::string> digests_saved, digests_wanted;
  for (const auto& e : fs::recursive_directory_iterator(out.path()))
    if (e.is_regular_file()) digests_saved.insert(st::fnv1a64(st::read_file(e.path())));
  std::map<std::string, int> names;
  for (const st::OracleFile& o : oracle) {
    digests_wanted.insert(o.digest);
    ++names[o.path];
  }
  EXPECT_EQ(digests_saved, digests_wanted);
  // A name that stands for one record only is saved under it, in its folder.
  for (const st::OracleFile& o : oracle) {
    if (names[o.path] != 1) continue;
    const fs::path saved = out.path() / platform::utf8_path(o.path);
    ASSERT_TRUE(fs::is_regular_file(saved)) << o.path;
    EXPECT_EQ(st::fnv1a64(st::read_file(saved)), o.digest) << o.path << " (" << o.kind << ") differs from icat's";
  }
}

}  // namespace
}  // namespace sorvel::app
