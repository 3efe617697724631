// results_showcase: the desktop application's window with a results page filled as a
// finished quick scan of a camera card leaves it: a few hundred tiles, real thumbnails
// made by the page's preview workers from the committed picture fixtures, placeholders
// for videos and documents, some deleted files. scripts/screenshot --results shows it.
//
// Usage: results_showcase FIXTURE_DIR [TILES]

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <mutex>
#include <string>
#include <vector>

#include "app/results/results_page.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/app.hpp"
#include "app/thumbs/preview.hpp"

namespace {

using namespace sorvel::app;
using sorvel::Recovered;

struct Picture {
  std::string ext;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  load_decoders();
  if (argc < 2) return 2;
  const QDir fixtures(QString::fromLocal8Bit(argv[1]));
  const int tiles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;

  // The medium: every picture fixture, one after another.
  std::vector<std::uint8_t> medium;
  std::vector<Picture> pictures;
  for (const char* folder : {"thumbs", "corpus"}) {
    const QDir dir(fixtures.filePath(folder));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      const std::string ext = QFileInfo(name).suffix().toLower().toStdString();
      if (!is_image_ext(ext)) continue;
      QFile f(dir.filePath(name));
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = f.readAll();
      pictures.push_back({ext, medium.size(), static_cast<std::uint64_t>(bytes.size())});
      medium.insert(medium.end(), bytes.begin(), bytes.end());
    }
  }
  if (pictures.empty()) return 3;
  std::mutex lock;
  const MediumRead read = [&](std::uint64_t offset, std::uint64_t length) {
    const std::lock_guard hold(lock);
    if (offset >= medium.size()) return std::vector<std::uint8_t>{};
    const auto end = std::min<std::uint64_t>(medium.size(), offset + length);
    return std::vector<std::uint8_t>(medium.begin() + static_cast<long>(offset),
                                     medium.begin() + static_cast<long>(end));
  };

  AppHooks hooks;
  hooks.is_admin = [] { return true; };
  auto window = build_main_window(std::move(hooks));
  App* app = app_of(window.get());
  ResultsPage* page = app->_build_results_page(1, "SD / USB (sdb1)");
  page->start_previews(read);

  // Mostly photos, as on a camera card, with a video, a document or a sound now and then.
  const std::vector<std::pair<const char*, std::uint64_t>> others = {
      {"mp4", 48u << 20}, {"mov", 31u << 20}, {"pdf", 220u << 10}, {"mp3", 4u << 20}, {"zip", 9u << 20}, {"txt", 2048}};
  std::vector<Recovered> results;
  for (int i = 0; i < tiles; ++i) {
    FileMsg m;
    m.session = 1;
    const bool other = i % 9 == 4 || i % 23 == 11;
    if (other) {
      const auto& [ext, size] = others[static_cast<std::size_t>(i) % others.size()];
      m.rec = Recovered{"VID_" + std::to_string(2000 + i) + "." + ext, "fs", ext, 0, size, {{0, size}}};
    } else {
      const Picture& p = pictures[static_cast<std::size_t>(i) % pictures.size()];
      std::string upper = p.ext;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      m.rec = Recovered{
          "IMG_" + std::to_string(1000 + i) + "." + upper, "fs", p.ext, p.offset, p.size, {{p.offset, p.size}}};
    }
    m.status = i % 5 == 2 ? TileStatus::deleted : TileStatus::live;
    m.date =
        "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 1" + std::to_string(i % 10) + ":30";
    m.folder = "/DCIM/" + std::to_string(100 + i / 100) + "CANON";
    results.push_back(m.rec);
    app->queue()->post(std::move(m));
  }
  app->queue()->post(ProgressMsg{1, 7ull << 30, 7ull << 30, static_cast<std::uint64_t>(tiles)});
  // A worn card with a few unreadable sectors, as many a card brought for recovery is.
  app->queue()->post(ScanDoneMsg{1, results, false, sorvel::FsKind::exfat, false, 24});

  // As maximised on the virtual screen, which has no window manager to do it.
  window->setGeometry(QApplication::primaryScreen()->availableGeometry());
  window->show();
  // Once the tiles are in, the second photo selected: the preview pane shows it.
  QTimer::singleShot(600, page, [page] {
    page->canvas->setFocus();
    page->canvas->setCurrentIndex(page->model()->index(1));
  });
  return QApplication::exec();
}
