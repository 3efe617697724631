// The window's whole job on a medium named by SORVEL_TRACED_MEDIUM (an image or a device):
// scan, tick all, recover, and open a tile. scripts/check-read-only runs it under strace
// to prove that the window only ever opens the medium read-only; without the variable it
// is skipped.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
using test::q;

TEST(TracedMedium, TheWindowScansRecoversAndOpensTheMediumNamedForIt) {
  const char* medium = std::getenv("SORVEL_TRACED_MEDIUM");
  if (medium == nullptr || *medium == '\0') GTEST_SKIP() << "SORVEL_TRACED_MEDIUM not set (scripts/check-read-only)";
  const std::string path = medium;
  const bool device = fs::is_block_file(path);
  sorvel::test::TempDir out;

  AppWindow w;
  ASSERT_TRUE(
      w.scan_every_type(device ? SourceKind::drive : SourceKind::image, path, fs::path(path).filename().string()));
  ASSERT_EQ(w.scan_text(), q("Quick scan complete"));
  ResultsPage* page = w.page();
  const std::size_t found = page->model()->tile_count();
  ASSERT_GT(found, 0u);

  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_TRUE(w.infos.back().text.startsWith(q("Saved ") + counted(found, "file", "files")))
      << w.infos.back().text.toStdString();

  const std::size_t opened = w.opened.size();
  w.double_click(0);
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.opened.size() > opened; }));
  EXPECT_TRUE(fs::is_regular_file(w.opened.back()));
}

}  // namespace
}  // namespace sorvel::app
