// The NTFS walk over volumes made by mkntfs and filled through ntfs-3g
// (scripts/make-ntfs-fixtures), against The Sleuth Kit's view of each: names, folders,
// deleted flags, sizes and times as fls and istat give them, the bytes of every file,
// live and deleted, as icat gives them, and the recovery state the $Bitmap gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/carve/file_data_read.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"

namespace {

using sorvel::test::kNtfsCases;
using sorvel::test::NtfsCase;
using sorvel::test::NtfsFile;
using sorvel::test::NtfsState;
using sorvel::test::OracleFile;

class NtfsRealMedia : public ::testing::TestWithParam<NtfsCase> {
 protected:
  void SetUp() override {
    img_ = sorvel::test::ntfs_image(GetParam());
    if (!img_) GTEST_SKIP() << "needs xz to unpack the fixture images";
    oracle_ = sorvel::test::read_oracle(GetParam());
    ASSERT_FALSE(oracle_.empty());
  }
  std::optional<std::filesystem::path> img_;
  std::vector<OracleFile> oracle_;
};

// Each file once per name, with what fls and istat say of it: path, deleted flag, size,
// last write in local time; and the state its clusters are in.
TEST_P(NtfsRealMedia, ListsWhatTheSleuthKitLists) {
  sorvel::RawDevice dev(img_->string());
  const auto w = sorvel::test::walk(dev, GetParam().base);
  ASSERT_TRUE(w);
  std::vector<std::string> got, want;
  for (const NtfsFile& f : w->files)
    got.push_back(sorvel::test::path_of(f) + " | " + std::to_string(f.data.size) + " | " +
                  (f.deleted ? "deleted" : "live") + " | " + f.date.value_or("null") + " | " +
                  sorvel::test::state_name(f.state));
  for (const OracleFile& o : oracle_)
    want.push_back(o.path + " | " + std::to_string(o.size) + " | " + (o.deleted ? "deleted" : "live") + " | " +
                   sorvel::test::local_date(o.written).value_or("null") + " | " + o.state);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(w->result.counts.mft.torn, 0u);
  EXPECT_FALSE(w->result.counts.bitmap_missing);
  // "Made late/moved early.txt" (and the files written into records freed early) lie before
  // their folders in the table: they are listed once the table is read through.
  EXPECT_GE(w->result.counts.deferred, 1u);
}

// Every file copied from its data comes back as icat gives it: resident bytes with their
// update sequence put back, runs through fragments and an attribute list, holes and
// compressed units, deleted files as their runs say.
TEST_P(NtfsRealMedia, CopiesEveryFileAsIcatDoes) {
  sorvel::RawDevice dev(img_->string());
  const auto w = sorvel::test::walk(dev, GetParam().base);
  ASSERT_TRUE(w);
  // A name can stand for several records: a deleted file and a later one of that name.
  std::map<std::pair<std::uint64_t, std::string>, const OracleFile*> by_path;
  for (const OracleFile& o : oracle_) by_path[{o.entry, o.path}] = &o;
  std::set<std::string> kinds;
  for (const NtfsFile& f : w->files) {
    const auto it = by_path.find({f.record, sorvel::test::path_of(f)});
    ASSERT_NE(it, by_path.end()) << sorvel::test::path_of(f);
    const OracleFile& o = *it->second;
    const sorvel::Bytes copy = sorvel::test::recovered(dev, f.data);
    EXPECT_EQ(copy.size(), o.length) << o.path;
    EXPECT_EQ(sorvel::test::fnv1a64(copy), o.digest) << o.path << " (" << o.kind << ") differs from icat's bytes";
    kinds.insert(o.kind);
    // How the data is kept, as istat says.
    const bool holes =
        std::any_of(f.data.runs.begin(), f.data.runs.end(), [](const sorvel::DataRun& r) { return r.sparse; });
    EXPECT_EQ(f.data.resident.has_value(), o.kind == "resident") << o.path;
    EXPECT_EQ(f.data.compression_unit != 0, o.kind == "compressed") << o.path;
    if (o.kind == "sparse") {
      EXPECT_TRUE(holes) << o.path;
    }
  }
  // Every image holds each way of keeping data its cluster size allows.
  EXPECT_TRUE(kinds.count("resident") && kinds.count("stored") && kinds.count("sparse"));
  if (std::string(GetParam().name) != "ntfs_64k") {
    EXPECT_TRUE(kinds.count("compressed"));
  }
}

// A picture is made of the same bytes: any stretch of a file read through its data is that
// stretch of its copy (stretches across compression units and record strides included).
TEST_P(NtfsRealMedia, StretchesReadThroughTheDataAreThoseOfTheCopy) {
  sorvel::RawDevice dev(img_->string());
  const auto w = sorvel::test::walk(dev, GetParam().base);
  ASSERT_TRUE(w);
  const sorvel::MediumReadFn read = [&dev](std::uint64_t offset, std::uint64_t length) {
    return dev.read(offset, static_cast<std::int64_t>(length));
  };
  for (const NtfsFile& f : w->files) {
    const sorvel::Bytes copy = sorvel::test::recovered(dev, f.data);
    const std::uint64_t n = copy.size();
    EXPECT_EQ(sorvel::read_file_data(read, f.data, 0, n + 100), copy) << f.name;
    for (const auto& [from, len] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {n / 3, n / 2}, {510, 4}, {65535, 70000}, {n > 7 ? n - 7 : 0, 100}}) {
      if (from >= n) continue;
      const sorvel::Bytes want(copy.begin() + static_cast<std::ptrdiff_t>(from),
                               copy.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + len)));
      EXPECT_EQ(sorvel::read_file_data(read, f.data, from, len), want) << f.name << " at " << from;
    }
  }
}

// A file stored as it is can also be read through the listing's extents alone.
TEST_P(NtfsRealMedia, ExtentsOfStoredFilesHoldTheirBytes) {
  sorvel::RawDevice dev(img_->string());
  const auto w = sorvel::test::walk(dev, GetParam().base);
  ASSERT_TRUE(w);
  int stored = 0;
  for (const NtfsFile& f : w->files) {
    const bool plain = !f.data.resident && f.data.compression_unit == 0 && f.data.initialized == f.data.size &&
                       std::none_of(f.data.runs.begin(), f.data.runs.end(), [](const auto& r) { return r.sparse; });
    if (!plain) continue;
    ++stored;
    std::uint64_t total = 0;
    for (const auto& e : f.extents) total += e.length;
    EXPECT_EQ(total, f.data.size) << f.name;
    EXPECT_EQ(f.extents.front().offset, f.offset) << f.name;
    sorvel::test::TempDir out;
    sorvel::extract_region(dev, f.extents, (out / "copy").string());
    EXPECT_EQ(sorvel::test::read_file(out / "copy"), sorvel::test::recovered(dev, f.data)) << f.name;
  }
  EXPECT_GE(stored, 10);
}

// The quick scan finds the volume (at byte 0, or behind the GPT) and lists the walk's files
// in the walk's order, with the same fields.
TEST_P(NtfsRealMedia, QuickScanListsTheVolume) {
  sorvel::RawDevice dev(img_->string());
  EXPECT_EQ(sorvel::find_fs_base(dev), (sorvel::FsLocation{sorvel::FsKind::ntfs, GetParam().base}));
  const auto w = sorvel::test::walk(dev, GetParam().base);
  ASSERT_TRUE(w);
  const sorvel::QuickScanResult r = sorvel::quick_scan(img_->string());
  ASSERT_EQ(r.fs, sorvel::FsKind::ntfs);
  // $Volume's name, as mkntfs -L gave it, before the scan and after it.
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_EQ(r.volumes[0].label, "SORVEL");
  EXPECT_EQ(sorvel::find_volumes(dev).at(0).label, "SORVEL");
  ASSERT_EQ(r.files.size(), w->files.size());
  for (std::size_t k = 0; k < r.files.size(); ++k) {
    const sorvel::FoundFile& g = r.files[k];
    const NtfsFile& f = w->files[k];
    EXPECT_EQ(g.name, f.name);
    EXPECT_EQ(g.folder, f.folder);
    EXPECT_EQ(g.size, f.data.size);
    EXPECT_EQ(g.deleted, f.deleted);
    EXPECT_EQ(g.date, f.date);
    EXPECT_EQ(g.offset, f.offset);
    EXPECT_EQ(g.extents, f.extents);
    EXPECT_EQ(g.encrypted, f.encrypted);
    // The description comes along where the extents alone would copy the file wrong.
    if (g.data) {
      EXPECT_EQ(*g.data, f.data) << f.name;
    } else {
      EXPECT_FALSE(f.data.resident || f.data.compression_unit != 0 || f.data.initialized < f.data.size) << f.name;
    }
  }
}

// What the fixtures are made to hold is there: hard links, a file whose runs spill into an
// attribute list (the largest cluster sizes excepted), files in a deleted folder, an
// orphan under "Lost files", deleted files overwritten since.
TEST_P(NtfsRealMedia, HoldsTheCasesItWasMadeFor) {
  std::map<std::uint64_t, int> names_per_entry;
  std::set<std::string> paths, states;
  for (const OracleFile& o : oracle_) {
    ++names_per_entry[o.entry];
    paths.insert(o.path);
    if (o.deleted) states.insert(o.state);
  }
  EXPECT_TRUE(std::any_of(names_per_entry.begin(), names_per_entry.end(), [](const auto& e) { return e.second == 3; }))
      << "a file with three names";
  for (const char* p :
       {"Lost files/lost photo.jpg", "trash/inner/deeper gone.txt", "Made late/moved early.txt",
        "Ελληνικά/🙂 smile.png", "a/b/c/d/e/f/g/h/deep file.txt", "A long file name with a short twin.txt"})
    EXPECT_TRUE(paths.count(p)) << p;
  EXPECT_TRUE(states.count("intact") && states.count("overwritten"));
  EXPECT_FALSE(paths.count("with a stream.txt:secret")) << "a named stream is no file";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsRealMedia, ::testing::ValuesIn(kNtfsCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The run list of "many fragments.bin" does not fit its record: the attribute list names
// the extension records that hold the rest, and the file still comes back whole.
TEST(NtfsRealMediaAttributeList, FragmentsInExtensionRecordsJoin) {
  for (const NtfsCase& c : {kNtfsCases[0], kNtfsCases[3]}) {
    const auto img = sorvel::test::ntfs_image(c);
    if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
    sorvel::Bytes bytes = sorvel::test::read_file(*img);
    const auto w = sorvel::test::walk(bytes, c.base);
    ASSERT_TRUE(w);
    const NtfsFile* f = sorvel::test::find(w->files, "Fragmented/many fragments.bin");
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_GE(f->extents.size(), 900u) << c.name << ": a fragment per hole";
    sorvel::test::RecordEditor editor(bytes, c.base);
    const sorvel::Bytes rec = editor.read(f->record);
    EXPECT_TRUE(editor.attribute(rec, sorvel::fsscan_detail::kAttrAttributeList)) << c.name;
    EXPECT_EQ(f->state, NtfsState::intact) << c.name;
  }
}

}  // namespace
