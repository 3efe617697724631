// The one list of a session: files the deep scan finds join those the entries name, each
// file once. Same first byte: the entry's file, with the carver's end only where the
// entry's runs fall short; inside an entry's runs: a part of it; elsewhere: a file of its
// own under "Found by deep scan". Lost entries found later name the carved file at their
// start and take in those inside their runs.

#include "core/session/one_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvel::core {
namespace {

using Kind = ListChange::Kind;

FoundRecord listed(const std::string& name, std::uint64_t offset, std::uint64_t size, std::vector<Extent> runs = {}) {
  if (runs.empty()) runs = {{offset, size}};
  return FoundRecord{Recovered{name, "fs", "jpg", offset, size, runs}, TileStatus::deleted, "2021-07-04 10:00",
                     "DCIM/100CANON"};
}

FoundRecord carved(std::uint64_t offset, std::uint64_t size, std::string ext = "jpg") {
  const std::string name = ext + "_000000_@" + std::to_string(offset) + "." + ext;
  return FoundRecord{Recovered{name, "JPEG image", ext, offset, size, {{offset, size}}}, TileStatus::unknown,
                     std::nullopt, std::string()};
}

// As the deep scan hands out a file of a lost entry.
FoundRecord lost(const std::string& name, std::uint64_t offset, std::uint64_t size) {
  FoundFile f;
  f.name = name;
  f.ext = "jpg";
  f.offset = offset;
  f.size = size;
  f.deleted = true;
  f.date = "2021-07-04 10:00";
  f.folder = "Lost files/100CANON";
  f.extents = {{offset, size}};
  return lost_record(f);
}

TEST(OneList, ACarvedFileIsTheListedFileThatStartsWhereItStarts) {
  struct Case {
    const char* what;
    FoundRecord entry;
    FoundRecord found;
    std::vector<ListChange> changes;
    std::uint64_t size;  // of the entry's record afterwards
    std::vector<Extent> runs;
  };
  const std::vector<Case> cases = {
      {"the entry's size holds", listed("IMG_0001.JPG", 4096, 5000), carved(4096, 4800), {}, 5000, {{4096, 5000}}},
      {"a fragmented entry keeps its runs",
       listed("IMG_0002.JPG", 4096, 6000, {{4096, 2048}, {16384, 3952}}),
       carved(4096, 9000),
       {},
       6000,
       {{4096, 2048}, {16384, 3952}}},
      // The volume ended before the entry's size: the carver saw where the file ends.
      {"runs cut short by the volume's end",
       listed("IMG_0003.JPG", 4096, 90000, {{4096, 8192}}),
       carved(4096, 20000),
       {{Kind::changed, 0}},
       20000,
       {{4096, 20000}}},
      {"an entry without a size",
       listed("IMG_0004.JPG", 4096, 0),
       carved(4096, 7000),
       {{Kind::changed, 0}},
       7000,
       {{4096, 7000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneList list;
    list.listed(c.entry);
    EXPECT_EQ(list.found(c.found), c.changes);
    ASSERT_EQ(list.count(), 1u);
    const FoundRecord& r = list.records()[0];
    EXPECT_EQ(r.rec.path, c.entry.rec.path);
    EXPECT_EQ(r.folder, "DCIM/100CANON");
    EXPECT_EQ(r.date, c.entry.date);
    EXPECT_EQ(r.status, TileStatus::deleted);
    EXPECT_EQ(r.rec.size, c.size);
    EXPECT_EQ(r.rec.extents, c.runs);
  }
}

TEST(OneList, CarvedFilesInsideAListedFileArePartsAndTheRestAreFilesOfTheirOwn) {
  OneList list;
  list.listed(listed("VIDEO.MP4", 10000, 3000, {{10000, 1000}, {50000, 2000}}));
  list.listed(listed("IMG_0001.JPG", 20000, 500));
  // A thumbnail inside the video's first run and one inside its second: parts of it.
  EXPECT_TRUE(list.found(carved(10500, 300)).empty());
  EXPECT_TRUE(list.found(carved(50000, 300)).empty());
  EXPECT_TRUE(list.found(carved(51999, 300)).empty());
  // Between its runs, past them, before everything: files no entry names.
  const auto between = list.found(carved(30000, 400));
  const auto after = list.found(carved(52000, 600, "png"));
  const auto before = list.found(carved(0, 700));
  EXPECT_EQ(between, (std::vector<ListChange>{{Kind::added, 2}}));
  EXPECT_EQ(after, (std::vector<ListChange>{{Kind::added, 3}}));
  EXPECT_EQ(before, (std::vector<ListChange>{{Kind::added, 4}}));
  // The same carved file twice is one.
  EXPECT_TRUE(list.found(carved(30000, 400)).empty());

  ASSERT_EQ(list.count(), 5u);
  for (std::size_t i = 2; i < 5; ++i) {
    const FoundRecord& r = list.records()[i];
    EXPECT_EQ(r.folder, DEEP_FOLDER);
    EXPECT_EQ(r.status, TileStatus::unknown);
    EXPECT_EQ(r.rec.path.substr(r.rec.path.find('@')), "@" + std::to_string(r.rec.offset) + "." + r.rec.ext);
  }
  const std::vector<Recovered> files = list.results();
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].path, "VIDEO.MP4");
  EXPECT_EQ(files[1].path, "IMG_0001.JPG");
  EXPECT_EQ(files[4].offset, 0u);
}

TEST(OneList, ALostEntryNamesTheCarvedFileAtItsStartAndTakesInThoseInsideIt) {
  OneList list;
  list.listed(listed("NEW_0001.JPG", 4096, 1000));
  EXPECT_EQ(list.found(carved(40960, 8000)), (std::vector<ListChange>{{Kind::added, 1}}));
  EXPECT_EQ(list.found(carved(45056, 900)), (std::vector<ListChange>{{Kind::added, 2}}));
  EXPECT_EQ(list.found(carved(81920, 900)), (std::vector<ListChange>{{Kind::added, 3}}));

  // Found after the carved files: the first becomes the entry's file (its size says 12000,
  // more than the carver found), the second lay inside it, the third stays its own.
  const auto changes = list.found(lost("IMG_0007.JPG", 40960, 12000));
  EXPECT_EQ(changes, (std::vector<ListChange>{{Kind::changed, 1}, {Kind::withdrawn, 2}}));
  EXPECT_EQ(list.count(), 3u);
  EXPECT_TRUE(list.withdrawn(2));
  const FoundRecord& named = list.records()[1];
  EXPECT_EQ(named.rec.path, "IMG_0007.JPG");
  EXPECT_EQ(named.folder, "Lost files/100CANON");
  EXPECT_TRUE(named.lost);
  EXPECT_EQ(named.status, TileStatus::deleted);
  EXPECT_EQ(named.rec.size, 12000u);

  // A lost entry of a listed file's start is that file; one elsewhere is a file of its
  // own, and carved files found after it inside its runs are its parts.
  EXPECT_TRUE(list.found(lost("OLD_NEW.JPG", 4096, 1000)).empty());
  EXPECT_EQ(list.found(lost("IMG_0009.JPG", 122880, 5000)), (std::vector<ListChange>{{Kind::added, 4}}));
  EXPECT_TRUE(list.found(carved(124000, 500)).empty());
  EXPECT_EQ(list.found(carved(122880, 5000)), std::vector<ListChange>{});
  EXPECT_EQ(list.count(), 4u);
  const std::vector<Recovered> files = list.results();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[1].path, "IMG_0007.JPG");
  EXPECT_EQ(files[2].offset, 81920u);
  EXPECT_EQ(files[3].path, "IMG_0009.JPG");
}

}  // namespace
}  // namespace sorvel::core
