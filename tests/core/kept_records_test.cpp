// Records packed for a recovery of millions of files come back as they were kept: every
// field of a directory entry's file, a carved photo's and an NTFS file's, a run list
// larger than a chunk, and the deep scan's changes and withdrawals by number.

#include "core/session/kept_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session/one_list.hpp"

namespace sorvel::core {
namespace {

void expect_same(const FoundRecord& got, const FoundRecord& want) {
  EXPECT_EQ(got.rec, want.rec);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.date, want.date);
  EXPECT_EQ(got.folder, want.folder);
  EXPECT_EQ(got.lost, want.lost);
  EXPECT_EQ(got.encrypted, want.encrypted);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.volume, want.volume);
}

std::vector<FoundRecord> kinds_of_records() {
  FoundRecord entry{Recovered{"IMG_0001.JPG", "fs", "jpg", 1u << 20, 449992, {{1u << 20, 4096}, {9u << 20, 445896}}},
                    TileStatus::deleted, "2021-07-04 10:00", "DCIM/100CANON"};
  entry.state = RecoveryState::partly_overwritten;
  entry.volume = 1;

  FoundRecord carved{Recovered{"jpg_000001_@7340032.jpg", "JPEG image", "jpg", 7340032, 81234, {{7340032, 81234}}},
                     TileStatus::unknown, std::nullopt, std::string(DEEP_FOLDER)};
  carved.rec.photo_date = "2019-12-31 23:59";

  FileData stream;
  stream.size = 12;
  stream.resident = RecordValue{{{3u << 20, 1024}}, 152};
  FoundRecord ntfs{Recovered{"notes.txt", "fs", "txt", 3u << 20, 12, {}, SharedFileData(stream)}, TileStatus::live,
                   "2024-02-29 08:15", "Users/ana/Documents/\xe5\x86\x99\xe7\x9c\x9f"};
  ntfs.encrypted = true;
  ntfs.state = RecoveryState::intact;
  ntfs.volume = 0;

  FoundRecord lost{Recovered{"", "fs", "", 0, 0, {}}, TileStatus::deleted, std::nullopt, std::string()};
  lost.lost = true;
  lost.state = RecoveryState::overwritten;

  // 200,000 runs far apart: some 2 MB packed, more than a chunk holds.
  FoundRecord fragmented{Recovered{"VIDEO.MP4", "fs", "mp4", 1ull << 40, 0, {}}, TileStatus::live, std::nullopt,
                         "DCIM"};
  for (std::uint64_t k = 0; k < 200000; ++k) fragmented.rec.extents.push_back({(1ull << 40) + k * 65536, 4096});
  fragmented.rec.size = 200000ull * 4096;
  fragmented.state = RecoveryState::damaged;
  return {entry, carved, ntfs, lost, fragmented};
}

TEST(KeptRecords, EveryKindOfRecordComesBackAsItWasKept) {
  const std::vector<FoundRecord> records = kinds_of_records();
  KeptRecords kept;
  // Each kind a few times over, so that records lie after the big one and across chunks.
  for (int round = 0; round < 3; ++round)
    for (const FoundRecord& f : records) kept.add(f);
  ASSERT_EQ(kept.size(), 3 * records.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<FoundRecord> got = kept.at(i);
    ASSERT_TRUE(got.has_value());
    expect_same(*got, records[i % records.size()]);
    EXPECT_EQ(kept.status_at(i), records[i % records.size()].status);
  }
  // A folder is held once: its files share the one path.
  EXPECT_EQ(&kept.at(0)->folder.str(), &kept.at(records.size())->folder.str());
}

TEST(KeptRecords, TheDeepScansChangesAndWithdrawalsGoByNumber) {
  const std::vector<FoundRecord> records = kinds_of_records();
  KeptRecords kept;
  for (const FoundRecord& f : records) kept.add(f);
  kept.replace(1, records[0]);
  kept.withdraw(3);
  kept.replace(99, records[0]);  // never added: nothing changes
  kept.withdraw(99);
  ASSERT_EQ(kept.size(), records.size());
  expect_same(*kept.at(1), records[0]);
  EXPECT_FALSE(kept.at(3).has_value());
  EXPECT_FALSE(kept.status_at(3).has_value());
  EXPECT_FALSE(kept.at(99).has_value());
  for (const std::size_t i : {0u, 2u, 4u}) expect_same(*kept.at(i), records[i]);
}

}  // namespace
}  // namespace sorvel::core
