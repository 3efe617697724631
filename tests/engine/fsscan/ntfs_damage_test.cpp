// The NTFS walk over the real ntfs-4k image with the damage a failing disk or a crafted
// image brings: torn records, a damaged first record of the table, run lists that leave
// the volume, overlap themselves or claim more than their allocation, attribute lists that
// name the same record again or another file's, a damaged boot sector, sectors that cannot
// be read. Every case is bounded and counted, the rest of the volume is listed as before,
// and the damaged file is marked so.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/fsscan/ntfs_runs_internal.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"

namespace {

using sorvel::Bytes;
using sorvel::ByteView;
using sorvel::test::NtfsFile;
using sorvel::test::NtfsState;
using sorvel::test::RecordEditor;
namespace detail = sorvel::fsscan_detail;

constexpr std::uint64_t kBase = 0;

class NtfsDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto img = sorvel::test::ntfs_image(sorvel::test::kNtfsCases[0]);
    if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
    image_ = sorvel::test::read_file(*img);
    const auto w = sorvel::test::walk(image_, kBase);
    ASSERT_TRUE(w);
    before_ = w->files;
  }

  // The sound listing's file at `path`.
  const NtfsFile& file(const std::string& path) const {
    const NtfsFile* f = sorvel::test::find(before_, path);
    if (f == nullptr) throw std::runtime_error("no " + path + " in the fixture");
    return *f;
  }

  // The listing after the damage, but for the files at `changed`, equals the sound one.
  void expect_rest_unchanged(const std::vector<NtfsFile>& after, const std::set<std::string>& changed) const {
    std::vector<std::string> a, b;
    for (const auto& f : after)
      if (!changed.count(sorvel::test::path_of(f))) a.push_back(sorvel::test::path_of(f) + " " + f.date.value_or(""));
    for (const auto& f : before_)
      if (!changed.count(sorvel::test::path_of(f))) b.push_back(sorvel::test::path_of(f) + " " + f.date.value_or(""));
    EXPECT_EQ(a, b);
  }

  // Rewrites the unnamed $DATA header of record n through `edit(record, attribute)`.
  template <typename Edit>
  void edit_data(std::uint64_t n, Edit edit) {
    RecordEditor editor(image_, kBase);
    Bytes rec = editor.read(n);
    const auto a = editor.attribute(rec, detail::kAttrData);
    ASSERT_TRUE(a && a->non_resident);
    edit(rec, *a);
    editor.write(n, rec);
  }

  static void put_le(Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }

  Bytes image_;
  std::vector<NtfsFile> before_;
};

// A record whose update sequence does not match (a write cut short in its second sector)
// is skipped and counted; nothing else changes.
TEST_F(NtfsDamage, TornRecordIsSkippedAndCounted) {
  const NtfsFile& video = file("video.mp4");
  RecordEditor editor(image_, kBase);
  const auto where = editor.where(video.record);
  image_[where.front().offset + 1022] ^= 0xFF;
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  EXPECT_EQ(sorvel::test::find(w->files, "video.mp4"), nullptr);
  EXPECT_EQ(w->result.counts.mft.torn, 1u);
  expect_rest_unchanged(w->files, {"video.mp4"});
}

// Record 0 torn: the table's runs come from the mirror's copy, and the volume lists whole.
// Both copies gone: no table, no listing (and the quick scan reports no filesystem).
TEST_F(NtfsDamage, DamagedFirstRecordIsTakenFromTheMirror) {
  RecordEditor editor(image_, kBase);
  const auto& g = editor.geometry();
  const std::uint64_t mft = kBase + g.mft_lcn * g.cluster_size;
  std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(mft), 512, 0xA5);
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->result.counts.mft.record0_from_mirror);
  expect_rest_unchanged(w->files, {});

  const std::uint64_t mirror = kBase + g.mirror_lcn * g.cluster_size;
  std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(mirror), 512, 0xA5);
  EXPECT_FALSE(sorvel::test::walk(image_, kBase));
  sorvel::RawDevice dev("ntfs image", std::make_unique<sorvel::test::MemoryMedium>(image_), 512);
  const sorvel::QuickScanResult r = sorvel::quick_scan(dev);
  EXPECT_FALSE(r.fs);
  EXPECT_TRUE(r.files.empty());
}

// A run that reaches past the volume's last cluster is cut at the volume's end: the file
// is damaged and its copy holds only the clusters inside the volume.
TEST_F(NtfsDamage, RunListIntoTheVolumesEndIsCut) {
  const NtfsFile& video = file("video.mp4");
  std::uint64_t total = 0;
  edit_data(video.record, [&](Bytes& rec, const detail::Attribute& a) {
    total = RecordEditor(image_, kBase).geometry().total_clusters;
    ASSERT_GE(a.mapping_pairs.size(), 7u);
    const std::size_t at = a.at + (a.mapping_pairs.data() - ByteView(rec).sub(a.at, 1).data());
    // One run of 74 clusters (a one-byte length) from 5 clusters before the end (a
    // four-byte LCN), then the end mark.
    rec[at] = 0x41;
    rec[at + 1] = 74;
    put_le(rec, at + 2, total - 5, 4);
    rec[at + 6] = 0;
  });
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  const NtfsFile* f = sorvel::test::find(w->files, "video.mp4");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->state, NtfsState::damaged);
  ASSERT_EQ(f->data.runs.size(), 1u);
  EXPECT_EQ(f->data.runs[0].length, 5 * 4096u);
  EXPECT_EQ(f->data.runs[0].offset + f->data.runs[0].length, total * 4096) << "ends with the last whole cluster";
  EXPECT_EQ(sorvel::test::recovered(image_, f->data).size(), 5 * 4096u);
  expect_rest_unchanged(w->files, {"video.mp4"});
}

// A run list whose second run lies on the clusters of its first is cut before it; one
// that claims more clusters than the file's allocation is cut to the allocation.
TEST_F(NtfsDamage, SelfOverlappingOrOverlongRunListsAreCut) {
  const NtfsFile& few = file("Fragmented/a few fragments.bin");
  ASSERT_GE(few.data.runs.size(), 2u);
  const Bytes whole = sorvel::test::recovered(image_, few.data);
  const std::uint64_t first_len = few.data.runs[0].length / 4096;
  edit_data(few.record, [&](Bytes& rec, const detail::Attribute& a) {
    const std::size_t at = a.at + (a.mapping_pairs.data() - ByteView(rec).sub(a.at, 1).data());
    // The first run as it was, then a run of the same length at the same LCN (delta 0).
    const std::size_t first = 1 + (rec[at] & 0x0F) + (rec[at] >> 4);
    rec[at + first] = 0x11;
    rec[at + first + 1] = static_cast<std::uint8_t>(first_len);
    rec[at + first + 2] = 0;
    rec[at + first + 3] = 0;
  });
  auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  const NtfsFile* f = sorvel::test::find(w->files, "Fragmented/a few fragments.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->state, NtfsState::damaged);
  ASSERT_EQ(f->data.runs.size(), 1u);
  const Bytes cut = sorvel::test::recovered(image_, f->data);
  EXPECT_EQ(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first_len * 4096)));
  expect_rest_unchanged(w->files, {"Fragmented/a few fragments.bin"});

  const NtfsFile& video = file("video.mp4");
  edit_data(video.record, [&](Bytes& rec, const detail::Attribute& a) { put_le(rec, a.at + 40, 3 * 4096, 8); });
  w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  f = sorvel::test::find(w->files, "video.mp4");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->state, NtfsState::damaged);
  EXPECT_EQ(sorvel::test::recovered(image_, f->data).size(), 3 * 4096u);
}

// The attribute list of "many fragments.bin" rewritten to name one extension record over
// and over, the base record itself, and a record of another file: each record is read
// once, a record that is not this file's adds nothing, and the stream is cut where its
// pieces stop joining.
TEST_F(NtfsDamage, LoopingAttributeListIsBounded) {
  const NtfsFile& many = file("Fragmented/many fragments.bin");
  const Bytes whole = sorvel::test::recovered(image_, many.data);
  RecordEditor editor(image_, kBase);
  const Bytes rec = editor.read(many.record);
  const auto list = editor.attribute(rec, detail::kAttrAttributeList);
  ASSERT_TRUE(list && list->non_resident) << "the driver keeps this list in a cluster";
  const auto runs = detail::decode_runs(list->mapping_pairs, 0, editor.geometry().total_clusters, 16);
  ASSERT_FALSE(runs.runs.empty());
  const std::size_t at = static_cast<std::size_t>(kBase + runs.runs[0].lcn * 4096);
  const ByteView bytes(image_);
  std::vector<std::size_t> data_entries;  // offsets of the $DATA entries past VCN 0
  std::uint64_t second = 0;
  for (std::size_t p = 0; p + 26 <= list->data_size;) {
    const std::size_t len = bytes.u16le(at + p + 4);
    if (bytes.u32le(at + p) == detail::kAttrData && bytes.u64le(at + p + 8) != 0) {
      if (second == 0) second = bytes.u64le(at + p + 16);
      data_entries.push_back(at + p);
    }
    p += len;
  }
  ASSERT_GE(data_entries.size(), 3u);
  for (std::size_t k = 0; k < data_entries.size(); ++k) {
    const std::uint64_t ref = k == 1   ? (std::uint64_t{0x0001} << 48 | many.record)  // the base itself
                              : k == 2 ? (std::uint64_t{0x0005} << 48 | 5)            // the root folder's record
                                       : second;                                      // the first extension
    put_le(image_, data_entries[k] + 16, ref, 8);
  }
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  const NtfsFile* f = sorvel::test::find(w->files, "Fragmented/many fragments.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->state, NtfsState::damaged);
  const Bytes cut = sorvel::test::recovered(image_, f->data);
  ASSERT_LT(cut.size(), whole.size());
  ASSERT_GT(cut.size(), 0u);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin())) << "what is kept is the file's start";
  expect_rest_unchanged(w->files, {"Fragmented/many fragments.bin"});
}

// The boot sector zeroed: the backup in the volume's last sector stands in, and the quick
// scan lists the volume as before.
TEST_F(NtfsDamage, BackupBootSectorStandsIn) {
  std::fill_n(image_.begin(), 512, 0);
  detail::NtfsWalkOptions opts;
  opts.volume_end = image_.size();
  const auto w = sorvel::test::walk(image_, kBase, opts);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->result.counts.backup_boot);
  expect_rest_unchanged(w->files, {});
  sorvel::RawDevice dev("ntfs image", std::make_unique<sorvel::test::MemoryMedium>(image_), 512);
  const sorvel::QuickScanResult r = sorvel::quick_scan(dev);
  EXPECT_EQ(r.fs, sorvel::FsKind::ntfs);
  EXPECT_EQ(r.files.size(), before_.size());
}

// A deleted file's clusters taken again, as $Bitmap tells: one in its middle makes it
// partly overwritten, its first one overwritten.
TEST_F(NtfsDamage, BitmapGivesTheStateOfDeletedFiles) {
  const NtfsFile& gone = file("trash/Gone with a long name.txt");
  ASSERT_TRUE(gone.deleted);
  ASSERT_EQ(gone.state, NtfsState::intact);
  RecordEditor editor(image_, kBase);
  const Bytes bitmap_rec = editor.read(6);
  const auto bitmap = editor.attribute(bitmap_rec, detail::kAttrData);
  ASSERT_TRUE(bitmap && bitmap->non_resident);
  const auto runs = detail::decode_runs(bitmap->mapping_pairs, 0, editor.geometry().total_clusters, 16);
  ASSERT_EQ(runs.runs.size(), 1u) << "a small volume's bitmap lies in one run";
  const std::uint64_t bitmap_at = kBase + runs.runs[0].lcn * 4096;
  const auto take = [&](std::uint64_t medium_offset) {
    const std::uint64_t lcn = (medium_offset - kBase) / 4096;
    image_[bitmap_at + lcn / 8] |= static_cast<std::uint8_t>(1u << (lcn % 8));
  };
  take(gone.data.runs[0].offset + 5 * 4096);
  auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  EXPECT_EQ(sorvel::test::find(w->files, "trash/Gone with a long name.txt")->state, NtfsState::partly_overwritten);
  take(gone.data.runs[0].offset);
  w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  EXPECT_EQ(sorvel::test::find(w->files, "trash/Gone with a long name.txt")->state, NtfsState::overwritten);
}

// Bytes past the initialised size are zeros whatever the disk holds there; an encrypted
// file is listed and marked, its stored bytes copied as they are.
TEST_F(NtfsDamage, InitialisedSizeAndEncryption) {
  const NtfsFile& video = file("video.mp4");
  const Bytes whole = sorvel::test::recovered(image_, video.data);
  edit_data(video.record, [&](Bytes& rec, const detail::Attribute& a) {
    put_le(rec, a.at + 56, 1000, 8);
    put_le(rec, a.at + 12, a.flags | detail::kAttrEncrypted, 2);
  });
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  const NtfsFile* f = sorvel::test::find(w->files, "video.mp4");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->encrypted);
  EXPECT_TRUE(f->data.encrypted);
  EXPECT_EQ(f->data.initialized, 1000u);
  Bytes want(whole.begin(), whole.begin() + 1000);
  want.resize(whole.size(), 0);
  EXPECT_EQ(sorvel::test::recovered(image_, f->data), want);
}

// Sectors of the table that cannot be read lose the records in them, counted; the reads
// go on past them.
TEST_F(NtfsDamage, UnreadableRecordsAreCounted) {
  const NtfsFile& video = file("video.mp4");
  RecordEditor editor(image_, kBase);
  const std::uint64_t sector = editor.where(video.record).front().offset / 512;
  sorvel::RawDevice dev("ntfs image", std::make_unique<sorvel::test::MemoryMedium>(image_, nullptr, std::set{sector}),
                        512);
  const auto w = sorvel::test::walk(dev, kBase);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->result.counts.mft.unreadable, 1u);
  EXPECT_EQ(sorvel::test::find(w->files, "video.mp4"), nullptr);
  expect_rest_unchanged(w->files, {"video.mp4"});
}

// A boot sector and record 0 that claim a volume and a table of petabytes on a 48 MiB image:
// the table is read no further than the medium holds records, and the listing is the
// volume's (the table's own first run still where it was).
TEST_F(NtfsDamage, HugeClaimsAreHeldToTheMedium) {
  RecordEditor editor(image_, kBase);
  const auto& g = editor.geometry();
  Bytes rec0 = editor.read(0);
  const auto data = editor.attribute(rec0, detail::kAttrData);
  ASSERT_TRUE(data && data->non_resident);
  ASSERT_GE(data->mapping_pairs.size(), 7u);
  const std::size_t at = data->at + (data->mapping_pairs.data() - ByteView(rec0).sub(data->at, 1).data());
  // One run of 2^32 - 1 clusters (a four-byte length) from the table's first cluster (a
  // one-byte LCN), and sizes to match.
  ASSERT_LT(g.mft_lcn, 128u);
  constexpr std::uint64_t kClusters = 0xFFFFFFFF;
  rec0[at] = 0x14;
  put_le(rec0, at + 1, kClusters, 4);
  rec0[at + 5] = static_cast<std::uint8_t>(g.mft_lcn);
  rec0[at + 6] = 0;
  put_le(rec0, data->at + 24, kClusters - 1, 8);
  for (const std::size_t field : {40u, 48u, 56u}) put_le(rec0, data->at + field, kClusters * 4096, 8);
  editor.write(0, rec0);
  put_le(image_, 40, 1ULL << 40, 8);
  const auto w = sorvel::test::walk(image_, kBase);
  ASSERT_TRUE(w);
  EXPECT_LE(w->result.counts.records, image_.size() / 1024);
  EXPECT_TRUE(sorvel::test::find(w->files, "README.TXT")) << "the records in the table's first run still read";
}

// The walk stops where cancel says so and says it was cancelled; with deleted folders
// left alone, the files below them are not listed.
TEST_F(NtfsDamage, CancelAndDeletedFolders) {
  detail::NtfsWalkOptions opts;
  opts.cancel = [] { return true; };
  auto w = sorvel::test::walk(image_, kBase, opts);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->result.cancelled);
  EXPECT_TRUE(w->files.empty());

  opts = {};
  opts.enter_deleted_folders = false;
  w = sorvel::test::walk(image_, kBase, opts);
  ASSERT_TRUE(w);
  for (const auto& f : w->files) EXPECT_NE(f.folder.rfind("trash", 0), 0u) << sorvel::test::path_of(f);
  EXPECT_LT(w->files.size(), before_.size());
}

}  // namespace
