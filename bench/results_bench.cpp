// results_bench: the results page at 2,000, 8,000 and 100,000 tiles on Qt's offscreen
// platform, side by side with a naive grid of one widget tree per tile (a frame, labels
// and a check box each), built only here. "file" messages arrive from another thread at
// 10,000 a second, as a quick scan of a large card delivers them; pictures come from an
// in-memory medium of real camera JPEGs (EXIF thumbnails) through the page's own preview
// workers. Each configuration runs in a child process of its own, so its resident memory
// is its own.
//
// Usage: results_bench [--tiles N] [--naive N,M] [--rate PER_SECOND]
//        results_bench --case page|naive N RATE   (one configuration; used by the parent)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/results/category_tree.hpp"
#include "app/results/results_page.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/app.hpp"
#include "app/shell/theme.hpp"
#include "app/thumbs/preview.hpp"
#include "bench/photos.hpp"
#include "engine/catalogue.hpp"
#include "platform/devices.hpp"

namespace {

using sorvel::Recovered;
using sorvel::bench::Bytes;
using namespace sorvel::app;
using Clock = std::chrono::steady_clock;

// The medium stays 24 MiB whatever the tile count, because message() hands the same 24 photos out
// again by index modulo kPhotos.
constexpr int kPhotos = 24;
constexpr std::uint64_t kStride = 1 << 20;  // one photo per MiB of the medium
constexpr SessionId kSession = 1;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Counts only the thread that calls it. Called from the UI thread, it leaves out the producer
// thread and any other worker.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The key carries its colon and must start the line. "VmRSS:   204800 kB" with key "VmRSS:" leaves
// "   204800 kB", of which stod reads 204800, giving 200 MiB. A key that is not found gives 0.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  }
  return 0;
}

// Takes a copy because it sorts, so the caller's order stays as it was. An even count gives the
// upper of the two middle values: for 12 samples that is v[6], the seventh smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// The medium: kPhotos camera JPEGs of 1600 x 1200 with EXIF thumbnails, one per MiB.
struct Medium {
  Bytes bytes;
  // Bytes stored for each photo. Filled in the constructor and not changed afterwards, so
  // message() reads it from the producer thread without the lock.
  std::vector<std::uint64_t> sizes;
  std::mutex lock;  // one handle, as the session's preview reader is

  Medium() {
    bytes.resize(kPhotos * kStride);
    for (int i = 0; i < kPhotos; ++i) {
      const QImage picture = sorvel::bench::camera_picture(static_cast<std::uint64_t>(i) + 1, 1600, 1200);
      const Bytes jpeg = sorvel::bench::with_exif(sorvel::bench::encode_jpeg(picture, 90), picture, true);
      // A JPEG longer than the stride is cut, so it cannot run into the next photo. A shorter one
      // leaves zeros up to the next MiB.
      const std::size_t n = std::min<std::size_t>(jpeg.size(), kStride);
      std::copy_n(jpeg.begin(), n, bytes.begin() + static_cast<long>(i * kStride));
      sizes.push_back(n);
    }
  }
  // The returned function keeps a pointer to this Medium, so the Medium must outlive whatever
  // reads through it. run_case declares it before the window for that reason: locals are destroyed
  // in reverse order.
  MediumRead reader() {
    return [this](std::uint64_t offset, std::uint64_t length) {
      const std::lock_guard hold(lock);
      // A read that starts past the end gives no bytes, and one that crosses the end is shortened:
      // 2 MiB asked for at offset 23 MiB returns 1 MiB.
      if (offset >= bytes.size()) return Bytes{};
      const auto end = std::min<std::uint64_t>(bytes.size(), offset + length);
      return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(end));
    };
  }
};

// Everything about a tile follows from its index, so the page and the naive grid get the same
// data. For i = 1207, the photo is 1207 % 24 = 7 at offset 7 MiB, the name is IMG_001207.JPG, the
// folder /DCIM/101CANON, and 1207 % 7 = 3 makes it deleted. One tile in seven is deleted.
FileMsg message(std::size_t i, const Medium& medium) {
  FileMsg m;
  m.session = kSession;
  const std::size_t photo = i % kPhotos;
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%06zu.JPG", i);
  m.rec = Recovered{name, "fs", "jpg", photo * kStride, medium.sizes[photo], {{photo * kStride, medium.sizes[photo]}}};
  m.status = i % 7 == 3 ? TileStatus::deleted : TileStatus::live;
  m.date = "2023-07-14 10:22";
  m.folder = "/DCIM/" + std::to_string(100 + i / 1000) + "CANON";
  return m;
}

// The naive grid: one frame with a picture label, a check box, a name label, a badge and
// a date label per tile, placed in a grid layout inside a scroll area, each tile placed,
// counted and labelled as it arrives.
class NaiveGrid : public QScrollArea {
 public:
  NaiveGrid(ResultsPage* page) : page_(page) {
    inner_ = new QWidget;
    paint_plain(inner_, qcolor(P.canvas));
    grid_ = new QGridLayout(inner_);
    grid_->setSpacing(12);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The scroll area takes ownership of inner_ here. Being resizable, it lets the inner widget
    // grow with the grid as rows are added.
    setWidget(inner_);
    setWidgetResizable(true);
  }

  // Builds the widgets of one tile and stores the item before place() and update_sel() run, since
  // both work on what is in items_. The caller sets m.thumb beforehand; without it the tile shows
  // its extension as text.
  void add(FileMsg& m) {
    Item it;
    it.name = QString::fromStdString(m.rec.path);
    it.status = m.status;
    it.size = m.rec.size;
    it.frame = new PlainFrame(inner_, qcolor(P.panel), qcolor(P.border));
    auto* box = new QVBoxLayout(it.frame);
    box->setContentsMargins(7, 7, 7, 7);
    auto* pic = new QLabel(it.frame);
    if (m.thumb) {
      pic->setPixmap(QPixmap::fromImage(*m.thumb));
    } else {
      pic->setText("." + QString::fromStdString(m.rec.ext));
      pic->setFixedSize(150, 110);
    }
    pic->setAlignment(Qt::AlignCenter);
    box->addWidget(pic);
    auto* caption = new QHBoxLayout;
    it.check = new QCheckBox(it.frame);
    // Ticked before the signal is connected, so the first tick does not run update_sel() while the
    // tile is not yet in items_.
    it.check->setChecked(true);
    // Captures only the grid, not the item: items_ may move its elements when it grows, which
    // would leave a reference to one dangling.
    QObject::connect(it.check, &QCheckBox::toggled, [this] { update_sel(); });
    caption->addWidget(it.check);
    auto* name = new QLabel(it.name.left(16), it.frame);
    name->setFont(ui_font(8));
    caption->addWidget(name, 1);
    if (m.status == TileStatus::deleted) {
      auto* del = new QLabel("DEL", it.frame);
      del->setFont(ui_font(7, true));
      caption->addWidget(del);
    }
    box->addLayout(caption);
    if (m.date) {
      auto* date = new QLabel(QString::fromStdString(m.date->substr(0, 10)), it.frame);
      date->setFont(ui_font(7));
      date->setAlignment(Qt::AlignHCenter);
      box->addWidget(date);
    }
    items_.push_back(it);
    ++counts_[sorvel::category_of(m.rec.ext)];
    ++counts_["ext:" + m.rec.ext];
    place(items_.back());
    // Walks every tile so far for each arrival, so n tiles cost n(n+1)/2 visits: about 32 million
    // for 8,000 tiles.
    update_sel();
    page_->tree->topLevelItem(0)->setText(0, "  All Files    " + QString::number(items_.size()));
  }

  // Every tile placed again: shown in its slot or taken out of the grid.
  void relayout(const QString& search, StatusFilter status) {
    search_ = search.trimmed().toLower();
    status_ = status;
    // Slots are dealt out afresh from the first cell, so the tiles that pass the filter close up
    // without gaps, in the order they were found.
    slot_ = 0;
    for (Item& it : items_) place(it);
    update_sel();
    // Forces the layout to be computed now, so that its cost falls inside the caller's timing and
    // not in a later event.
    inner_->layout()->activate();
  }

  [[nodiscard]] std::size_t count() const { return items_.size(); }

 private:
  struct Item {
    PlainFrame* frame = nullptr;
    QCheckBox* check = nullptr;
    QString name;
    TileStatus status = TileStatus::unknown;
    std::uint64_t size = 0;
  };

  // Both filters must let the tile through. search_ is already in lower case from relayout(), so
  // only the name is lowered here. A tile of unknown status passes only when the status filter is
  // on all files.
  bool passes(const Item& it) const {
    if (status_ == StatusFilter::deleted && it.status != TileStatus::deleted) return false;
    if (status_ == StatusFilter::live && it.status != TileStatus::live) return false;
    return search_.isEmpty() || it.name.toLower().contains(search_);
  }

  // Shown in the next free slot, or taken out of the grid.
  void place(Item& it) {
    if (!passes(it)) {
      // Removing a widget from a layout neither deletes nor hides it, so without hide() it would
      // stay painted at its old position. The frame is kept for a later filter that shows it
      // again.
      grid_->removeWidget(it.frame);
      it.frame->hide();
      return;
    }
    // Six tiles to a row: slot 13 goes to row 2, column 1. A tile already in the grid is moved to
    // its new cell. slot_ advances only for tiles that are shown.
    grid_->addWidget(it.frame, static_cast<int>(slot_ / 6), static_cast<int>(slot_ % 6),
                     Qt::AlignTop | Qt::AlignHCenter);
    it.frame->show();
    ++slot_;
  }

  // Selected and shown are counted apart: a ticked tile that the filter hides still counts as
  // selected. With 2,000 ticked tiles and a search that matches none, the labels read 2000 files
  // selected, 0 shown and 2000 found.
  void update_sel() {
    std::size_t n = 0, vis = 0;
    std::uint64_t bytes = 0;
    for (const Item& it : items_) {
      if (it.check->isChecked()) {
        ++n;
        bytes += it.size;
      }
      if (passes(it)) ++vis;
    }
    page_->sel_lbl->setText("Selected: " + QString::number(n) + " files, " +
                            QString::fromStdString(sorvel::platform::human_size(static_cast<std::int64_t>(bytes))));
    page_->cnt_lbl->setText(QString::number(vis) + " shown · " + QString::number(items_.size()) + " found");
  }

  ResultsPage* page_;
  QWidget* inner_;
  QGridLayout* grid_;
  std::vector<Item> items_;
  std::map<std::string, std::size_t> counts_;
  QString search_;
  StatusFilter status_ = StatusFilter::all;
  // The next free cell, counted row by row; equal to the number of tiles now shown.
  std::size_t slot_ = 0;
};

// Runs the event loop until `done` holds (checked every 5 ms), at most `limit_ms`.
template <class Pred>
bool pump_until(Pred done, int limit_ms) {
  // The condition is tested first, so if it already holds no event is handled. The limit is looked
  // at only between rounds, so one long handler can overrun it. A condition that is always false
  // turns this into a wait of fixed length that keeps the UI running.
  const auto t0 = Clock::now();
  while (!done()) {
    if (ms_since(t0) > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Gives up the CPU between rounds, so that waiting adds little to the thread time measured
    // around the arrival.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int run_case(const std::string& kind, std::size_t n, double rate) {
  const bool naive = kind == "naive";
  Medium medium;
  std::vector<QImage> thumbs;  // what the naive grid's messages carry: the same pictures, made ahead
  for (int i = 0; i < kPhotos; ++i) {
    const Bytes head(medium.bytes.begin() + static_cast<long>(i * kStride),
                     medium.bytes.begin() + static_cast<long>(i * kStride + medium.sizes[static_cast<std::size_t>(i)]));
    // Decoded before any timing starts, so the naive grid's figures hold the cost of its widgets
    // and pixmaps but not of reading JPEGs. A photo without a preview becomes a null image.
    thumbs.push_back(preview_from_bytes(head, "jpg").thumb.value_or(QImage()));
  }

  AppHooks hooks;
  hooks.is_admin = [] { return true; };
  auto window = build_main_window(std::move(hooks));
  App* app = app_of(window.get());
  window->resize(1600, 1000);
  window->show();
  ResultsPage* page = app->_build_results_page(kSession, "card.img");
  NaiveGrid* grid = nullptr;
  if (naive) {
    grid = new NaiveGrid(page);
    // replaceWidget() returns the old widget's layout item, which now belongs to the caller and is
    // deleted here. The canvas itself remains a child of its parent, so it has to be hidden
    // separately.
    delete page->canvas->parentWidget()->layout()->replaceWidget(page->canvas, grid);
    page->canvas->hide();
    grid->show();
  } else {
    page->start_previews(medium.reader());
  }
  QApplication::processEvents();
  // Taken with the medium and the ready-made pictures already in memory in both configurations, so
  // the figure for an empty page includes them.
  const double rss_empty = status_mib("VmRSS:");

  // Drains, timed from their first "file" message to the end of their last hook.
  std::vector<double> drains;
  bool in_drain = false;
  Clock::time_point drain_start;
  // The first message since the last drain starts the clock; on_drained stops it and stores the
  // time. Both run on the UI thread, so in_drain needs no lock.
  app->handlers().on<FileMsg>(page, [&](FileMsg& m) {
    if (!in_drain) {
      in_drain = true;
      drain_start = Clock::now();
    }
    if (naive) {
      // Recovers the photo number from the offset: 7 MiB / 1 MiB = 7, the same picture the page
      // would read from the medium.
      m.thumb = thumbs[(m.rec.offset / kStride) % kPhotos];
      grid->add(m);
    } else {
      page->_add_tile(m);
    }
  });
  app->handlers().on_drained(page, [&] {
    // A drain that brought no "file" message, such as one with other kinds only, is not recorded.
    if (!in_drain) return;
    drains.push_back(ms_since(drain_start));
    in_drain = false;
  });
  const auto tiles_now = [&] { return naive ? grid->count() : static_cast<std::size_t>(page->tile_count()); };

  // Arrival: the messages come at `rate` a second from a worker thread.
  double longest_stall = 0;
  auto last_beat = Clock::now();
  QTimer heartbeat;
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    // The timer is due every 10 ms, so whatever the gap has beyond that is time in which the UI
    // thread could not answer. A gap of 45 ms counts as a stall of 35 ms.
    longest_stall = std::max(longest_stall, ms_since(last_beat) - 10.0);
    last_beat = Clock::now();
  });
  const double cpu0 = thread_cpu_seconds();
  const auto wall0 = Clock::now();
  heartbeat.start();
  std::jthread producer([&] {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 100 == 0) {
        // Messages go out in batches of 100, each due at a fixed time from the start: at 10,000 a
        // second, message 5,000 is due at 0.5 s. A batch that runs late does not push back the
        // ones after it. The rate must be above zero.
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(static_cast<double>(i) / rate));
      }
      app->queue()->post(message(i, medium));
    }
  });
  // Stops when every tile has arrived or after ten minutes. The tiles row of the output shows how
  // many had come by the end of the run.
  pump_until([&] { return tiles_now() == n; }, 600000);
  producer.join();
  // What the arrival left to do (layouts, the first paint of the last tiles) counts too.
  pump_until([] { return false; }, 300);
  heartbeat.stop();
  const double arrival_cpu = thread_cpu_seconds() - cpu0;
  // Includes the 300 ms of settling above. At 100,000 tiles and 10,000 a second the last batch is
  // due at 9.99 s, so the wall time cannot fall below about 10.3 s.
  const double arrival_wall = ms_since(wall0) / 1000.0;

  // Filter changes: a search typed key by key, then the status filter, each repainted.
  std::vector<double> filters;
  // Each key narrows the match by file name. "IMG_" is in every name, "IMG_001" leaves tiles 1000
  // to 1999, "IMG_0012" leaves 1200 to 1299, and the empty text brings all tiles back, so both
  // hiding and showing many tiles are timed.
  const std::vector<QString> typed = {"I", "IM", "IMG", "IMG_", "IMG_0", "IMG_00", "IMG_001", "IMG_0012", ""};
  QWidget* shown = naive ? static_cast<QWidget*>(grid->viewport()) : page->canvas->viewport();
  for (const QString& t : typed) {
    const auto t0 = Clock::now();
    if (naive) {
      grid->relayout(t, StatusFilter::all);
    } else {
      page->search_var->setText(t);
    }
    // repaint() paints before it returns, so the painting is part of the sample; update() would
    // only queue it.
    shown->repaint();
    filters.push_back(ms_since(t0));
  }
  const std::pair<const char*, StatusFilter> choices[] = {
      {"Deleted only", StatusFilter::deleted}, {"Existing only", StatusFilter::live}, {"All files", StatusFilter::all}};
  for (const auto& [choice, filter] : choices) {
    const auto t0 = Clock::now();
    if (naive) {
      grid->relayout("", filter);
    } else {
      // The text has to match an entry of the page's box exactly, since a box that cannot be
      // edited ignores unknown text.
      page->status_filter_var->setCurrentText(choice);
    }
    shown->repaint();
    filters.push_back(ms_since(t0));
  }
  // Each order of the sort box and back to the found order (the page's own; the naive grid
  // has none).
  std::vector<double> sorts;
  if (!naive) {
    // Index 0 comes last so that the scrolling below starts from the found order. No index follows
    // itself, because setting the current index again would signal no change.
    for (const int choice : {1, 2, 3, 4, 0}) {
      const auto t0 = Clock::now();
      page->sort_var->setCurrentIndex(choice);
      shown->repaint();
      sorts.push_back(ms_since(t0));
    }
  }

  pump_until([] { return false; }, 300);

  // Scrolling page by page with the pictures there: first every page is visited until
  // its pictures have come, then the same pages are scrolled through again and timed.
  QScrollBar* bar = naive ? grid->verticalScrollBar() : page->canvas->verticalScrollBar();
  const int pages = 20;
  const auto pictures_in_view = [&] {
    // The naive tiles received their pictures with their messages, so there is nothing to wait
    // for.
    if (naive) return true;
    app->_poll_queue();
    const auto [first, last] = page->canvas->rows_in_view();
    // The range is half open: last is not visited. One row without a cached picture is enough to
    // keep waiting.
    for (int r = first; r < last; ++r) {
      if (!page->cache().contains(page->model()->tile_of_row(r))) return false;
    }
    return true;
  };
  bar->setValue(0);
  for (int p = 0; p <= pages; ++p) {
    // The scroll bar clamps the value, so on a short list the remaining steps stay at the bottom.
    // A page whose pictures do not come within 5 s is left behind and the run goes on.
    bar->setValue(p * bar->pageStep());
    pump_until(pictures_in_view, 5000);
  }
  std::vector<double> frames;
  bar->setValue(0);
  // Paints the top before the clock starts, so the first timed frame holds just one page step.
  shown->repaint();
  // Stops at the bottom, where a further step would move nothing and add a sample that is too
  // cheap. If nothing can be scrolled, frames stays empty and its figures are 0.
  for (int p = 1; p <= pages && bar->value() < bar->maximum(); ++p) {
    const auto t0 = Clock::now();
    bar->setValue(p * bar->pageStep());
    shown->repaint();
    frames.push_back(ms_since(t0));
  }

  // The cache filled: every page visited until it holds its most, then memory.
  if (!naive) {
    // A cache larger than the tile count can never fill, so the target is the smaller of the two.
    const std::size_t want = std::min(page->cache().capacity(), n);
    // Carries on from the last page of the warm-up, and ends at the bottom even if the cache has
    // not reached its target.
    for (int p = pages; page->cache().size() < want && bar->value() < bar->maximum(); ++p) {
      bar->setValue(p * bar->pageStep());
      pump_until(pictures_in_view, 5000);
    }
  }
  pump_until([] { return false; }, 200);

  // One key=value pair per line is what run_child() parses. The keys must match those in the rows
  // table and the goals in main().
  std::printf("arrival_cpu=%f\narrival_wall=%f\nlongest_drain=%f\ndrains=%zu\nlongest_stall=%f\n", arrival_cpu,
              arrival_wall, worst(drains), drains.size(), longest_stall);
  std::printf("filter_median=%f\nfilter_worst=%f\nscroll_mean=%f\nscroll_worst=%f\n", median(filters), worst(filters),
              mean(frames), worst(frames));
  if (!sorts.empty()) std::printf("sort_median=%f\nsort_worst=%f\n", median(sorts), worst(sorts));
  // Each naive tile holds a pixmap of its own, so its count of pictures held is the tile count.
  std::printf("rss=%f\nrss_empty=%f\npeak=%f\ncached=%zu\ntiles=%zu\n", status_mib("VmRSS:"), rss_empty,
              status_mib("VmHWM:"), naive ? n : page->cache().size(), tiles_now());
  std::fflush(stdout);
  return 0;
}

// Blocks until the child has closed its output, so configurations run one after another and do not
// compete for the CPU. The child's stderr is dropped. If it cannot be started the map is empty.
std::map<std::string, double> run_child(const char* self, const std::string& kind, std::size_t n, double rate) {
  const std::string cmd = std::string("'") + self + "' --case " + kind + " " + std::to_string(n) + " " +
                          std::to_string(rate) + " 2>/dev/null";
  std::map<std::string, double> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char* eq = std::strchr(line, '=');
    // Splits at the first equals sign: "rss=212.500000" becomes out["rss"] = 212.5. Lines without
    // one are skipped.
    if (eq != nullptr) out[std::string(line, static_cast<std::size_t>(eq - line))] = std::atof(eq + 1);
  }
  pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--case") == 0) {
    // Both variables must be set before QApplication is constructed, as it picks its platform
    // plugin then. The temporary directory is declared before the application, so it is removed
    // only after the application is gone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QApplication qapp(argc, argv);
    load_decoders();
    return run_case(argv[2], static_cast<std::size_t>(std::atoll(argv[3])), std::atof(argv[4]));
  }
  std::size_t big = 100000;
  std::vector<std::size_t> small = {2000, 8000};
  double rate = 10000;
  // Arguments are read as pairs of option and value. An option at the end without its value is
  // ignored, as is a pair with an unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tiles") == 0) big = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--naive") == 0) {
      small.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) small.push_back(std::stoul(item));
    }
  }
  std::printf("results_bench: \"file\" messages at %.0f a second, offscreen window 1600x1000, release build\n", rate);
  std::printf("load average before: %s\n\n", sorvel::bench::load_average().c_str());

  struct Column {
    std::string label;
    std::map<std::string, double> r;
  };
  // The order is relied on below: the page at each small count, the page at the big count, then
  // the naive grid at each small count. By default that is page 2000, page 8000, page 100000,
  // naive 2000, naive 8000.
  std::vector<Column> cols;
  for (const std::size_t n : small) cols.push_back({"page " + std::to_string(n), run_child(argv[0], "page", n, rate)});
  cols.push_back({"page " + std::to_string(big), run_child(argv[0], "page", big, rate)});
  for (const std::size_t n : small)
    cols.push_back({"naive " + std::to_string(n), run_child(argv[0], "naive", n, rate)});

  const std::vector<std::pair<const char*, const char*>> rows = {
      {"tiles", "tiles"},
      {"arrival: UI thread CPU (s)", "arrival_cpu"},
      {"arrival: wall time (s)", "arrival_wall"},
      {"arrival: longest drain (ms)", "longest_drain"},
      {"arrival: longest UI stall (ms)", "longest_stall"},
      {"filter change + repaint, median (ms)", "filter_median"},
      {"filter change + repaint, worst (ms)", "filter_worst"},
      {"sort change + repaint, median (ms)", "sort_median"},
      {"sort change + repaint, worst (ms)", "sort_worst"},
      {"scroll one page, mean frame (ms)", "scroll_mean"},
      {"scroll one page, worst frame (ms)", "scroll_worst"},
      {"pictures held", "cached"},
      {"resident memory, empty page (MiB)", "rss_empty"},
      {"resident memory at the end (MiB)", "rss"},
      {"peak resident memory (MiB)", "peak"},
  };
  std::printf("%-38s", "");
  for (const auto& c : cols) std::printf("%13s", c.label.c_str());
  std::printf("\n");
  for (const auto& [label, key] : rows) {
    std::printf("%-38s", label);
    for (const auto& c : cols) {
      const auto it = c.r.find(key);
      // A key the child did not print shows as a dash, as the sort rows do for the naive grid.
      if (it == c.r.end()) {
        std::printf("%13s", "-");
      } else {
        std::printf("%13.1f", it->second);
      }
    }
    std::printf("\n");
  }

  std::printf("\nnaive / page, same number of tiles:\n");
  for (const std::size_t n : small) {
    const auto& p = cols[static_cast<std::size_t>(std::find(small.begin(), small.end(), n) - small.begin())].r;
    // Skips the small page columns and the one big column: for 8,000 tiles the position is 1, so
    // the page is column 1 and the naive grid column 2 + 1 + 1 = 4.
    const auto& q =
        cols[small.size() + 1 + static_cast<std::size_t>(std::find(small.begin(), small.end(), n) - small.begin())].r;
    // Naive divided by page, so a value above 1 means the page is cheaper: 6 s against 1.5 s
    // prints 4.0x. It is 0 when the page's figure is missing or zero.
    const auto ratio = [&](const char* key) {
      const double a = q.count(key) ? q.at(key) : 0, b = p.count(key) ? p.at(key) : 0;
      return b > 0 ? a / b : 0.0;
    };
    std::printf(
        "  %6zu tiles: arrival CPU %.1fx, longest drain %.1fx, filter %.1fx, scroll frame %.1fx, memory %.1fx\n", n,
        ratio("arrival_cpu"), ratio("longest_drain"), ratio("filter_median"), ratio("scroll_mean"), ratio("rss"));
  }
  const auto& b = cols[small.size()].r;
  const auto at = [&](const char* key) { return b.count(key) ? b.at(key) : -1.0; };
  std::printf("\ngoals at %zu tiles (page):\n", big);
  std::printf("  UI thread time for the arrival under 2 s:  %.2f s   %s\n", at("arrival_cpu"),
              at("arrival_cpu") < 2 ? "met" : "NOT met");
  std::printf("  no drain longer than 50 ms:                %.1f ms  %s\n", at("longest_drain"),
              at("longest_drain") < 50 ? "met" : "NOT met");
  // The goals for filter, sort and scrolling are held against the worst sample, while the ratios
  // above use the median filter time and the mean frame.
  std::printf("  filter change and repaint under 30 ms:     %.1f ms  %s\n", at("filter_worst"),
              at("filter_worst") < 30 ? "met" : "NOT met");
  std::printf("  sort change and repaint under 100 ms:      %.1f ms  %s\n", at("sort_worst"),
              at("sort_worst") < 100 ? "met" : "NOT met");
  std::printf("  scrolling under 16 ms a frame:             %.1f ms  %s\n", at("scroll_worst"),
              at("scroll_worst") < 16 ? "met" : "NOT met");
  std::printf("  resident memory under 500 MiB, cache full: %.0f MiB  %s\n", at("rss"),
              at("rss") < 500 ? "met" : "NOT met");
  std::printf("\nload average after: %s\n", sorvel::bench::load_average().c_str());
  return 0;
}
