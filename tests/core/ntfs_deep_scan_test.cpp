// The deep scan over NTFS volumes, after their quick scan: the carved files join the listed
// ones in one list, and every listed file keeps its record (name, folder, data) and comes
// back with icat's bytes. A small PDF kept inside its file record (resident) is carved too,
// from the raw record whose update sequence still stands in two of its bytes: that carved
// copy is the listed file, never a file of its own, and never what the recovery writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/session/one_list.hpp"
#include "core/session/scan_session.hpp"
#include "platform/utf8_path.hpp"
#include "tests/engine/fsscan/ntfs_fixture.hpp"
#include "tests/support/test_support.hpp"
#ifndef _WIN32
#include "tests/support/scratch_media.hpp"
#endif

namespace sorvel::core {
namespace {

using test::NtfsCase;
using test::OracleFile;

std::string path_of(const FoundRecord& f) { return f.folder.empty() ? f.rec.path : f.folder.str() + "/" + f.rec.path; }

// The list as a session leaves it: each file handed on, changed or withdrawn in turn.
struct ListRun {
  std::vector<FoundRecord> files;
  std::vector<bool> withdrawn;
  std::size_t changed = 0;
  ScanOutcome out;

  [[nodiscard]] std::vector<const FoundRecord*> standing() const {
    std::vector<const FoundRecord*> v;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!withdrawn[i]) v.push_back(&files[i]);
    return v;
  }
};

// `listed`: the quick scan's records already shown, as the window's Deep Scan hands them on.
ListRun scan(const std::filesystem::path& img, bool deep,
             std::optional<std::vector<FoundRecord>> listed = std::nullopt) {
  ListRun run;
  if (listed) {
    run.files = *listed;
    run.withdrawn.assign(listed->size(), false);
  }
  ScanEvents ev;
  ev.file = [&](const FoundRecord& f) {
    run.files.push_back(f);
    run.withdrawn.push_back(false);
  };
  ev.changed = [&](std::size_t i, const FoundRecord& f) {
    ASSERT_LT(i, run.files.size());
    run.files[i] = f;
    ++run.changed;
  };
  ev.withdrawn = [&](std::size_t i) {
    ASSERT_LT(i, run.files.size());
    run.withdrawn[i] = true;
  };
  ScanRequest req{platform::path_utf8(img), std::nullopt, deep, false};
  req.listed = std::move(listed);
  run.out = run_scan(req, ev);
  return run;
}

// (path, digest of the saved bytes) of each record, recovered with its folder.
std::vector<std::pair<std::string, std::string>> recover_all(const std::filesystem::path& img,
                                                             const std::vector<const FoundRecord*>& records) {
  test::TempDir out;
  RecoveryRequest req;
  req.source = platform::path_utf8(img);
  req.out = platform::path_utf8(out.path());
  req.keep_folders = true;
  for (const FoundRecord* f : records) req.items.push_back({f->rec, f->folder, f->date, f->state});
  std::vector<std::pair<std::string, std::string>> got;
  RecoveryEvents ev;
  ev.saved = [&](const SavedFile& s) {
    got.emplace_back(path_of(*records[s.item]), test::fnv1a64(test::read_file(platform::utf8_path(s.path))));
  };
  const RecoveryReport report = run_recovery(req, ev);
  EXPECT_FALSE(report.refused);
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
  std::sort(got.begin(), got.end());
  return got;
}

class NtfsDeepScan : public ::testing::TestWithParam<NtfsCase> {};

// The deep scan changes nothing of what the quick scan listed: the same records, in the
// same order, with the same names, folders and data, and the recovery of each still gives
// icat's bytes, resident files included.
TEST_P(NtfsDeepScan, ListedFilesKeepTheirRecordsAndIcatsBytes) {
  const auto img = test::ntfs_image(GetParam());
  if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
  const std::vector<OracleFile> oracle = test::read_oracle(GetParam());
  ASSERT_FALSE(oracle.empty());
  const ListRun quick = scan(*img, false);
  ASSERT_FALSE(quick.out.error) << *quick.out.error;
  ASSERT_FALSE(quick.out.deep);
  const ListRun deep = scan(*img, true);
  ASSERT_FALSE(deep.out.error) << *deep.out.error;
  ASSERT_EQ(deep.out.fs, FsKind::ntfs);
  ASSERT_TRUE(deep.out.deep);

  ASSERT_GE(deep.files.size(), quick.files.size());
  int resident = 0;
  for (std::size_t i = 0; i < quick.files.size(); ++i) {
    const FoundRecord& q = quick.files[i];
    const FoundRecord& d = deep.files[i];
    SCOPED_TRACE(path_of(q));
    EXPECT_FALSE(deep.withdrawn[i]);
    EXPECT_EQ(d.rec, q.rec);  // name, place, size, runs and FileData
    EXPECT_EQ(d.folder, q.folder);
    EXPECT_EQ(d.date, q.date);
    EXPECT_EQ(d.status, q.status);
    EXPECT_EQ(d.state, q.state);
    EXPECT_EQ(d.rec.sig_name, "fs");
    if (q.rec.data && q.rec.data->resident) ++resident;
  }
  EXPECT_GE(resident, 3);
  // What the deep scan adds lies outside every listed file, under its own folder.
  for (std::size_t i = quick.files.size(); i < deep.files.size(); ++i) {
    if (deep.withdrawn[i]) continue;
    EXPECT_EQ(deep.files[i].folder.str(), DEEP_FOLDER) << deep.files[i].rec.path;
    EXPECT_NE(deep.files[i].rec.sig_name, "fs") << deep.files[i].rec.path;
  }

  std::vector<const FoundRecord*> listed;
  for (std::size_t i = 0; i < quick.files.size(); ++i) listed.push_back(&deep.files[i]);
  std::vector<std::pair<std::string, std::string>> want;
  for (const OracleFile& o : oracle) want.emplace_back(o.path, o.digest);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(recover_all(*img, listed), want);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsDeepScan, ::testing::ValuesIn(test::kNtfsCases),
                         [](const auto& i) { return std::string(i.param.name); });

#ifndef _WIN32

// A PDF small enough to stay inside its file record (a record of 1 KiB holds some 700
// bytes of data), yet no shorter than the 512 bytes the deep scan keeps.
Bytes tiny_pdf(const std::string& title) {
  std::string body =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >> endobj\n"
      "4 0 obj << /Length 44 >> stream\n"
      "BT /F1 12 Tf 20 50 Td (" +
      title +
      ") Tj ET\n"
      "endstream endobj\n"
      "xref\n0 5\n"
      "0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n"
      "0000000115 00000 n \n0000000207 00000 n \n"
      "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n290\n%%EOF\n";
  body.insert(9, "% " + std::string(620 - body.size() - 3, 'x') + "\n");
  return Bytes(body.begin(), body.end());
}

// An NTFS volume made by mkntfs and filled through ntfs-3g: two resident PDFs, one live
// and one deleted, and a PDF too large for its record.
struct PdfVolume {
  test::TempDir dir;
  std::filesystem::path image = dir / "pdfs.img";
  Bytes live = tiny_pdf("kept inside the record");
  Bytes gone = tiny_pdf("deleted, still in its record");
  Bytes large;
  std::string why_not;

  PdfVolume() {
    large = tiny_pdf("stored in clusters");
    const std::string comment = std::string(6000, '%') + "\n";  // a long comment line after the header
    large.insert(large.begin() + 9, comment.begin(), comment.end());
    test::FuseNtfsImage ntfs(image, 8);
    if (!ntfs.why_not.empty()) {
      why_not = ntfs.why_not;
      return;
    }
    std::filesystem::create_directories(ntfs.path() / "Papers");
    test::write_file(ntfs.path() / "Papers" / "invoice.pdf", live);
    test::write_file(ntfs.path() / "Papers" / "old letter.pdf", gone);
    test::write_file(ntfs.path() / "manual.pdf", large);
    std::filesystem::remove(ntfs.path() / "Papers" / "old letter.pdf");
    test::shell("sync");
  }
  // The driver may still be closing the image once its mount is gone.
  void settle() const {
    for (int i = 0; i < 100 && test::shell("fuser -s " + test::shell_quoted(image.string())); ++i)
      test::shell("sleep 0.05");
  }
};

const FoundRecord* listed_as(const ListRun& run, const std::string& path) {
  for (const FoundRecord* f : run.standing())
    if (f->rec.sig_name == "fs" && path_of(*f) == path) return f;
  return nullptr;
}

// The carved copy of a resident PDF starts where the listed file's bytes start: it is that
// file, so the list holds the record's file once, with its folder and data, and the copy
// saved is the PDF as written, its update-sequence bytes put back. A PDF in clusters is
// the listed one in the same way.
TEST(NtfsDeepScanResident, ACarvedResidentPdfIsTheListedFileWithItsBytesPutBack) {
  std::optional<PdfVolume> vol;
  vol.emplace();
  if (!vol->why_not.empty()) GTEST_SKIP() << vol->why_not;
  vol->settle();
  ASSERT_EQ(vol->live.size(), 620u);

  // The carver alone finds the PDFs, the resident ones among them, in the raw bytes.
  CarveOptions copts;
  copts.deliver = Delivery::defer;
  const CarveResult carved = carve(vol->image.string(), "", copts);
  std::vector<std::uint64_t> carved_at;
  for (const Recovered& r : carved.files)
    if (r.ext == "pdf") carved_at.push_back(r.offset);

  const ListRun run = scan(vol->image, true);
  ASSERT_FALSE(run.out.error) << *run.out.error;
  ASSERT_EQ(run.out.fs, FsKind::ntfs);
  ASSERT_TRUE(run.out.deep);

  const FoundRecord* live = listed_as(run, "Papers/invoice.pdf");
  const FoundRecord* gone = listed_as(run, "Papers/old letter.pdf");
  const FoundRecord* large = listed_as(run, "manual.pdf");
  ASSERT_TRUE(live);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(large);
  EXPECT_EQ(live->status, TileStatus::live);
  EXPECT_EQ(gone->status, TileStatus::deleted);
  const Bytes raw = test::read_file(vol->image);
  for (const auto& [f, bytes] : {std::pair{live, &vol->live}, std::pair{gone, &vol->gone}}) {
    SCOPED_TRACE(f->rec.path);
    ASSERT_TRUE(f->rec.data);
    ASSERT_TRUE(f->rec.data->resident);
    EXPECT_EQ(f->rec.size, bytes->size());
    // The medium's bytes there are the record's, update sequence and all: two of them are
    // not the PDF's, so a copy of them alone would come back wrong.
    ASSERT_LE(f->rec.offset + f->rec.size, raw.size());
    const Bytes on_disk(raw.begin() + static_cast<std::ptrdiff_t>(f->rec.offset),
                        raw.begin() + static_cast<std::ptrdiff_t>(f->rec.offset + f->rec.size));
    EXPECT_NE(on_disk, *bytes) << "the PDF does not cross a sector of its record";
    EXPECT_NE(std::find(carved_at.begin(), carved_at.end(), f->rec.offset), carved_at.end())
        << "the carver finds no PDF where the record's data starts";
    const auto standing = run.standing();
    EXPECT_EQ(std::count_if(standing.begin(), standing.end(),
                            [&](const FoundRecord* r) { return r->rec.offset == f->rec.offset; }),
              1);
  }
  // No carved PDF of its own at any listed PDF's start, nor one inside them.
  for (const FoundRecord* f : run.standing()) {
    if (f->rec.sig_name == "fs") continue;
    for (const FoundRecord* pdf : {live, gone, large}) {
      const std::uint64_t from = pdf->rec.extents.empty() ? pdf->rec.offset : pdf->rec.extents.front().offset;
      EXPECT_FALSE(f->rec.offset >= from && f->rec.offset < from + pdf->rec.size)
          << f->rec.path << " at " << f->rec.offset << " is part of " << pdf->rec.path;
    }
  }

  const auto got = recover_all(vol->image, {live, gone, large});
  std::vector<std::pair<std::string, std::string>> want = {
      {"Papers/invoice.pdf", test::fnv1a64(vol->live)},
      {"Papers/old letter.pdf", test::fnv1a64(vol->gone)},
      {"manual.pdf", test::fnv1a64(vol->large)},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// The window's Deep Scan after its quick scan, over the records already shown: the carved
// resident PDFs leave them as they were, and each still comes back as written.
TEST(NtfsDeepScanResident, ADeepScanAfterTheQuickScanLeavesTheResidentPdfsListed) {
  std::optional<PdfVolume> vol;
  vol.emplace();
  if (!vol->why_not.empty()) GTEST_SKIP() << vol->why_not;
  vol->settle();
  const ListRun quick = scan(vol->image, false);
  ASSERT_FALSE(quick.out.error) << *quick.out.error;
  const ListRun deep = scan(vol->image, true, quick.files);
  ASSERT_FALSE(deep.out.error) << *deep.out.error;
  ASSERT_TRUE(deep.out.deep);
  EXPECT_EQ(deep.changed, 0u);
  ASSERT_GE(deep.files.size(), quick.files.size());
  for (std::size_t i = 0; i < quick.files.size(); ++i) {
    SCOPED_TRACE(path_of(quick.files[i]));
    EXPECT_FALSE(deep.withdrawn[i]);
    EXPECT_EQ(deep.files[i].rec, quick.files[i].rec);
    EXPECT_EQ(deep.files[i].folder, quick.files[i].folder);
  }
  for (std::size_t i = quick.files.size(); i < deep.files.size(); ++i)
    if (!deep.withdrawn[i]) ADD_FAILURE() << "carved " << deep.files[i].rec.path << " at " << deep.files[i].rec.offset;
  const FoundRecord* live = listed_as(deep, "Papers/invoice.pdf");
  const FoundRecord* gone = listed_as(deep, "Papers/old letter.pdf");
  ASSERT_TRUE(live);
  ASSERT_TRUE(gone);
  std::vector<std::pair<std::string, std::string>> want = {
      {"Papers/invoice.pdf", test::fnv1a64(vol->live)},
      {"Papers/old letter.pdf", test::fnv1a64(vol->gone)},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(recover_all(vol->image, {live, gone}), want);
}

#endif

}  // namespace
}  // namespace sorvel::core
