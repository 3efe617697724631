// session_bench: what the application's scan session and recovery cost over the engines
// and against peer tools, side by side in one run. It builds a FAT32 card (mkfs.fat, filled
// by mcopy from a staging tree) of small files in folders, then times on it:
//   - the quick scan alone, the session core over it, and the session as the window runs
//     it (every file posted to the UI message queue, drained every 100 ms by another
//     thread), and `sorvel-cli scan` against `sorvel-cli list`;
//   - the recovery of every live file (plain names, folders kept) against The Sleuth
//     Kit's `tsk_recover -a` and mtools' `mcopy -s` extracting the same files.
// Each figure is the best of --runs; the load average is printed with them.
//
// Usage: session_bench [--files N] [--runs N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include <unistd.h>

#include "app/shell/ui_queue.hpp"
#include "bench/machine.hpp"
#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

using sorvel::bench::load_average;

double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// A card of `files` files of 1 to 8 KiB in folders of 100, made by the real tools.
fs::path make_card(const fs::path& dir, int files) {
  const fs::path stage = dir / "stage";
  for (int k = 0; k < files; ++k) {
    const fs::path folder = stage / "DCIM" / (std::to_string(100 + k / 100) + "CAMERA");
    fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", k);
    std::ofstream(folder / name) << std::string(1024 * (1 + k % 8), static_cast<char>('a' + k % 26));
  }
  const fs::path img = dir / "card.img";
  const std::uint64_t kib = 64 * 1024 + static_cast<std::uint64_t>(files) * 6;
  if (sh("mkfs.fat -C -F 32 " + img.string() + " " + std::to_string(kib) + " >/dev/null") != 0 ||
      sh("MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img.string() + " " + (stage / "DCIM").string() + " ::/") != 0) {
    std::fprintf(stderr, "session_bench: mkfs.fat and mcopy (dosfstools, mtools) are needed\n");
    std::exit(1);
  }
  fs::remove_all(stage);
  return img;
}

void row(const char* what, double seconds, double base) {
  std::printf("  %-46s %9.3f s   %6.2fx\n", what, seconds, seconds / base);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 20000, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path dir = fs::temp_directory_path() / ("session_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path img = make_card(dir, files);
  const std::string image = img.string();
  std::printf("session_bench: FAT32 card of %d files in %d folders (%s), best of %d; load average %s\n", files,
              (files + 99) / 100, image.c_str(), runs, load_average().c_str());

  std::size_t n_engine = 0, n_core = 0, n_window = 0;
  const double engine = best_of(runs, [&] {
    sorvel::QuickScanOptions o;
    std::size_t n = 0;
    o.on_file = [&](const sorvel::FoundFile&) { ++n; };
    n_engine = sorvel::quick_scan(image, o).files.size();
  });
  const double core = best_of(runs, [&] {
    sorvel::core::ScanEvents ev;
    std::vector<sorvel::core::FoundRecord> found;
    ev.file = [&](const sorvel::core::FoundRecord& f) { found.push_back(f); };
    n_core = sorvel::core::run_scan({image, std::nullopt, false}, ev).results.size();
  });
  const double window = best_of(runs, [&] {
    auto queue = std::make_shared<sorvel::app::UiQueue>();
    std::atomic<bool> done{false};
    std::size_t taken = 0;
    // The UI thread's part: every pending message, every 100 ms.
    std::thread ui([&] {
      for (;;) {
        const bool last = done.load();
        for (const auto& m : queue->take_all()) taken += std::holds_alternative<sorvel::app::FileMsg>(m) ? 1 : 0;
        if (last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    sorvel::core::ScanEvents ev;
    ev.file = [&](const sorvel::core::FoundRecord& f) {
      sorvel::app::FileMsg m;
      m.rec = f.rec;
      m.status = f.status;
      m.date = f.date;
      m.folder = f.folder;
      queue->post(std::move(m));
    };
    ev.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t f) {
      queue->post(sorvel::app::ProgressMsg{1, d, t, f});
    };
    auto out = sorvel::core::run_scan({image, std::nullopt, false}, ev);
    queue->post(sorvel::app::ScanDoneMsg{1, std::move(out.results), out.cancelled, out.fs, out.deep, 0});
    done = true;
    ui.join();
    n_window = taken;
  });
  const std::string cli = SORVEL_CLI;
  const double list = best_of(runs, [&] { sh(cli + " list " + image + " >/dev/null"); });
  const double scan = best_of(runs, [&] { sh(cli + " scan " + image + " >/dev/null"); });
  std::printf(
      "\nscan (%zu files; %zu, %zu and %zu reported; the window's figure holds the last drain's wait of up to 100 "
      "ms):\n",
      n_engine, n_engine, n_core, n_window);
  row("quick_scan alone", engine, engine);
  row("session core (core::run_scan)", core, engine);
  row("session as the window runs it (UI queue)", window, engine);
  row("sorvel-cli list > /dev/null", list, engine);
  row("sorvel-cli scan > /dev/null", scan, engine);
  std::printf("  sorvel-cli scan / list: %.2fx\n", scan / list);

  std::vector<sorvel::core::RecoveryItem> items;
  {
    sorvel::core::ScanEvents ev;
    ev.file = [&](const sorvel::core::FoundRecord& f) {
      if (f.status == sorvel::core::TileStatus::live) items.push_back({f.rec, f.folder, f.date});
    };
    (void)sorvel::core::run_scan({image, std::nullopt, false}, ev);
  }
  std::size_t saved = 0;
  const double ours = best_of(runs, [&] {
    fs::remove_all(dir / "out");
    sorvel::core::RecoveryRequest req{image, (dir / "out").string(), items};
    req.keep_folders = true;
    saved = sorvel::core::run_recovery(req).moved;
  });
  const double tsk = best_of(runs, [&] {
    fs::remove_all(dir / "tsk");
    fs::create_directories(dir / "tsk");
    sh("tsk_recover -a " + image + " " + (dir / "tsk").string() + " >/dev/null 2>&1");
  });
  const double mtools = best_of(runs, [&] {
    fs::remove_all(dir / "mcopy");
    fs::create_directories(dir / "mcopy");
    sh("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + image + " ::/DCIM " + (dir / "mcopy").string());
  });
  std::printf("\nrecovery of every live file, folders kept (%zu saved):\n", saved);
  row("run_recovery (sorvel-cli recover's core)", ours, ours);
  row("tsk_recover -a (The Sleuth Kit)", tsk, ours);
  row("mcopy -s (mtools)", mtools, ours);
  std::printf("load average after: %s\n", load_average().c_str());
  fs::remove_all(dir);
  return 0;
}
