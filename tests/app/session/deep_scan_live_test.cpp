// A deep scan in the window, watched while it runs: the tiles and the count come as the
// pass goes by the photos, not at its end; Stop keeps every tile; and the kept photos can
// be ticked and recovered whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "app/results/tile_model.hpp"
#include "tests/app/app_window.hpp"
#include "tests/support/camera_card.hpp"
#include "tests/support/sparse_card.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

namespace fs = std::filesystem;
using test::AppWindow;
using test::q;
namespace st = sorvel::test;

// A card whose filesystem is gone: photos at its start, more 8 GiB in, then a hole that
// runs to 1 TiB, which the pass is still reading long after the second photos (the image
// is sparse and costs nothing). The pass reaches the second photos seconds after the
// first, far more than a drain of the window's queue.
struct TwoShoots {
  static constexpr std::uint64_t SECOND = std::uint64_t{8} << 30;
  st::TempDir dir;
  st::CameraCard first = st::camera_card(40, 0), second = st::camera_card(25, 0);
  fs::path path = dir / "card.img";
  TwoShoots() { st::write_sparse_card(path, std::uint64_t{1} << 40, {{0, first.bytes}, {SECOND, second.bytes}}); }

  // Each photo's place and bytes, in the order of the card.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, Bytes>> photos() const {
    std::vector<std::pair<std::uint64_t, Bytes>> out;
    for (std::size_t i = 0; i < first.photos.size(); ++i)
      out.emplace_back(first.photos[i].offset, first.photo_bytes(i));
    for (std::size_t i = 0; i < second.photos.size(); ++i)
      out.emplace_back(SECOND + second.photos[i].offset, second.photo_bytes(i));
    return out;
  }
};

TEST(DeepScanLive, TilesComeWhileThePassRunsAndStopKeepsThemForTheRecovery) {
  const TwoShoots card;
  const auto photos = card.photos();
  const std::size_t first = card.first.photos.size(), all = photos.size();
  st::TempDir out;
  AppWindow w;
  w.choose_image(card.path.string());
  w.confirm_types();
  const auto running = [&] { return w.scan_text() == q(core::DEEP_MODE_TEXT) && w.page()->stop_btn->isEnabled(); };

  // The first photos' tiles and count, while the pass is still on its way to the second.
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.page()->tile_count() >= static_cast<int>(first); }));
  EXPECT_EQ(w.page()->tile_count(), static_cast<int>(first)) << "the second photos came with the first";
  EXPECT_TRUE(running());
  const QString first_count = QString::number(first) + q(" files found · ");
  EXPECT_TRUE(AppWindow::wait_until([&] { return w.page()->found_lbl->text().startsWith(first_count); }))
      << w.page()->found_lbl->text().toStdString();

  // Then the second photos', the pass reading on.
  ASSERT_TRUE(AppWindow::wait_until([&] { return w.page()->tile_count() >= static_cast<int>(all); }));
  EXPECT_EQ(w.page()->tile_count(), static_cast<int>(all));
  EXPECT_TRUE(running());

  // Stop: every tile stays, and the count says so.
  QTest::mouseClick(w.page()->stop_btn, Qt::LeftButton);
  ASSERT_TRUE(w.wait_for_end(std::chrono::seconds(30)));
  ResultsPage* page = w.page();
  EXPECT_EQ(page->scan_lbl->text(), q("Stopped"));
  EXPECT_EQ(page->found_lbl->text(), QString::number(all) + q(" files found — tick what you want, then Recover"));
  TileModel* model = page->model();
  ASSERT_EQ(model->tile_count(), all);
  for (std::size_t i = 0; i < all; ++i) {
    EXPECT_EQ(model->tile(i).rec.offset, photos[i].first) << "tile " << i;
    EXPECT_EQ(model->tile(i).rec.size, photos[i].second.size()) << "tile " << i;
  }

  // Ticked as the page shows them (untick all, tick all again), then recovered byte for byte.
  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  EXPECT_EQ(page->ticked_records().size(), 0u);
  QTest::mouseClick(page->selall_var, Qt::LeftButton);
  ASSERT_EQ(page->ticked_records().size(), all);
  w.folder_answer = QString::fromStdString(out.path().string());
  ASSERT_TRUE(w.recover_and_wait());
  EXPECT_EQ(w.infos.back().text,
            q("Saved ") + counted(all, "file", "files") + q(" to:\n") + QString::fromStdString(out.path().string()));
  std::multiset<Bytes> want, got;
  for (const auto& p : photos) want.insert(p.second);
  for (const auto& e : fs::recursive_directory_iterator(out.path()))
    if (e.is_regular_file()) got.insert(st::read_file(e.path()));
  EXPECT_TRUE(want == got) << "every kept photo comes back whole";
}

}  // namespace
}  // namespace sorvel::app
