// Pictures on demand: only the tiles in view and a margin are read, by three workers,
// from the bytes each picture needs; what scrolls away before a worker takes it is never
// read; the cache keeps a bounded number and lets the least recently shown go.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <condition_variable>
#include <mutex>
#include <set>

#include "app/results/thumb_cache.hpp"
#include "app/results/thumb_loader.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "results_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::app {
namespace {

using test::file;
using test::ResultsWindow;

// Real camera JPEGs laid one after another, read through a gate the test opens.
class GatedMedium {
 public:
  // The JPEG of tile i starts at i * STRIDE, so offset / STRIDE names the tile a read belongs to.
  // The fixture has to fit into one stride, or the last copy would run past the end of bytes_.
  static constexpr std::uint64_t STRIDE = 128 * 1024;

  explicit GatedMedium(std::size_t files) {
    const Bytes jpeg = sorvel::test::read_file(sorvel::test::fixture("thumbs/camera_exif_thumb.jpg"));
    size_ = jpeg.size();
    bytes_.resize(files * STRIDE);
    for (std::size_t i = 0; i < files; ++i) std::copy(jpeg.begin(), jpeg.end(), bytes_.begin() + i * STRIDE);
  }
  [[nodiscard]] std::uint64_t file_size() const { return size_; }

  // The returned function holds a pointer to this object, so the medium must outlive the workers
  // that call it. The test below declares it before the window, which therefore goes first.
  MediumRead reader() {
    return [this](std::uint64_t offset, std::uint64_t length) {
      std::unique_lock lock(mutex_);
      // Noted before the wait, so started() also names the reads still held at the gate.
      started_.insert(offset / STRIDE);
      // Waiting gives up the mutex, so other workers can come in and be noted while the gate is
      // shut.
      opened_.wait(lock, [this] { return open_; });
      // Adds up the lengths asked for, not those returned, over however many reads one picture
      // takes.
      read_bytes_[offset / STRIDE] += length;
      if (offset >= bytes_.size()) return std::vector<std::uint8_t>{};
      // A read that crosses the end of the medium comes back short; the check before it keeps the
      // start iterator in range.
      const auto end = std::min<std::uint64_t>(bytes_.size(), offset + length);
      return std::vector<std::uint8_t>(bytes_.begin() + static_cast<long>(offset),
                                       bytes_.begin() + static_cast<long>(end));
    };
  }
  void open() {
    {
      // The flag changes under the mutex, so a worker between its check and its sleep cannot miss
      // the wake-up. The gate never shuts again.
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Hands out a copy made under the lock, because workers may still insert while the caller walks
  // the set.
  std::set<std::uint64_t> started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  std::map<std::uint64_t, std::uint64_t> read_bytes() {
    const std::lock_guard lock(mutex_);
    return read_bytes_;
  }

 private:
  Bytes bytes_;
  std::uint64_t size_ = 0;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::set<std::uint64_t> started_;
  std::map<std::uint64_t, std::uint64_t> read_bytes_;
};

// The row range is half open: {0, 5} gives the tiles of rows 0 to 4.
std::set<std::uint32_t> tiles_in(ResultsPage* p, std::pair<int, int> rows) {
  std::set<std::uint32_t> out;
  for (int r = rows.first; r < rows.second; ++r) out.insert(p->model()->tile_of_row(r));
  return out;
}

// The waiting list is read first: a tile that a worker takes between the two calls then shows up
// in both and the set merges it. Read the other way round, it could be missed.
std::set<std::uint32_t> asked(ThumbLoader* l) {
  std::set<std::uint32_t> out;
  for (auto t : l->waiting()) out.insert(t);
  for (auto t : l->in_flight()) out.insert(t);
  return out;
}

// Tile i points at slot i of the medium, and tiles 9, 19, 29 and so on are typed txt although
// their names end in .JPG, so the ext field alone decides which tiles should get a picture.
void post_photos(ResultsWindow& w, const GatedMedium& m, int n) {
  for (int i = 0; i < n; ++i) {
    w.post(file("IMG_" + std::to_string(i) + ".JPG", i % 10 == 9 ? "txt" : "jpg", TileStatus::live, m.file_size(),
                "2021-01-01 00:00", static_cast<std::uint64_t>(i) * GatedMedium::STRIDE));
  }
  w.drain();
}

TEST(Thumbnails, OnlyTilesInViewAreAskedForAndScrolledAwayOnesAreDropped) {
  constexpr int kTiles = 600;
  GatedMedium medium(kTiles);
  ResultsWindow w;
  post_photos(w, medium, kTiles);
  w.page->start_previews(medium.reader());
  QApplication::processEvents();

  ThumbLoader* loader = w.page->loader();
  ASSERT_NE(loader, nullptr);
  const auto near = w.page->canvas->rows_in_view(ResultsPage::PREVIEW_MARGIN_ROWS);
  std::set<std::uint32_t> expected;
  for (auto t : tiles_in(w.page, near)) {
    if (w.page->model()->tile(t).rec.ext == "jpg") expected.insert(t);
  }
  ASSERT_FALSE(expected.empty());
  // A bound well under the 600 tiles posted shows that the margin does not take in the whole grid.
  EXPECT_LT(expected.size(), 150u);
  // With the gate shut the workers stay in their first read, so this state holds still while the
  // lists are compared.
  EXPECT_TRUE(QTest::qWaitFor([&] { return loader->in_flight().size() == ThumbLoader::WORKERS; }, 5000));
  EXPECT_EQ(asked(loader), expected) << "the tiles in view and the margin, no others, no txt";
  // The first tiles of the screen are taken first.
  EXPECT_EQ(loader->in_flight(), (std::vector<std::uint32_t>{0, 1, 2}));

  // Scrolled to the end before the workers got further: the waiting top tiles are dropped.
  QScrollBar* v = w.page->canvas->verticalScrollBar();
  // The three held reads cannot be called back; only the waiting list can change here.
  v->setValue(v->maximum());
  QApplication::processEvents();
  const auto bottom = tiles_in(w.page, w.page->canvas->rows_in_view(ResultsPage::PREVIEW_MARGIN_ROWS));
  for (const auto t : loader->waiting()) EXPECT_TRUE(bottom.count(t)) << "tile " << t << " still waits";

  // The gate opens only after the wish list was replaced. Opened earlier, the workers could go on
  // to other top tiles and the check on started() would fail.
  medium.open();
  const auto on_screen = tiles_in(w.page, w.page->canvas->rows_in_view());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Finished pictures arrive through the app's queue, so it is emptied on each try before
        // the cache is looked at.
        w.app->_poll_queue();
        for (const auto t : on_screen) {
          if (w.page->model()->tile(t).rec.ext == "jpg" && !w.page->cache().contains(t)) return false;
        }
        return true;
      },
      10000));
  // Of the top of the grid only what the three workers had begun was read.
  for (const auto t : medium.started()) {
    EXPECT_TRUE(bottom.count(static_cast<std::uint32_t>(t)) || t < 3) << "tile " << t << " was read";
  }
  // A camera JPEG's tile reads its EXIF head only, and shows the photo's date.
  for (const auto& [t, n] : medium.read_bytes()) EXPECT_LE(n, EXIF_HEAD_BYTES) << "tile " << t;
  // The set is ordered, so this is the lowest tile on screen. It was posted with a 2021 date, so
  // the 2019 one can only come from the picture's own bytes. The check needs a jpg tile here, not
  // one whose index ends in 9.
  const Tile& shown = w.page->model()->tile(*on_screen.begin());
  EXPECT_EQ(shown.date, "2019-08-17 14:03");
  EXPECT_EQ(shown.picture, PictureState::made);
  // A text file is never read and keeps its directory date.
  for (const auto t : on_screen) {
    if (w.page->model()->tile(t).rec.ext == "txt") {
      EXPECT_EQ(medium.started().count(t), 0u);
      EXPECT_EQ(w.page->model()->tile(t).date, "2021-01-01 00:00");
    }
  }
}

// A picture that failed is marked `none`, unlike an evicted one, which goes back to `not_made` and
// may be asked for again.
TEST(Thumbnails, APictureThatCannotBeMadeIsNotAskedForAgain) {
  ResultsWindow w;
  std::atomic<int> reads{0};
  w.post(file("broken.jpg", "jpg", TileStatus::live, 5000, "2020-02-02 02:02"));
  w.drain();
  w.page->start_previews([&](std::uint64_t, std::uint64_t n) {
    ++reads;
    // The read returns the full length asked for, so the failure comes from the content and not
    // from a short read.
    return std::vector<std::uint8_t>(n, 0x5a);  // no JPEG at all
  });
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        w.drain();
        return w.page->model()->tile(0).picture == PictureState::none;
      },
      5000));
  // How many reads a failing picture takes is left open; only a rise after this point counts as
  // asking again.
  const int after = reads.load();
  w.page->request_previews();
  // Gives a worker time to start a read, if one had been queued by mistake.
  QTest::qWait(50);
  EXPECT_EQ(reads.load(), after);
  // Without a date from the picture, the one posted with the file stays.
  EXPECT_EQ(w.page->model()->tile(0).date, "2020-02-02 02:02");
}

TEST(ThumbCache, KeepsTheMostRecentlyUsed) {
  ThumbCache cache(3);
  QPixmap p(4, 4);
  EXPECT_TRUE(cache.put(1, p).empty());
  EXPECT_TRUE(cache.put(2, p).empty());
  EXPECT_TRUE(cache.put(3, p).empty());
  ASSERT_NE(cache.use(1), nullptr);  // 2 is now the oldest
  // put() returns the tiles it pushed out. The order from oldest to newest was 2, 3, 1, so 2 goes
  // and 3, 1, 4 remain.
  EXPECT_EQ(cache.put(4, p), std::vector<std::uint32_t>{2});
  EXPECT_FALSE(cache.contains(2));
  // Asking for a missing tile gives null and adds nothing, as the size checked below confirms.
  EXPECT_EQ(cache.use(2), nullptr);
  EXPECT_EQ(cache.put(1, p), std::vector<std::uint32_t>{}) << "replacing keeps the count";
  EXPECT_EQ(cache.size(), 3u);
  // Putting 1 again made it the newest, leaving 3, 4, 1, so 3 is the next to go.
  EXPECT_EQ(cache.put(5, p), std::vector<std::uint32_t>{3});
}

TEST(Thumbnails, AnEvictedPictureIsMadeAgainOnReturn) {
  ResultsWindow w;
  // One picture more than the cache holds, so exactly one has to be pushed out.
  const auto n = static_cast<int>(ThumbCache::DEFAULT_CAPACITY) + 1;
  for (int i = 0; i < n; ++i) w.post(file("p" + std::to_string(i) + ".jpg", "jpg"));
  w.drain();
  QImage small(8, 8, QImage::Format_RGB888);
  small.fill(Qt::red);
  for (int i = 0; i < n; ++i) w.post(PreviewMsg{0, static_cast<std::size_t>(i), small, std::nullopt});
  w.drain();
  EXPECT_EQ(w.page->cache().size(), ThumbCache::DEFAULT_CAPACITY);
  // The first tile was painted (used) when it arrived, but not since the others came.
  const bool first_kept = w.page->cache().contains(0);
  // Only a starting value: one tile is missing from the cache, and the loop below finds it
  // whichever it is.
  std::uint32_t gone = first_kept ? 1 : 0;
  for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(n); ++t) {
    if (!w.page->cache().contains(t)) gone = t;
  }
  // The eviction must reach the model too, or the tile would count as made and not be requested on
  // return.
  EXPECT_EQ(w.page->model()->tile(gone).picture, PictureState::not_made);

  // Scrolled back to it, the tile is asked for again.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  w.page->start_previews([&](std::uint64_t, std::uint64_t) {
    std::unique_lock lock(m);
    // Held here, the read cannot finish, so the tile stays among those asked for until it is
    // checked.
    cv.wait(lock, [&] { return go; });
    return std::vector<std::uint8_t>{};
  });
  // row_of() is empty for a hidden tile; no filter is set here, so it can be dereferenced.
  w.page->canvas->scrollTo(w.page->model()->index(*w.page->model()->row_of(gone)));
  QApplication::processEvents();
  EXPECT_EQ(asked(w.page->loader()).count(gone), 1u);
  {
    const std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
}

TEST(ThumbLoader, NewestWishListReplacesTheWaitingOne) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::uint32_t> done;
  {
    // The mutex, the condition and the list are declared outside this scope and so outlive the
    // loader's worker. One worker makes the order of `done` predictable.
    ThumbLoader loader(
        [&](std::uint64_t, std::uint64_t) {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return go; });
          return std::vector<std::uint8_t>{};
        },
        [&](std::uint32_t tile, Preview) {
          const std::lock_guard lock(m);
          done.push_back(tile);
        },
        1);
    loader.want({{10, {{0, 100}}, 100, "jpg"}, {11, {{0, 100}}, 100, "jpg"}, {12, {{0, 100}}, 100, "jpg"}});
    // Tile 10 must be in a worker's hands before the list is replaced; otherwise it would still be
    // waiting beside 20 and 21.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.in_flight() == std::vector<std::uint32_t>{10}; }, 5000));
    loader.want({{10, {{0, 100}}, 100, "jpg"}, {20, {{0, 100}}, 100, "jpg"}, {21, {{0, 100}}, 100, "jpg"}});
    EXPECT_EQ(loader.waiting(), (std::vector<std::uint32_t>{20, 21})) << "10 is being made, 11 and 12 are dropped";
    {
      const std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const std::lock_guard lock(m);
          return done.size() == 3;
        },
        5000));
    EXPECT_TRUE(loader.idle());
  }
  EXPECT_EQ(done, (std::vector<std::uint32_t>{10, 20, 21}));
}

TEST(ThumbLoader, LeavingThePageNeverWaitsForASlowRead) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> reading{false};
  {
    ResultsWindow w;
    w.post(file("slow.jpg", "jpg", TileStatus::live, 5000));
    w.drain();
    w.page->start_previews([&](std::uint64_t, std::uint64_t) {
      reading = true;
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return go; });
      return std::vector<std::uint8_t>{};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading.load(); }, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    w.app->select_mode(Mode::sd);
    // The page is deleted through a posted event, which is delivered by hand so that the deletion
    // falls inside the measured time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The read is still blocked at this point, so a page that waited for its worker would hang
    // here rather than finish late.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(w.app->results_page(), nullptr);
    {
      const std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    // The App lets the loader go once the read is over; its late picture finds no page.
    w.drain();
  }
}

}  // namespace
}  // namespace sorvel::app

namespace sorvel::app {
namespace {

TEST(ThumbLoader, APagePutAsideMayOutliveItsWindow) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<bool> reading{false};
  // Held by pointer so that the window and the rest of the fixture can be destroyed at chosen
  // moments.
  auto w = std::make_unique<test::ResultsWindow>();
  w->post(test::file("slow.jpg", "jpg", TileStatus::live, 5000));
  w->drain();
  w->page->start_previews([&](std::uint64_t, std::uint64_t) {
    reading = true;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return go; });
    return std::vector<std::uint8_t>{};
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading.load(); }, 5000));
  // A QPointer turns null when its object is deleted, which tells a page still alive from one
  // already gone.
  QPointer<ResultsPage> aside = w->page;
  w->app->select_mode(Mode::sd);  // the page waits for its deferred deletion, without a parent
  // The window goes while the page still awaits deletion and its read is still blocked.
  w->window.reset();
  ASSERT_FALSE(aside.isNull());
  {
    const std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(aside.isNull());
  w.reset();
}

}  // namespace
}  // namespace sorvel::app
