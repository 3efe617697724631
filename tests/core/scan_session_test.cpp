// The scan session without a window, on real images: what it reports and in which
// order, when it falls back to the deep scan, how each way of ending looks, and the texts
// of its failures. The same code runs sorvel-cli scan and recover, here and under Wine.
#include "core/session/scan_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/session/failure_text.hpp"
#include "core/session/one_list.hpp"
#include "core/session/preview_reader.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

// Everything a session said, in order.
struct Seen {
  std::vector<std::string> modes;
  std::vector<FoundRecord> files;
  std::uint64_t progress_calls = 0;
  ScanOutcome out;
};

Seen scan(const ScanRequest& req, const CancelFn& cancel = {}, std::function<void(const FoundRecord&)> also = {}) {
  Seen seen;
  ScanEvents ev;
  ev.mode = [&](ScanPhase p) { seen.modes.emplace_back(phase_text(p)); };
  ev.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t) { ++seen.progress_calls; };
  ev.file = [&](const FoundRecord& f) {
    seen.files.push_back(f);
    if (also) also(f);
  };
  ev.cancel = cancel;
  seen.out = run_scan(req, ev);
  return seen;
}

std::optional<fs::path> image(const std::string& stem) { return test::unpacked_fixture("fs/" + stem + ".img.xz"); }

// A card whose filesystem is gone: real files at 4 KiB boundaries in zeros, as a deep scan
// meets them after a format or a wiped table.
struct WipedCard {
  struct Placed {
    std::string fixture;
    std::uint64_t offset;
    Bytes bytes;
  };
  test::TempDir dir;
  fs::path path = dir / "wiped.img";
  std::vector<Placed> files;

  WipedCard() {
    Bytes img(1 << 20, 0);
    std::uint64_t at = 8192;
    for (const char* name : {"carve/baseline.jpg", "carve/image.png", "carve/doc.pdf", "carve/exif_thumb.jpg"}) {
      Bytes b = test::read_file(test::fixture(name));
      std::copy(b.begin(), b.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
      files.push_back({name, at, b});
      at = (at + b.size() + 4095) / 4096 * 4096 + 4096;
    }
    test::write_file(path, img);
  }
};

TEST(ScanSession, QuickScanOfARealExfatCardReportsEveryFileAsItsListingSays) {
  const auto img = image("exfat");
  if (!img) GTEST_SKIP() << "exfat fixture not unpacked";
  const auto want = test::expected_listing("exfat");
  const Seen s = scan({img->string(), std::nullopt, false});

  ASSERT_FALSE(s.out.error) << *s.out.error;
  EXPECT_EQ(s.modes, std::vector<std::string>{std::string(QUICK_MODE_TEXT)});
  EXPECT_EQ(s.out.fs, FsKind::exfat);
  EXPECT_FALSE(s.out.deep);
  EXPECT_FALSE(s.out.cancelled);
  EXPECT_EQ(s.out.unreadable_sectors, 0u);
  EXPECT_GT(s.progress_calls, 0u);
  ASSERT_EQ(s.files.size(), want.size());
  ASSERT_EQ(s.out.results.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const FoundRecord& f = s.files[i];
    SCOPED_TRACE(want[i].folder + "/" + want[i].name);
    EXPECT_EQ(f.rec.path, want[i].name);
    EXPECT_EQ(f.rec.sig_name, "fs");
    EXPECT_EQ(f.rec.ext, want[i].ext);
    EXPECT_EQ(f.rec.offset, want[i].offset);
    EXPECT_EQ(f.rec.size, want[i].size);
    EXPECT_EQ(f.status, want[i].deleted ? TileStatus::deleted : TileStatus::live);
    EXPECT_EQ(f.date, want[i].date);
    EXPECT_EQ(f.folder, want[i].folder);
    if (!want[i].extents.empty()) {
      EXPECT_EQ(f.rec.extents, want[i].extents);
    }
    EXPECT_EQ(s.out.results[i], f.rec);
  }
}

// When the quick scan has nothing to give, the deep scan takes over; when it has, it never does.
TEST(ScanSession, FallsBackToTheDeepScanOnlyWhenTheQuickScanGivesNothing) {
  const auto exfat = image("exfat");
  if (!exfat) GTEST_SKIP() << "exfat fixture not unpacked";
  const WipedCard wiped;
  const std::string quick(QUICK_MODE_TEXT), deep(DEEP_MODE_TEXT);
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::set<std::string>> types;
    bool forced;
    std::vector<std::string> modes;
    std::optional<FsKind> fs;
    bool deep;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"files of the asked types",
       exfat->string(),
       std::set<std::string>{"jpg", "png"},
       false,
       {quick},
       FsKind::exfat,
       false,
       50},
      // The card's "photos" hold text: nothing carves, and the filesystem is still named.
      {"a filesystem without files of the asked types",
       exfat->string(),
       std::set<std::string>{"pdf"},
       false,
       {quick, deep},
       FsKind::exfat,
       true,
       0},
      {"no filesystem", wiped.path.string(), std::nullopt, false, {quick, deep}, std::nullopt, true, 4},
      // After the quick scan: its files, and nothing more (the photos hold text).
      {"the deep scan asked for", exfat->string(), std::nullopt, true, {quick, deep}, FsKind::exfat, true, 270},
      {"the deep scan asked for on the wiped card",
       wiped.path.string(),
       std::set<std::string>{"jpg"},
       true,
       {quick, deep},
       std::nullopt,
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen s = scan({c.path, c.types, c.forced});
    ASSERT_FALSE(s.out.error) << *s.out.error;
    EXPECT_EQ(s.modes, c.modes);
    EXPECT_EQ(s.out.fs, c.fs);
    EXPECT_EQ(s.out.deep, c.deep);
    EXPECT_FALSE(s.out.cancelled);
    EXPECT_EQ(s.out.results.size(), c.count);
    EXPECT_EQ(s.files.size(), c.count);
  }
}

TEST(ScanSession, CarvedFilesComeWithoutStatusOrDateWhereTheyLieInTheirFolder) {
  const WipedCard wiped;
  const Seen s = scan({wiped.path.string(), std::nullopt, false});
  ASSERT_FALSE(s.out.error) << *s.out.error;
  ASSERT_EQ(s.files.size(), wiped.files.size());
  for (std::size_t i = 0; i < wiped.files.size(); ++i) {
    SCOPED_TRACE(wiped.files[i].fixture);
    const FoundRecord& f = s.files[i];
    EXPECT_EQ(f.status, TileStatus::unknown);
    // A photo's own date where its EXIF has one (exiftool wrote it), else none.
    if (wiped.files[i].fixture == "carve/exif_thumb.jpg") {
      EXPECT_EQ(f.date, "2024-05-06 07:08");
    } else {
      EXPECT_FALSE(f.date.has_value());
    }
    EXPECT_EQ(f.folder, DEEP_FOLDER);
    EXPECT_NE(f.rec.sig_name, "fs");
    EXPECT_EQ(f.rec.offset, wiped.files[i].offset);
    EXPECT_EQ(f.rec.size, wiped.files[i].bytes.size());
    EXPECT_EQ(f.rec.extents, (std::vector<Extent>{{f.rec.offset, f.rec.size}}));
    EXPECT_EQ(s.out.results[i], f.rec);
  }
}

// Each way a Stop can meet the session, and what the session then says.
TEST(ScanSession, EndsAsTheMomentOfTheStopDecides) {
  const auto folders = image("exfat-folders");
  if (!folders) GTEST_SKIP() << "exfat-folders fixture not unpacked";
  const WipedCard wiped;
  const std::string quick(QUICK_MODE_TEXT), deep(DEEP_MODE_TEXT);

  {
    SCOPED_TRACE("stopped before the quick scan reported a file: no deep scan");
    const Seen s = scan({folders->string(), std::nullopt, false}, [] { return true; });
    EXPECT_EQ(s.modes, std::vector<std::string>{quick});
    EXPECT_TRUE(s.out.results.empty());
    EXPECT_TRUE(s.out.cancelled);
    EXPECT_TRUE(s.out.deep);
    EXPECT_EQ(s.out.fs, FsKind::exfat);
    EXPECT_FALSE(s.out.error);
  }
  {
    SCOPED_TRACE("stopped after the quick scan reported files: those files, no deep scan");
    std::atomic<bool> stop{false};
    const Seen s = scan(
        {folders->string(), std::nullopt, false}, [&] { return stop.load(); },
        [&](const FoundRecord&) { stop = true; });
    EXPECT_EQ(s.modes, std::vector<std::string>{quick});
    EXPECT_FALSE(s.out.results.empty());
    EXPECT_LT(s.out.results.size(), 600u);  // 300 folders of two files: most were left
    EXPECT_EQ(s.out.results.size(), s.files.size());
    EXPECT_TRUE(s.out.cancelled);
    EXPECT_FALSE(s.out.deep);
  }
  {
    SCOPED_TRACE("stopped during the deep scan: the files its pass had seen (here all: one block)");
    std::atomic<bool> stop{false};
    ScanEvents ev;
    std::vector<std::string> modes;
    ev.mode = [&](ScanPhase p) { modes.emplace_back(phase_text(p)); };
    ev.progress = [&](std::uint64_t, std::uint64_t, std::uint64_t) { stop = true; };
    ev.cancel = [&] { return stop.load(); };
    const ScanOutcome out = run_scan({wiped.path.string(), std::nullopt, true}, ev);
    EXPECT_EQ(modes, (std::vector<std::string>{quick, deep}));
    ASSERT_EQ(out.results.size(), wiped.files.size());
    for (std::size_t i = 0; i < wiped.files.size(); ++i) EXPECT_EQ(out.results[i].offset, wiped.files[i].offset);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.deep);
  }
}

TEST(ScanSession, FailuresBecomeTheTextForTheUser) {
  test::TempDir dir;
  const std::string missing = (dir / "no such card.img").string();
  {
    const Seen s = scan({missing, std::nullopt, false});
    ASSERT_TRUE(s.out.error);
    EXPECT_EQ(*s.out.error, "Device or image not found:\n" + missing);
    EXPECT_TRUE(s.modes.empty());
    EXPECT_TRUE(s.files.empty());
  }
  // A callback that fails ends the session as any failure does; what it took before stays,
  // in the quick scan and in the deep scan alike.
  const WipedCard wiped;
  std::vector<std::pair<std::string, bool>> sources = {{wiped.path.string(), true}};
  if (const auto img = image("exfat")) sources.emplace_back(img->string(), false);
  for (const auto& [path, deep] : sources) {
    SCOPED_TRACE(deep ? "deep scan" : "quick scan");
    int n = 0;
    const Seen s = scan({path, std::nullopt, deep}, {}, [&](const FoundRecord&) {
      if (++n == 3) throw std::runtime_error("the window is gone");
    });
    ASSERT_TRUE(s.out.error);
    EXPECT_EQ(*s.out.error, "runtime_error: the window is gone");
    EXPECT_EQ(s.files.size(), 3u);
    ASSERT_EQ(s.out.results.size(), 2u);
    EXPECT_EQ(s.out.results[1], s.files[1].rec);
  }
}

// Zeros from a medium that cannot be read at all are no empty card; a few bad sectors are
// counted and the scan goes on.
TEST(ScanSession, AMediumThatCannotBeReadFailsAndBadSectorsAreCounted) {
  {
    std::set<std::uint64_t> all;
    for (std::uint64_t s = 0; s < 4096; ++s) all.insert(s);
    RawDevice dev("dead card", std::make_unique<test::MemoryMedium>(Bytes(4096 * 512, 0), nullptr, all));
    const ScanOutcome out = run_scan(dev, {"dead card", std::nullopt, false}, {});
    ASSERT_TRUE(out.error);
#ifndef _WIN32
    // (The test medium's EIO is error 5, which Windows reads as refused access.)
    EXPECT_TRUE(out.error->starts_with("system_error: could not read dead card")) << *out.error;
#endif
    EXPECT_GT(out.unreadable_sectors, 0u);
  }
  {
    // A bad sector inside a photo of a card without a filesystem: counted, and the scan
    // finds the other files all the same.
    const WipedCard wiped;
    const std::uint64_t bad = wiped.files[1].offset / 512 + 2;
    RawDevice dev("worn card", std::make_unique<test::MemoryMedium>(test::read_file(wiped.path), nullptr,
                                                                    std::set<std::uint64_t>{bad}));
    const ScanOutcome out = run_scan(dev, {"worn card", std::nullopt, false}, {});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.unreadable_sectors, 1u);
    EXPECT_TRUE(out.deep);
    std::set<std::uint64_t> offsets;
    for (const Recovered& r : out.results) offsets.insert(r.offset);
    for (const auto& f : wiped.files)
      if (f.fixture != "carve/image.png") {
        EXPECT_EQ(offsets.count(f.offset), 1u) << f.fixture;
      }
  }
}

TEST(FailureText, SaysWhatToDoForRefusedBusyEmptyAndMissingSourcesAndNamesAnythingElse) {
#ifdef _WIN32
  const std::error_code denied(ERROR_ACCESS_DENIED, std::system_category());
  const std::error_code locked(ERROR_WRITE_PROTECT, std::system_category());
  const std::error_code busy(ERROR_SHARING_VIOLATION, std::system_category());
  const std::error_code empty(ERROR_NOT_READY, std::system_category());
  const std::error_code missing(ERROR_FILE_NOT_FOUND, std::system_category());
  const std::error_code no_drive(ERROR_INVALID_DRIVE, std::system_category());
  const std::error_code broken(ERROR_CRC, std::system_category());
#else
  const std::error_code denied(EACCES, std::system_category());
  const std::error_code locked(EPERM, std::system_category());
  const std::error_code busy(EBUSY, std::system_category());
  const std::error_code empty(ENOMEDIUM, std::system_category());
  const std::error_code missing(ENOENT, std::system_category());
  const std::error_code no_drive(ENXIO, std::system_category());
  const std::error_code broken(EIO, std::system_category());
#endif
  const auto text = [](auto&& make, bool elevated = false) {
    try {
      make();
    } catch (...) {
      return failure_text(std::current_exception(), "/dev/card", elevated);
    }
    return std::string("nothing thrown");
  };
  const auto os = [](const std::error_code& c) { return reason_of(c) + "." + std::string(IN_USE_HINT); };
  struct Case {
    std::error_code code;
    bool elevated;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Only a process without the rights is told to get them.
      {denied, false, std::string(ACCESS_DENIED_TEXT)},
      {locked, false, std::string(ACCESS_DENIED_TEXT)},
      {denied, true, os(denied)},
      {locked, true, os(locked)},
      {busy, false, std::string(BUSY_TEXT)},
      {busy, true, std::string(BUSY_TEXT)},
      {empty, true, std::string(NO_MEDIUM_TEXT)},
      {missing, false, "Device or image not found:\n/dev/card"},
      {no_drive, true, "Device or image not found:\n/dev/card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.message() + (c.elevated ? " elevated" : ""));
    EXPECT_EQ(text([&] { throw std::system_error(c.code, "open /dev/card"); }, c.elevated), c.want);
  }
#ifndef _WIN32
  EXPECT_EQ(os(denied), "Permission denied." + std::string(IN_USE_HINT));
#endif
  const std::system_error io(broken, "read /dev/card");
  EXPECT_EQ(text([&] { throw io; }), std::string("system_error: ") + io.what());
  EXPECT_EQ(text([] { throw std::bad_alloc(); }), std::string("bad_alloc: ") + std::bad_alloc().what());
  EXPECT_EQ(text([] { throw std::out_of_range("offset past the end"); }), "out_of_range: offset past the end");
  EXPECT_EQ(text([] { throw std::runtime_error("lsblk query failed"); }), "runtime_error: lsblk query failed");
  EXPECT_EQ(text([] { throw 42; }), "unknown error");

  // The OS's own words for a single file, without the path they came with.
  try {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "cannot write /out/a.jpg");
  } catch (...) {
    EXPECT_EQ(reason_of(std::current_exception()), std::make_error_code(std::errc::no_space_on_device).message());
  }
}

TEST(PreviewReader, ServesReadsFromThreeWorkersAtOnceAndNothingPastTheEnd) {
  test::TempDir dir;
  const Bytes medium = test::random_bytes(3 << 20, 7);
  test::write_file(dir / "card.img", medium);
  PreviewReader reader((dir / "card.img").string());
  EXPECT_FALSE(reader.is_open());  // opened at the first read, on a worker
  std::vector<std::jthread> workers;
  std::atomic<int> wrong{0};
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (std::uint64_t k = 0; k < 40; ++k) {
        const std::uint64_t off = (k * 77777 + static_cast<std::uint64_t>(w) * 1000003) % medium.size();
        const auto got = reader.read(off, 65536);
        const std::uint64_t n = std::min<std::uint64_t>(65536, medium.size() - off);
        if (got != Bytes(medium.begin() + static_cast<std::ptrdiff_t>(off),
                         medium.begin() + static_cast<std::ptrdiff_t>(off + n)))
          ++wrong;
      }
    });
  }
  workers.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(reader.is_open());
  EXPECT_TRUE(reader.read(medium.size(), 100).empty());
  EXPECT_TRUE(reader.read(medium.size() + 512, 100).empty());
  EXPECT_EQ(reader.read(medium.size() - 10, 100).size(), 10u);

  // Let go once quiet, and opened again for the next picture.
  reader.release_if_idle(std::chrono::hours(1));
  EXPECT_TRUE(reader.is_open()) << "read a moment ago";
  reader.release_if_idle(std::chrono::milliseconds(0));
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(reader.read(0, 16), Bytes(medium.begin(), medium.begin() + 16));
  EXPECT_TRUE(reader.is_open());

  // A source that cannot be opened gives no bytes, every time, and no failure.
  PreviewReader gone((dir / "gone.img").string());
  EXPECT_TRUE(gone.read(0, 4096).empty());
  EXPECT_TRUE(gone.read(0, 4096).empty());
  EXPECT_FALSE(gone.is_open());
}

}  // namespace
}  // namespace sorvel::core

namespace sorvel::core {
namespace {

// A camera card quick-formatted and given three new photos (scripts/make-formatted-cards):
// the quick scan lists the three and says the card looks formatted; a deep scan over that
// listing keeps the three as listed and adds only the old photos no entry names, each in
// "Found by deep scan" with its EXIF date.
TEST(ScanSession, ADeepScanAfterTheQuickScanAddsOnlyWhatNoEntryNames) {
  const auto img = test::unpacked_fixture("formatted/formatted-fat32.img.xz");
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const Seen quick = scan({img->string(), std::nullopt, false});
  ASSERT_FALSE(quick.out.error) << *quick.out.error;
  EXPECT_FALSE(quick.out.deep);
  EXPECT_TRUE(quick.out.looks_formatted);
  ASSERT_EQ(quick.files.size(), 3u);

  ScanRequest req{img->string(), std::nullopt, true};
  req.listed = quick.files;
  std::vector<std::size_t> changed;
  Seen deep;
  ScanEvents ev;
  ev.mode = [&](ScanPhase p) { deep.modes.emplace_back(phase_text(p)); };
  ev.file = [&](const FoundRecord& f) { deep.files.push_back(f); };
  ev.changed = [&](std::size_t i, const FoundRecord&) { changed.push_back(i); };
  ev.withdrawn = [&](std::size_t i) { ADD_FAILURE() << "withdrawn " << i; };
  deep.out = run_scan(req, ev);
  ASSERT_FALSE(deep.out.error) << *deep.out.error;
  EXPECT_EQ(deep.modes, std::vector<std::string>{std::string(DEEP_MODE_TEXT)});
  // The new photos' sizes hold: nothing changes them.
  EXPECT_TRUE(changed.empty());

  // The old photos start past the three new ones (which wrote over the first of them).
  ASSERT_GT(deep.files.size(), 400u);
  for (const FoundRecord& f : deep.files) {
    SCOPED_TRACE(f.rec.path);
    EXPECT_EQ(f.folder, DEEP_FOLDER);
    EXPECT_EQ(f.status, TileStatus::unknown);
    EXPECT_EQ(f.rec.ext, "jpg");
    EXPECT_EQ(f.date, "2019-08-17 14:03");
    for (const FoundRecord& n : quick.files) EXPECT_NE(f.rec.offset, n.rec.offset);
  }
  ASSERT_EQ(deep.out.results.size(), 3 + deep.files.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(deep.out.results[i], quick.files[i].rec);

  // The same card scanned deep from the start: the same list.
  const Seen both = scan({img->string(), std::nullopt, true});
  ASSERT_FALSE(both.out.error) << *both.out.error;
  EXPECT_EQ(both.out.results, deep.out.results);
  EXPECT_TRUE(both.out.looks_formatted);
}

}  // namespace
}  // namespace sorvel::core
