// The recovery without a window: plain names whatever the directory entry says, numbered
// names when one is taken, files whole from their runs, nothing half-written, the true
// counts with reasons, and the refusals. The same code runs sorvel-cli recover, here and
// under Wine.
#include "core/recovery/recovery.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/recovery/plain_name.hpp"
#include "core/recovery/view_copy.hpp"
#include "core/session/scan_session.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_path.hpp"
#include "tests/support/fs_fixture_files.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_support.hpp"
#ifndef _WIN32
#include "tests/support/scratch_media.hpp"
#endif

namespace sorvel::core {
namespace {
// The separator of the paths the recovery hands back: "\\" on Windows.
const std::string kSep(1, static_cast<char>(std::filesystem::path::preferred_separator));

namespace fs = std::filesystem;

fs::path u8(const std::string& s) { return platform::utf8_path(s); }
std::string utf8(const fs::path& p) { return platform::path_utf8(p); }

Recovered rec(const std::string& path, const std::string& ext = "jpg", std::uint64_t offset = 4096,
              std::uint64_t size = 100) {
  return Recovered{path, "fs", ext, offset, size, {{offset, size}}};
}

// Every entry below `dir`, as paths relative to it.
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::u8string rel = fs::relative(e.path(), dir).generic_u8string();
    out.insert(std::string(rel.begin(), rel.end()));
  }
  return out;
}

// Whether an unfinished output (the writer's temporary file) is anywhere below `dir`.
bool has_unfinished(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (utf8(e.path().filename()).starts_with(".sorvel-")) return true;
  return false;
}

TEST(PlainName, EveryNameStaysDirectlyInsideItsFolder) {
  const std::string long_stem(300, 'x');
  std::string greek;
  for (int i = 0; i < 200; ++i) greek += "λ";  // two bytes each
  struct Case {
    std::string path, ext;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"IMG_0001.JPG", "jpg", "IMG_0001.JPG"},
      {"Holiday photo.jpeg", "jpeg", "Holiday photo.jpeg"},
      {"写真.jpg", "jpg", "写真.jpg"},
      {"DCIM/100CANON/IMG_0002.JPG", "jpg", "IMG_0002.JPG"},  // the last component
      {"../../x.jpg", "jpg", "x.jpg"},
      {"a\\b.txt", "txt", "b.txt"},
      {"C:\\x.png", "png", "x.png"},
      {"E:photo.jpg", "jpg", "photo.jpg"},
      {"..", "jpg", "file_4096.jpg"},
      {".", "", "file_4096"},
      {"...", "jpg", "file_4096.jpg"},
      {"", "jpg", "file_4096.jpg"},
      {"dir/", "mp4", "file_4096.mp4"},
      {"name. . ", "txt", "name"},  // Windows drops trailing dots and spaces
      {"a:b.txt", "txt", "b.txt"},  // a drive designator, as E: is
      {"photo.jpg:stream", "jpg", "file_4096.jpg"},
      {"ab:c.txt", "txt", "file_4096.txt"},
      {"tab\there.txt", "txt", "file_4096.txt"},
      {"bell\a.jpg", "jpg", "file_4096.jpg"},
      {"del\x7f.jpg", "jpg", "file_4096.jpg"},
      {"what?.jpg", "jpg", "file_4096.jpg"},
      {"star*.jpg", "jpg", "file_4096.jpg"},
      {"pipe|.jpg", "jpg", "file_4096.jpg"},
      {"<angle>.jpg", "jpg", "file_4096.jpg"},
      {"quote\".jpg", "jpg", "file_4096.jpg"},
      {"bad\xff\xfe.jpg", "jpg", "file_4096.jpg"},      // not UTF-8
      {"half\xe2\x82.jpg", "jpg", "file_4096.jpg"},     // a character cut short
      {"sur\xed\xa0\x80.jpg", "jpg", "file_4096.jpg"},  // a surrogate in UTF-8
      {"CON", "", "_CON"},
      {"con.txt", "txt", "_con.txt"},
      {"nul.txt", "txt", "_nul.txt"},
      {"Aux.tar.gz", "gz", "_Aux.tar.gz"},
      {"PRN", "", "_PRN"},
      {"COM1", "", "_COM1"},
      {"com9.log", "log", "_com9.log"},
      {"LPT5.jpg", "jpg", "_LPT5.jpg"},
      {"NUL .txt", "txt", "_NUL .txt"},
      {"COM10.txt", "txt", "COM10.txt"},  // not a device
      {"COM0.txt", "txt", "_COM0.txt"},
      {"lpt0", "", "_lpt0"},
      {"COM\u00b9.txt", "txt", "_COM\u00b9.txt"},  // superscript one
      {"LPT\u00b3", "", "_LPT\u00b3"},             // superscript three
      {"com\u00b2.log", "log", "_com\u00b2.log"},
      {"COM\u2074.txt", "txt", "COM\u2074.txt"},  // superscript four opens no device
      {"CONIN$", "", "_CONIN$"},
      {"conout$.txt", "txt", "_conout$.txt"},
      {"CONIN$X", "", "CONIN$X"},
      {"CONSOLE.txt", "txt", "CONSOLE.txt"},
      {"nullable.txt", "txt", "nullable.txt"},
      {".profile", "", ".profile"},
      {"x:y:z", "b:c", "file_4096"},  // an extension that is no plain name is left off
      {long_stem + ".jpg", "jpg", std::string(MAX_PLAIN_NAME - 4, 'x') + ".jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_file_name(rec(c.path, c.ext)), c.want) << "name: " << c.path;
  }
  // A long name is cut where a character begins, never inside one.
  const std::string cut = plain_file_name(rec(greek + ".png", "png"));
  EXPECT_LE(cut.size(), MAX_PLAIN_NAME);
  EXPECT_TRUE(cut.ends_with("λ.png")) << cut;
  EXPECT_EQ((cut.size() - 4) % 2, 0u);
  // Folder components follow the same rule, with their own replacement.
  EXPECT_EQ(plain_name("..", "folder"), "folder");
  EXPECT_EQ(plain_name("DCIM", "folder"), "DCIM");
  EXPECT_EQ(plain_name("aux", "folder"), "_aux");
}

struct Card {
  fs::path image;
  std::vector<FoundRecord> found;
};

// The records a session finds on a fixture image.
std::optional<Card> scanned(const std::string& stem) {
  const auto img = test::unpacked_fixture("fs/" + stem + ".img.xz");
  if (!img) return std::nullopt;
  Card card{*img, {}};
  ScanEvents ev;
  ev.file = [&](const FoundRecord& f) { card.found.push_back(f); };
  const ScanOutcome out = run_scan({utf8(*img), std::nullopt, false}, ev);
  if (out.error) return std::nullopt;
  return card;
}

std::vector<RecoveryItem> items_of(const std::vector<FoundRecord>& found, bool live_only) {
  std::vector<RecoveryItem> items;
  for (const FoundRecord& f : found)
    if (!live_only || f.status == TileStatus::live) items.push_back({f.rec, f.folder, f.date});
  return items;
}

struct Outcome {
  RecoveryReport report;
  std::map<std::size_t, SavedFile> saved;
  std::vector<FailedFile> failed;
};

Outcome recover(const RecoveryRequest& req, CancelFn cancel = {}) {
  Outcome run;
  RecoveryEvents ev;
  ev.saved = [&](const SavedFile& s) { run.saved[s.item] = s; };
  ev.failed = [&](const FailedFile& f) { run.failed.push_back(f); };
  ev.cancel = std::move(cancel);
  run.report = run_recovery(req, ev);
  return run;
}

// Each item's name as _unique gives it: the plain name, or the first free numbered one.
std::vector<std::string> unique_names(const std::vector<RecoveryItem>& items) {
  std::set<std::string> taken;
  std::vector<std::string> out;
  for (const RecoveryItem& it : items) {
    const std::string plain = plain_file_name(it.rec);
    std::string name = plain;
    for (unsigned n = 1; taken.count(name) != 0; ++n) name = platform::numbered_name(plain, n);
    taken.insert(name);
    out.push_back(name);
  }
  return out;
}

TEST(Recovery, EveryLiveFileOfARealCardComesBackWholeUnderItsUniqueName) {
  for (const char* stem : {"exfat", "fat32", "fat12"}) {
    SCOPED_TRACE(stem);
    const auto card = scanned(stem);
    if (!card) GTEST_SKIP() << stem << " fixture not unpacked";
    test::TempDir out;
    const auto items = items_of(card->found, true);
    ASSERT_GT(items.size(), 100u);
    const Outcome run = recover({utf8(card->image), utf8(out.path()), items});

    EXPECT_FALSE(run.report.refused);
    EXPECT_EQ(run.report.moved, items.size());
    EXPECT_TRUE(run.report.failures.empty()) << run.report.failures.front().reason;
    EXPECT_FALSE(run.report.cancelled);
    ASSERT_EQ(run.saved.size(), items.size());
    const auto names = unique_names(items);
    bool fragmented_seen = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const SavedFile& s = run.saved.at(i);
      EXPECT_EQ(u8(s.path).parent_path(), out.path());
      EXPECT_EQ(utf8(u8(s.path).filename()), names[i]);
      EXPECT_TRUE(test::read_file(u8(s.path)) == test::fixture_file_content(items[i].rec.size))
          << items[i].folder << "/" << items[i].rec.path;
      fragmented_seen |= items[i].rec.extents.size() >= 2;
    }
    EXPECT_TRUE(fragmented_seen);
    EXPECT_EQ(tree_of(out.path()).size(), items.size());  // nothing else was left
  }
}

TEST(Recovery, TakenNamesGetTheFirstFreeNumber) {
  test::TempDir src, out;
  test::write_file(src / "card.img", test::random_bytes(64 * 1024, 3));
  for (const char* taken : {"IMG_0001.JPG", "archive.tar.gz", ".profile", "README", "README_1"})
    test::write_file(out / taken, {1});
  fs::create_directory(out / "notes.txt");  // a folder takes a name as a file does
  const std::vector<RecoveryItem> items = {
      {rec("IMG_0001.JPG", "jpg", 0, 10), "", std::nullopt},
      {rec("DCIM/IMG_0001.JPG", "jpg", 512, 10), "", std::nullopt},
      {rec("archive.tar.gz", "gz", 1024, 10), "", std::nullopt},
      {rec(".profile", "", 1536, 10), "", std::nullopt},
      {rec("README", "", 2048, 10), "", std::nullopt},
      {rec("notes.txt", "txt", 2560, 10), "", std::nullopt},
  };
  const Outcome run = recover({utf8(src / "card.img"), utf8(out.path()), items});
  ASSERT_EQ(run.report.moved, items.size());
  const std::vector<std::string> want = {"IMG_0001_1.JPG", "IMG_0001_2.JPG", "archive.tar_1.gz",
                                         ".profile_1",     "README_2",       "notes_1.txt"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(utf8(u8(run.saved.at(i).path).filename()), want[i]);
  // What was there is untouched.
  EXPECT_EQ(test::read_file(out / "IMG_0001.JPG"), Bytes{1});
}

// Written for real, so that Windows (under Wine too) shows it takes every name given.
TEST(Recovery, HostileNamesLandInsideTheFolderUnderPlainNames) {
  test::TempDir parent;
  test::write_file(parent / "card.img", test::random_bytes(8192, 2));
  const std::vector<std::string> names = {"../../x.jpg",   "..",
                                          "a/b.jpg",       "C:\\y.jpg",
                                          "CON",           "nul.txt",
                                          "tab\tname.jpg", "...",
                                          "trailing. ",    std::string(255, 'n') + ".jpg"};
  std::vector<RecoveryItem> items;
  for (std::size_t i = 0; i < names.size(); ++i)
    items.push_back({rec(names[i], "jpg", 512 * i, 100), "", std::nullopt});
  const Outcome run = recover({utf8(parent / "card.img"), utf8(parent / "out"), items});
  EXPECT_EQ(run.report.moved, items.size()) << (run.report.failures.empty() ? "" : run.report.failures[0].reason);
  std::set<std::string> want;
  for (const auto& it : items) want.insert("out/" + plain_file_name(it.rec));
  want.insert("out");
  want.insert("card.img");
  EXPECT_EQ(tree_of(parent.path()), want);
  EXPECT_TRUE(want.count("out/_CON") && want.count("out/_nul.txt") && want.count("out/file_512.jpg"));
}

TEST(Recovery, KeptFoldersAreRebuiltInsideTheFolderWithPlainComponents) {
  const auto card = scanned("exfat");
  if (!card) GTEST_SKIP() << "exfat fixture not unpacked";
  test::TempDir out;
  const auto items = items_of(card->found, true);
  RecoveryRequest req{utf8(card->image), utf8(out.path()), items};
  req.keep_folders = true;
  const Outcome run = recover(req);
  ASSERT_EQ(run.report.moved, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const fs::path want = out.path() / u8(items[i].folder) / u8(plain_file_name(items[i].rec));
    EXPECT_EQ(u8(run.saved.at(i).path), want);
  }

  // Hostile folders: every component plain, nothing outside.
  test::TempDir parent;
  const fs::path inside = parent / "out";
  test::write_file(parent / "card.img", test::random_bytes(8192, 1));
  const std::vector<RecoveryItem> hostile = {
      {rec("a.jpg", "jpg", 0, 10), "../../up", std::nullopt},
      {rec("b.jpg", "jpg", 0, 10), "x/../../y", std::nullopt},
      {rec("c.jpg", "jpg", 0, 10), "C:\\Windows", std::nullopt},
      {rec("d.jpg", "jpg", 0, 10), "con/nul", std::nullopt},
      {rec("e.jpg", "jpg", 0, 10), "//", std::nullopt},
  };
  RecoveryRequest h{utf8(parent / "card.img"), utf8(inside), hostile};
  h.keep_folders = true;
  const Outcome hr = recover(h);
  ASSERT_EQ(hr.report.moved, hostile.size());
  EXPECT_EQ(tree_of(parent.path()),
            (std::set<std::string>{"card.img", "out", "out/folder", "out/folder/folder", "out/folder/folder/up",
                                   "out/folder/folder/up/a.jpg", "out/x", "out/x/folder", "out/x/folder/folder",
                                   "out/x/folder/folder/y", "out/x/folder/folder/y/b.jpg", "out/folder/Windows",
                                   "out/folder/Windows/c.jpg", "out/_con", "out/_con/_nul", "out/_con/_nul/d.jpg",
                                   "out/e.jpg"}))
      << "the components were made plain";
}

// Rebuilt folders whose plain names a file holds, or another folder's file: each clash
// numbered as a file's is, in either order, so that every file is saved and none lands
// in another's place. ".." is "folder" made plain, "Photos." loses its dot, and "dcim"
// and "DCIM" are one name on a disk that ignores case.
TEST(Recovery, KeptFoldersWhoseNamesFilesHoldGetNumberedNames) {
  test::TempDir src;
  test::write_file(src / "card.img", test::random_bytes(8192, 4));
  const std::vector<std::pair<std::string, std::string>> files = {
      // {folder, name}: the file first, then the folder of the same plain name
      {"", "folder"},
      {"..", "a.jpg"},
      {"", "Photos"},
      {"Photos.", "b.jpg"},
      {"", "dcim"},
      {"DCIM", "c.jpg"},
      // the folder first, then the file
      {"Later", "d.jpg"},
      {"", "Later"},
      {"x/y", "e.jpg"},
      {"x", "y"},
      {"x/y.", "f.jpg"},
  };
  std::vector<RecoveryItem> items;
  for (std::size_t i = 0; i < files.size(); ++i)
    items.push_back({rec(files[i].second, "jpg", 512 * i, 100), files[i].first, std::nullopt});
  test::TempDir out;
  RecoveryRequest req{utf8(src / "card.img"), utf8(out.path()), items};
  req.keep_folders = true;
  const Outcome run = recover(req);
  EXPECT_TRUE(run.report.failures.empty()) << run.report.failures.front().reason;
  ASSERT_EQ(run.report.moved, items.size());
  const Bytes medium = test::read_file(src / "card.img");
  std::set<std::string> paths;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const fs::path saved = u8(run.saved.at(i).path);
    paths.insert(utf8(saved));
    EXPECT_TRUE(utf8(saved).starts_with(utf8(out.path()) + kSep)) << utf8(saved);
    EXPECT_EQ(test::read_file(saved), Bytes(medium.begin() + 512 * i, medium.begin() + 512 * i + 100)) << utf8(saved);
  }
  EXPECT_EQ(paths.size(), items.size()) << "every file in a place of its own";
  EXPECT_EQ(test::read_file(out / "folder"), Bytes(medium.begin(), medium.begin() + 100));
  EXPECT_TRUE(fs::is_regular_file(out / "folder_1" / "a.jpg"));
  EXPECT_TRUE(fs::is_regular_file(out / "Photos_1" / "b.jpg"));
  EXPECT_TRUE(fs::is_directory(out / "Later"));
  EXPECT_TRUE(fs::is_regular_file(out / "Later_1")) << "the file after the folder is numbered by its writer";
  EXPECT_TRUE(fs::is_regular_file(out / "x" / "y" / "e.jpg"));
  EXPECT_TRUE(fs::is_regular_file(out / "x" / "y" / "f.jpg")) << "y and y. are one folder made plain";
  EXPECT_FALSE(has_unfinished(out.path()));
}

// 45 nested folders of 200-character names are past what the OS takes in one path: the
// tree is shortened to fit, the file saved and its record saying so.
TEST(Recovery, AFolderTreeTooDeepForThePathLimitIsShortenedNotDropped) {
  test::TempDir src, out;
  test::write_file(src / "card.img", test::random_bytes(64 * 1024, 6));
  std::string deep;
  for (int k = 0; k < 45; ++k) deep += (k ? "/" : "") + std::string(199, static_cast<char>('a' + k % 26)) + "z";
  std::vector<RecoveryItem> items;
  for (std::size_t i = 0; i < 20; ++i)
    items.push_back({rec("IMG_" + std::to_string(i) + ".JPG", "jpg", 1024 * i, 1000), deep, std::nullopt});
  items.push_back({rec("SHALLOW.JPG", "jpg", 0, 10), "DCIM", std::nullopt});
  RecoveryRequest req{utf8(src / "card.img"), utf8(out.path()), items};
  req.keep_folders = true;
  const Outcome run = recover(req);
  EXPECT_TRUE(run.report.failures.empty()) << run.report.failures.front().reason;
  ASSERT_EQ(run.report.moved, items.size());
  for (std::size_t i = 0; i < 20; ++i) {
    const SavedFile& s = run.saved.at(i);
    EXPECT_TRUE(s.folder_shortened);
    EXPECT_LT(s.path.size(), 4096u);
    EXPECT_TRUE(s.path.starts_with(utf8(out.path()) + kSep + "aaaa")) << s.path;
    EXPECT_EQ(utf8(u8(s.path).filename()), "IMG_" + std::to_string(i) + ".JPG");
    EXPECT_EQ(test::read_file(u8(s.path)).size(), 1000u);
  }
  EXPECT_FALSE(run.saved.at(20).folder_shortened);
  EXPECT_EQ(u8(run.saved.at(20).path), out / "DCIM" / "SHALLOW.JPG");
}

// 8,000 files of one name: numbered IMG_1.JPG to IMG_7999.JPG in one pass (each from _1
// upwards would be 32 million tries), a number already on the disk passed over.
TEST(Recovery, ThousandsOfOneNameAreNumberedInOnePass) {
  test::TempDir src, out;
  const Bytes medium = test::random_bytes(8000 * 16, 8);
  test::write_file(src / "card.img", medium);
  test::write_file(out / "IMG_5.JPG", {7});
  std::vector<RecoveryItem> items;
  for (std::size_t i = 0; i < 8000; ++i) items.push_back({rec("IMG.JPG", "jpg", 16 * i, 16), "", std::nullopt});
  const Outcome run = recover({utf8(src / "card.img"), utf8(out.path()), items});
  ASSERT_EQ(run.report.moved, items.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < items.size(); ++i) names.insert(utf8(u8(run.saved.at(i).path).filename()));
  EXPECT_EQ(names.size(), items.size());
  EXPECT_EQ(utf8(u8(run.saved.at(0).path).filename()), "IMG.JPG");
  EXPECT_EQ(utf8(u8(run.saved.at(4).path).filename()), "IMG_4.JPG");
  EXPECT_EQ(utf8(u8(run.saved.at(5).path).filename()), "IMG_6.JPG");
  EXPECT_EQ(utf8(u8(run.saved.at(7999).path).filename()), "IMG_8000.JPG");
  EXPECT_EQ(test::read_file(out / "IMG_5.JPG"), Bytes{7});
  EXPECT_EQ(test::read_file(out / "IMG_8000.JPG"), Bytes(medium.end() - 16, medium.end()));
}

#ifndef _WIN32
TEST(Recovery, ALinkInsideTheFolderIsNeverFollowed) {
  test::TempDir src, out, elsewhere;
  test::write_file(src / "card.img", test::random_bytes(8192, 1));
  fs::create_directory_symlink(elsewhere.path(), out / "DCIM");
  RecoveryRequest req{utf8(src / "card.img"), utf8(out.path()), {{rec("IMG.JPG", "jpg", 0, 10), "DCIM", std::nullopt}}};
  req.keep_folders = true;
  const Outcome run = recover(req);
  // The link keeps its name; the folder takes the next one.
  EXPECT_EQ(run.report.moved, 1u);
  EXPECT_EQ(u8(run.saved.at(0).path), out / "DCIM_1" / "IMG.JPG");
  EXPECT_TRUE(fs::is_symlink(out / "DCIM"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}
#endif

TEST(Recovery, FilesThatCannotBeSavedAreCountedWithTheirReasonAndLeaveNothing) {
  test::TempDir dir;
  test::write_file(dir / "card.img", test::random_bytes(8192, 1));
  const std::vector<RecoveryItem> items = {{rec("a.jpg", "jpg", 0, 100), "", std::nullopt},
                                           {rec("b.jpg", "jpg", 512, 100), "", std::nullopt},
                                           {rec("c.jpg", "jpg", 1024, 100), "", std::nullopt}};
  // A folder that cannot be made is the one reason, said once in its own words, not
  // each file's "No such file or directory".
  test::write_file(dir / "not a folder", {1});
  for (const fs::path& place : {dir / "not a folder", dir / "not a folder" / "sub"}) {
    SCOPED_TRACE(utf8(place));
    const Outcome run = recover({utf8(dir / "card.img"), utf8(place), items});
    EXPECT_EQ(run.report.moved, 0u);
    EXPECT_TRUE(run.report.failures.empty());
    EXPECT_TRUE(run.failed.empty());
    ASSERT_TRUE(run.report.refused);
    EXPECT_TRUE(run.report.refused->starts_with("cannot create " + utf8(place) + ": ")) << *run.report.refused;
    EXPECT_FALSE(run.report.refused->ends_with(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    EXPECT_EQ(test::read_file(dir / "not a folder"), Bytes{1});
  }
  {
    // A file's runs wholly past the medium, shorter than its size: nothing of it is there.
    SCOPED_TRACE("past the end");
    Recovered far = rec("FAR.BIN", "bin", 1ull << 40, 1ull << 30);
    far.extents = {{1ull << 40, 4096}};
    const Outcome run = recover({utf8(dir / "card.img"), utf8(dir / "far"), {{far, "", std::nullopt}}});
    ASSERT_EQ(run.report.failures.size(), 1u);
    EXPECT_EQ(run.report.failures[0].reason, PAST_THE_END);
    EXPECT_TRUE(fs::is_empty(dir / "far"));
  }
  {
    SCOPED_TRACE("the source is gone");
    const Outcome run = recover({utf8(dir / "gone.img"), utf8(dir / "out"), items});
    EXPECT_EQ(run.report.moved, 0u);
    ASSERT_EQ(run.report.failures.size(), 3u);
    EXPECT_EQ(run.report.failures[2].item, 2u);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

TEST(Recovery, SectorsThatCannotBeReadAreZerosAndAFileOfWhichNothingCouldBeReadFails) {
  test::TempDir out;
  const Bytes medium = test::random_bytes(64 * 512, 9);
  // Sector 3 lies in the first file; all of the second file's sectors are bad.
  std::set<std::uint64_t> bad = {3, 20, 21, 22, 23};
  RawDevice dev("worn card", std::make_unique<test::MemoryMedium>(medium, nullptr, bad));
  const std::vector<RecoveryItem> items = {{rec("a.jpg", "jpg", 1024, 2048), "", std::nullopt},
                                           {rec("b.jpg", "jpg", 20 * 512, 2048), "", std::nullopt},
                                           {rec("c.jpg", "jpg", 30 * 512, 1000), "", std::nullopt}};
  const RecoveryReport report = run_recovery(dev, {"worn card", utf8(out.path()), items});
  EXPECT_EQ(report.moved, 2u);
  EXPECT_EQ(report.with_unreadable, 1u);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].item, 1u);
  EXPECT_EQ(report.failures[0].reason, std::error_code(EIO, std::system_category()).message());
  Bytes want_a(medium.begin() + 1024, medium.begin() + 3072);
  std::fill(want_a.begin() + 512, want_a.begin() + 1024, 0);  // sector 3
  EXPECT_EQ(test::read_file(out / "a.jpg"), want_a);
  EXPECT_FALSE(fs::exists(out / "b.jpg"));
  EXPECT_EQ(test::read_file(out / "c.jpg"), Bytes(medium.begin() + 30 * 512, medium.begin() + 30 * 512 + 1000));
  EXPECT_FALSE(has_unfinished(out.path()));
}

TEST(Recovery, AStopEndsItBetweenFilesOrInsideACopyWithoutAHalfFile) {
  test::TempDir src, out;
  test::write_file(src / "card.img", test::random_bytes(24 << 20, 5));
  const std::vector<RecoveryItem> items = {{rec("small.jpg", "jpg", 0, 1000), "", std::nullopt},
                                           {rec("video.mp4", "mp4", 4096, 20 << 20), "", std::nullopt},
                                           {rec("after.jpg", "jpg", 0, 1000), "", std::nullopt}};
  std::atomic<int> asked{0};
  // Asked before each file and every 8 MiB of a copy: the third look is inside the video.
  const Outcome run = recover({utf8(src / "card.img"), utf8(out.path()), items}, [&] { return ++asked > 3; });
  EXPECT_TRUE(run.report.cancelled);
  EXPECT_EQ(run.report.moved, 1u);
  EXPECT_TRUE(run.report.failures.empty());
  EXPECT_EQ(tree_of(out.path()), std::set<std::string>{"small.jpg"});
}

TEST(Recovery, RefusesTheSourceItselfAndTheSourceMediumUnlessAllowed) {
  test::TempDir dir;
  test::write_file(dir / "card.img", test::random_bytes(8192, 1));
  const std::vector<RecoveryItem> items = {{rec("a.jpg", "jpg", 0, 100), "", std::nullopt}};
  const Outcome itself = recover({utf8(dir / "card.img"), utf8(dir / "card.img"), items});
  ASSERT_TRUE(itself.report.refused);
  EXPECT_EQ(itself.report.moved, 0u);
  EXPECT_EQ(test::read_file(dir / "card.img").size(), 8192u);
#ifndef _WIN32
  // A card with a partition table, its partition mounted: a folder on it is the medium.
  test::PartitionedDisk disk(dir / "disk.img", 32);
  if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
  const std::string part = disk.partition();
  const std::string on_card = utf8(disk.mount->path() / "saved");
  const Outcome refused = recover({part, on_card, items});
  ASSERT_TRUE(refused.report.refused);
  EXPECT_FALSE(fs::exists(on_card));
  RecoveryRequest insisted{part, on_card, items};
  insisted.allow_source_medium = true;
  const Outcome allowed = recover(insisted);
  EXPECT_FALSE(allowed.report.refused);
  EXPECT_EQ(allowed.report.moved, 1u);
  // The whole disk holds the partition: the same folder lies on it too.
  EXPECT_TRUE(recover({disk.loop->device(), on_card + "2", items}).report.refused);
#endif
}

#ifndef _WIN32
TEST(Recovery, ANearlyFullFilesystemGetsTheFilesThatFitAndTheTrueCounts) {
  const auto card = scanned("exfat");
  if (!card) GTEST_SKIP() << "exfat fixture not unpacked";
  test::SmallTmpfs full(96 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  const auto items = items_of(card->found, true);
  std::uint64_t total = 0;
  for (const auto& it : items) total += it.rec.size;
  ASSERT_GT(total, 96u * 1024);
  const Outcome run = recover({utf8(card->image), utf8(full.path()), items});

  EXPECT_GT(run.report.moved, 0u);
  EXPECT_LT(run.report.moved, items.size());
  EXPECT_EQ(run.report.moved + run.report.failures.size(), items.size());
  const std::string full_reason = std::make_error_code(std::errc::no_space_on_device).message();
  for (const FailedFile& f : run.report.failures) EXPECT_EQ(f.reason, full_reason);
  EXPECT_EQ(failure_lines(run.report.failures).front(),
            std::to_string(run.report.failures.size()) + " files could not be saved: " + full_reason);
  // Exactly the saved files are there, each whole; no unfinished one.
  EXPECT_EQ(tree_of(full.path()).size(), run.report.moved);
  EXPECT_FALSE(has_unfinished(full.path()));
  for (const auto& [i, s] : run.saved)
    EXPECT_TRUE(test::read_file(u8(s.path)) == test::fixture_file_content(items[i].rec.size)) << s.path;
}
#endif

TEST(FailureLines, OneLinePerReasonMostFrequentFirst) {
  const auto f = [](std::vector<std::string> reasons) {
    std::vector<FailedFile> out;
    for (std::size_t i = 0; i < reasons.size(); ++i) out.push_back({i, reasons[i]});
    return out;
  };
  EXPECT_TRUE(failure_lines({}).empty());
  EXPECT_EQ(failure_lines(f({"Permission denied"})),
            std::vector<std::string>{"1 file could not be saved: Permission denied"});
  EXPECT_EQ(failure_lines(f({"Input/output error", "No space left on device", "No space left on device"})),
            (std::vector<std::string>{"2 files could not be saved: No space left on device",
                                      "1 file could not be saved: Input/output error"}));
  EXPECT_EQ(failure_lines(f({"A", "B", "B", "C", "D", "D", "D"})),
            (std::vector<std::string>{"3 files could not be saved: D", "2 files could not be saved: B",
                                      "2 other files could not be saved for other reasons"}));
}

TEST(ViewCopy, OneCopyPerRecordReusedForThatRecordOnly) {
  test::TempDir temp, src;
  const test::ScopedEnv tmp(test::TEMP_DIR_VARIABLE, utf8(temp.path()));
  const Bytes medium = test::random_bytes(64 * 1024, 4);
  const std::string card = utf8(src / "card.img");
  test::write_file(u8(card), medium);
  const Recovered first = rec("DCIM/100/IMG_0001.JPG", "jpg", 4096, 5000);
  const Recovered other = rec("DCIM/101/IMG_0001.JPG", "jpg", 20480, 7000);

  const std::string a = view_copy(card, "image\ncard", first);
  const std::string b = view_copy(card, "image\ncard", other);
  EXPECT_NE(a, b);
  EXPECT_EQ(u8(a).filename(), "IMG_0001.JPG");
  EXPECT_EQ(u8(b).filename(), "IMG_0001.JPG");
  EXPECT_EQ(u8(a).parent_path().parent_path(), view_folder());
  EXPECT_EQ(view_folder().parent_path(), temp.path());
  EXPECT_EQ(test::read_file(u8(a)), Bytes(medium.begin() + 4096, medium.begin() + 4096 + 5000));
  EXPECT_EQ(test::read_file(u8(b)), Bytes(medium.begin() + 20480, medium.begin() + 20480 + 7000));
  // The same card seen under another name is another source.
  EXPECT_NE(view_copy_path("image\nother card", first), u8(a));
  // A stopped copy leaves nothing that a later opening of the record could take for it.
  const Recovered stopped = rec("IMG_0003.JPG", "jpg", 0, 3000);
  EXPECT_EQ(view_copy(card, "image\ncard", stopped, [] { return true; }), "");
  EXPECT_FALSE(fs::exists(view_copy_path("image\ncard", stopped)));

  // The same record again: the copy is opened as it is, the medium not read.
  fs::remove(u8(card));
  EXPECT_EQ(view_copy(card, "image\ncard", first), a);
  EXPECT_THROW((void)view_copy(card, "image\ncard", rec("IMG_0002.JPG", "jpg", 0, 10)), std::system_error);
}

#ifndef _WIN32
TEST(ViewCopy, ALinkLeftInTheTemporaryFolderIsNotWrittenThrough) {
  test::TempDir temp, src, elsewhere;
  const test::ScopedEnv tmp(test::TEMP_DIR_VARIABLE, utf8(temp.path()));
  test::write_file(src / "card.img", test::random_bytes(8192, 4));
  fs::create_directory_symlink(elsewhere.path(), view_folder());
  EXPECT_THROW((void)view_copy(utf8(src / "card.img"), "k", rec("a.jpg", "jpg", 0, 100)), std::system_error);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// The view folder in a shared temporary folder is the user's own: named for the user,
// made 0700, and one that others may write into or that another user owns is refused,
// never opened from. A copy planted for a record (its key can be worked out from the
// card) is not opened unless it is the user's own file of the record's length and bytes.
TEST(ViewCopy, APlantedViewFolderOrCopyIsNeverOpened) {
  test::TempDir temp, src;
  const test::ScopedEnv tmp(test::TEMP_DIR_VARIABLE, utf8(temp.path()));
  const Bytes medium = test::random_bytes(16 * 1024, 5);
  const std::string card = utf8(src / "card.img");
  test::write_file(u8(card), medium);
  const Recovered photo = rec("IMG_0001.JPG", "jpg", 4096, 3000);
  const Bytes want(medium.begin() + 4096, medium.begin() + 4096 + 3000);
  const fs::path copy = view_copy_path("image\ncard", photo);
  EXPECT_NE(utf8(view_folder().filename()), "sorvel_view") << "the name is the user's own";

  {
    SCOPED_TRACE("a view folder others may write into");
    fs::create_directory(view_folder());
    fs::permissions(view_folder(), fs::perms::all);
    fs::create_directory(copy.parent_path());
    test::write_file(copy, Bytes(3000, 0x66));
    EXPECT_THROW((void)view_copy(card, "image\ncard", photo), std::system_error);
    fs::remove_all(view_folder());
  }
  {
    SCOPED_TRACE("a planted copy of the wrong length in the user's own folder");
    fs::create_directory(view_folder());
    fs::permissions(view_folder(), fs::perms::owner_all);
    fs::create_directory(copy.parent_path());
    test::write_file(copy, Bytes(10, 0x66));
    EXPECT_EQ(view_copy(card, "image\ncard", photo), utf8(copy));
    EXPECT_EQ(test::read_file(copy), want);
  }
  {
    SCOPED_TRACE("the user's own copy of the record's length whose bytes are not the card's");
    test::write_file(copy, Bytes(3000, 0x66));
    EXPECT_EQ(view_copy(card, "image\ncard", photo), utf8(copy));
    EXPECT_EQ(test::read_file(copy), want);
  }
  {
    SCOPED_TRACE("the card gone: the copy made from it is what is left to open");
    fs::rename(card, card + ".away");
    EXPECT_EQ(view_copy(card, "image\ncard", photo), utf8(copy));
    EXPECT_EQ(test::read_file(copy), want);
    fs::rename(card + ".away", card);
    fs::resize_file(card, 0);
    EXPECT_EQ(view_copy(card, "image\ncard", photo), utf8(copy)) << "the card emptied";
    EXPECT_EQ(test::read_file(copy), want);
    test::write_file(u8(card), medium);
  }
  // What the opening leaves: folders only the user can enter.
  struct stat st {};
  ASSERT_EQ(::lstat(view_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  if (::geteuid() == 0) {
    SCOPED_TRACE("another user's folder and copy (made as root with chown)");
    test::write_file(copy, Bytes(3000, 0x66));
    ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    EXPECT_EQ(view_copy(card, "image\ncard", photo), utf8(copy));
    EXPECT_EQ(test::read_file(copy), want) << "another user's file of the right length was not taken";
    ASSERT_EQ(::chown(view_folder().c_str(), 65534, 65534), 0);
    EXPECT_THROW((void)view_copy(card, "image\ncard", photo), std::system_error);
    ASSERT_EQ(::chown(view_folder().c_str(), 0, 0), 0);
  }
}
#endif

}  // namespace
}  // namespace sorvel::core
