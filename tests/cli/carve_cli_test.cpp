// sorvel-cli carve and extract, end to end, on a medium built from the committed real
// files (tests/fixtures/carve) at known offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::lines_of;
using test::run_cli;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

// ---------------------------------------------------------------------------------
// The medium

struct Placed {
  const char* fixture;
  // Byte position in the medium. The list runs in ascending offsets, and the tests match row i of
  // the output to entry i, so a new entry must go in at its sorted place.
  std::uint64_t offset;
  // Compared character for character with the sig_name field of the printed row.
  const char* sig_name;
  // Serves as the expected ext field and also as both the prefix and the suffix of the carved file
  // name.
  const char* ext;
};

// Footer-delimited (JPEG, PNG, PDF, ZIP) and size-delimited (MP4 box walk, BMP and RIFF
// size fields) files, at block-, sector- and odd offsets, zeros between them.
const std::vector<Placed> kPlaced = {
    {"exif_thumb.jpg", 4096, "JPEG image", "jpg"}, {"image.png", 65536, "PNG image", "png"},
    {"doc.pdf", 131172, "PDF document", "pdf"},    {"archive.zip", 196608, "ZIP / Office (docx,xlsx,pptx)", "zip"},
    {"clip.mp4", 262144, "MP4 video", "mp4"},      {"win3.bmp", 327681, "BMP image", "bmp"},
    {"tone.wav", 393216, "WAV audio", "wav"},  // the RIFF form names the file
};
// 524288 bytes. The range errors further down spell this out as literals (524288 is the first
// offset past the end, 524000 + 1000 runs over it), so a new size means new numbers there too.
constexpr std::uint64_t kMediumSize = 512 * 1024;

Bytes fixture_bytes(const std::string& name) { return test::read_file(test::fixture("carve/" + name)); }

bool fixtures_present() {
  for (const Placed& p : kPlaced)
    if (!fs::exists(test::fixture(std::string("carve/") + p.fixture))) return false;
  return true;
}

std::string carved_name(const std::string& ext, unsigned n, std::uint64_t offset) {
  std::string num = std::to_string(n);
  // The size is unsigned, so std::min keeps the subtraction from wrapping once the number has more
  // than six digits; such a number stays unpadded.
  num.insert(0, 6 - std::min<std::size_t>(6, num.size()), '0');
  return ext + "_" + num + "_@" + std::to_string(offset) + "." + ext;
}

// Gives each test a fresh medium in its own temporary folder. The parameterized suites below
// derive from it to get the same medium and the same skip when fixtures are missing.
class CarveCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reads a fixture that is
    // not there.
    if (!fixtures_present()) GTEST_SKIP() << "carve fixtures missing";
    Bytes medium(kMediumSize, 0);
    for (const Placed& p : kPlaced) {
      const Bytes f = fixture_bytes(p.fixture);
      // std::copy checks no bounds: every file must end before the next one starts and before
      // kMediumSize.
      std::copy(f.begin(), f.end(), medium.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    medium_ = medium;
    test::write_file(image(), medium);
  }
  // The medium lies inside tmp_, so tests that count the entries of that folder count it as one: 1
  // after a plain carve, 2 after an extract.
  [[nodiscard]] fs::path image() const { return tmp_ / "card.img"; }
  [[nodiscard]] std::string image_arg() const { return image().string(); }

  TempDir tmp_;
  // What the image held when SetUp wrote it. Tests take the expected region from here and compare
  // the image with it to show that a command left the medium alone.
  Bytes medium_;
};

// The part of an output row that the option and interrupt tests compare; path and sig_name are
// left to the tests that run carve without a filter.
struct Row {
  std::string ext;
  std::uint64_t offset;
  std::uint64_t size;
};

// Checks the JSON Lines contract and returns the file rows; fails on any malformed line.
std::vector<json> parse_lines(const std::string& out) {
  std::vector<json> rows;
  for (const std::string& line : lines_of(out)) {
    json j;
    try {
      j = json::parse(line);
    } catch (const json::exception& e) {
      // ADD_FAILURE rather than a fatal assertion, which cannot be used in a function that returns
      // a value. The test is marked failed and the remaining lines are still parsed.
      ADD_FAILURE() << "not a JSON line: " << line;
      continue;
    }
    rows.push_back(j);
  }
  return rows;
}

// The file rows (all but the final count line), after checking the count line and the
// field order of each row.
std::vector<json> file_rows(const std::string& out) {
  std::vector<json> rows = parse_lines(out);
  if (rows.empty()) {
    ADD_FAILURE() << "no output";
    return rows;
  }
  // Taken as a copy, because pop_back would leave a reference to the last element dangling. The
  // pop comes before the check, so rows.size() there counts file rows only: seven files need a
  // count of 7.
  const json last = rows.back();
  rows.pop_back();
  EXPECT_EQ(last, json({{"count", rows.size()}, {"unreadable_sectors", 0}})) << "final line: " << last.dump();
  for (const json& r : rows) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // Comparing vectors makes a missing, extra or reordered key fail. This works because json is
    // ordered_json here, which keeps the keys in the order they were printed; the default json
    // type would sort them.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "sig_name", "ext", "offset", "size"})) << r.dump();
  }
  return rows;
}

// Reduces each row to a string such as jpg@4096+18238 (extension, offset, size), so a mismatch
// prints readably. A missing field turns into "?" or 0 and shows up as a difference instead of an
// exception.
std::vector<std::string> summary(const std::vector<json>& rows) {
  std::vector<std::string> out;
  for (const json& r : rows)
    out.push_back(r.value("ext", std::string("?")) + "@" + std::to_string(r.value("offset", 0ull)) + "+" +
                  std::to_string(r.value("size", 0ull)));
  return out;
}

// Must format exactly as the JSON overload does, since the results of the two are compared with
// each other.
std::vector<std::string> summary(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.ext + "@" + std::to_string(r.offset) + "+" + std::to_string(r.size));
  return out;
}

// Keeps the order of kPlaced, and the expectation helpers below pick rows by index: 0 is the JPEG,
// 1 the PNG, 2 the PDF, 3 the ZIP. Sizes are read from the fixtures at each call.
std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (const Placed& p : kPlaced) rows.push_back({p.ext, p.offset, fixture_bytes(p.fixture).size()});
  return rows;
}

// ---------------------------------------------------------------------------------

TEST_F(CarveCli, DeferPrintsEachRealFileAtItsOffsetThenTheCount) {
  const RunResult r = run_cli({"carve", image_arg()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress when stderr is not a terminal";
  const std::vector<json> rows = file_rows(r.out);
  // Fatal on purpose: the loop below indexes kPlaced by row number and must not run past its end.
  ASSERT_EQ(rows.size(), kPlaced.size()) << r.out;
  // Numbers run per extension from 0. Each extension occurs once in kPlaced, so every expected
  // name has 000000 now; a second JPEG would be expected as jpg_000001.
  std::map<std::string, unsigned> counter;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Placed& p = kPlaced[i];
    const json want = {{"path", carved_name(p.ext, counter[p.ext]++, p.offset)},
                       {"sig_name", p.sig_name},
                       {"ext", p.ext},
                       {"offset", p.offset},
                       {"size", fixture_bytes(p.fixture).size()}};
    EXPECT_EQ(rows[i], want) << rows[i].dump();
  }
  // Describing writes nothing beside the medium.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 1);
}

TEST_F(CarveCli, OutWritesByteIdenticalCopiesUnderTheirNames) {
  const fs::path out = tmp_ / "recovered" / "deep";  // missing parents are created
  const RunResult r = run_cli({"carve", image_arg(), "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> rows = file_rows(r.out);
  ASSERT_EQ(rows.size(), kPlaced.size()) << r.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Placed& p = kPlaced[i];
    const fs::path want_path = out / carved_name(p.ext, 0, p.offset);
    EXPECT_EQ(fs::path(rows[i].value("path", std::string())), want_path) << rows[i].dump();
    ASSERT_TRUE(fs::exists(want_path)) << want_path;
    EXPECT_EQ(test::read_file(want_path), fixture_bytes(p.fixture)) << p.fixture;
  }
  // An exact entry count shows that the run left nothing but the recovered files in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(kPlaced.size()));
}

TEST_F(CarveCli, OutPathsArePrintedAsUtf8NotEscaped) {
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the c of "cup" would become part of \xA9.
  const std::string folder =
      "r\xC3\xA9"
      "cup\xC3\xA9r\xC3\xA9";  // "récupéré"
  const RunResult r = run_cli({"carve", image_arg(), "--types", "png", "--out", (tmp_ / folder).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Searches the raw output, not parsed rows: parsing would turn an escaped character back into
  // the same text and hide the difference.
  EXPECT_NE(r.out.find(folder), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\\u00e9"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(tmp_ / folder / carved_name("png", 0, 65536)));
}

// The expectation is a function, not a list, so that fixtures are read when the test runs, after
// SetUp has had its chance to skip, and not while the cases are being registered.
struct OptionCase {
  // Becomes the suffix of the test name, so it must be unique in the suite and made of letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // Expected rows; empty ext list means "all placed files".
  std::vector<Row> (*want)();
  friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

// The ZIP is not delivered, so it covers nothing: the PNG stored inside it (148 bytes
// into the archive) is found as a file of its own.
std::vector<Row> only_jpg_png() {
  // The third row is the stored PNG, at 196608 + 148 = 196756 and with the full size of the PNG
  // fixture.
  return {all_rows()[0], all_rows()[1], {"png", kPlaced[3].offset + 148, all_rows()[1].size}};
}
// Both ends of the range are tested: the PDF at 131172 lies 100 bytes after --start, and the MP4
// begins exactly at --end 262144 and is left out, so the end is exclusive.
std::vector<Row> pdf_and_zip() { return {all_rows()[2], all_rows()[3]}; }
// --start 65536 is the very offset of the PNG, which must still be found: the start is inclusive.
std::vector<Row> from_png_on() {
  std::vector<Row> r = all_rows();
  r.erase(r.begin());
  return r;
}
std::vector<Row> zip_cut_at_end() {
  std::vector<Row> r = {all_rows()[0], all_rows()[1], all_rows()[2], all_rows()[3]};
  // The ZIP begins before --end and runs past it, so it is reported with the bytes up to there:
  // 200000 - 196608 = 3392.
  r[3].size = 200000 - r[3].offset;
  return r;
}
// The limit itself counts as large enough. The 18238-byte JPEG stays, while the 2630-byte BMP and
// the 2357-byte MP4 drop out.
std::vector<Row> at_least_10000() {
  std::vector<Row> r;
  for (const Row& x : all_rows())
    if (x.size >= 10000) r.push_back(x);
  return r;
}

// The RIFF form decides the type: --types wav finds the WAV, --types avi does not.
std::vector<Row> only_wav() {
  std::vector<Row> r;
  for (const Row& x : all_rows())
    if (x.ext == "wav") r.push_back(x);
  return r;
}
// No file rows, yet file_rows still demands the final line, with a count of 0.
std::vector<Row> nothing() { return {}; }

class CarveCliOptions : public CarveCli, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CarveCliOptions, SelectWhatIsScannedAndDelivered) {
  const OptionCase& c = GetParam();
  std::vector<std::string> args = {"carve", image_arg()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = run_cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(summary(file_rows(r.out)), summary(c.want()));
}

// With --block-size 4096 the JPEG at 4096 (18238 bytes, ending at 22334) spans five blocks, so
// that case shows that a file crossing block borders is still reported once and with its full
// size.
INSTANTIATE_TEST_SUITE_P(
    Cli, CarveCliOptions,
    ::testing::Values(OptionCase{"types_filter", {"--types", "jpg,png"}, only_jpg_png},
                      OptionCase{"range_start_end", {"--start", "131072", "--end", "262144"}, pdf_and_zip},
                      OptionCase{"start_skips_earlier_files", {"--start", "65536"}, from_png_on},
                      OptionCase{"end_cuts_the_last_file", {"--end", "200000"}, zip_cut_at_end},
                      OptionCase{"min_size", {"--min-size", "10000"}, at_least_10000},
                      OptionCase{"small_blocks_same_result", {"--block-size", "4096"}, all_rows},
                      OptionCase{"types_wav_finds_the_wav", {"--types", "wav"}, only_wav},
                      OptionCase{"types_avi_is_not_a_wav", {"--types", "avi"}, nothing}),
    [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------

struct ExtractCase {
  const char* name;
  std::uint64_t offset;
  // offset + size may not exceed kMediumSize, as the test cuts the expected bytes out of medium_
  // with plain iterators.
  std::uint64_t size;
  friend void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }
};

class ExtractCli : public CarveCli, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractCli, CopiesExactlyTheRegion) {
  const ExtractCase& c = GetParam();
  const fs::path dest = tmp_ / "copy.bin";
  const RunResult r =
      run_cli({"extract", image_arg(), std::to_string(c.offset), std::to_string(c.size), dest.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dest), Bytes(medium_.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                         medium_.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size)));
  // The medium and DEST make two. This holds for the empty region as well, so a size of 0 must
  // still create an empty DEST.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2) << "no file but DEST";
}

// The last-byte case ends exactly at 524188 + 100 = 524288, the largest end that is accepted; the
// error cases further down go beyond it.
INSTANTIATE_TEST_SUITE_P(Cli, ExtractCli,
                         ::testing::Values(ExtractCase{"carved_jpeg", 4096, 18238},
                                           ExtractCase{"unaligned_bmp", 327681, 2630},
                                           ExtractCase{"up_to_the_last_byte", kMediumSize - 100, 100},
                                           ExtractCase{"empty_region", 1000, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(CarveCli, ExtractReplacesAnExistingDestOnlyWithForce) {
  const fs::path dest = tmp_ / "copy.bin";
  // Longer than the 18238 bytes written later, so that overwriting without truncating would leave
  // a tail of 0xAB and fail the last check.
  test::write_file(dest, Bytes(100000, 0xAB));
  const RunResult refused = run_cli({"extract", image_arg(), "4096", "18238", dest.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(test::read_file(dest), Bytes(100000, 0xAB)) << "left as it was";

  const RunResult forced = run_cli({"extract", image_arg(), "4096", "18238", dest.string(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(test::read_file(dest), fixture_bytes("exif_thumb.jpg")) << "an older, longer file is replaced whole";
}

TEST_F(CarveCli, ExtractGivesTheSameBytesAsCarveOut) {
  // Offset and length of clip.mp4 written out as a user would type them; 2357 has to follow the
  // fixture if that file is ever replaced.
  const RunResult r = run_cli({"extract", image_arg(), "262144", "2357", (tmp_ / "clip.mp4").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(tmp_ / "clip.mp4"), fixture_bytes("clip.mp4"));
}

// ---------------------------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "IMG" stands for the medium, "DEST" for a scratch file
  // The cases expect 2 for arguments or ranges that are refused and 1 when the request is well
  // formed but the medium cannot be opened or the output folder cannot be made.
  int status;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class CliErrors : public CarveCli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CliErrors, ExitWithAMessageAndNoOutput) {
  const ErrorCase& c = GetParam();
  std::vector<std::string> args;
  // The placeholders are replaced here because the temporary folder exists only once the test
  // runs, while the cases are built earlier. Only a whole argument equal to IMG or DEST is
  // replaced.
  for (const std::string& a : c.args)
    args.push_back(a == "IMG" ? image_arg() : a == "DEST" ? (tmp_ / "dest.bin").string() : a);
  const RunResult r = run_cli(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.out, "");
  // symlink_status does not follow links, so even a dangling link left at DEST would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_ / "dest.bin"))) << "nothing is created";
  // Matters most for the case that passes the medium itself as the output folder.
  EXPECT_EQ(test::read_file(image()), medium_) << "the medium is untouched";
}

// 18446744073709551615 is the largest 64-bit value. Added to 4096 it wraps to 4095, which lies
// inside the medium, so a check on the plain sum would let that range through. One more,
// 18446744073709551616, no longer fits in 64 bits. A start of 513 is refused as no multiple of
// 512.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliErrors,
    ::testing::Values(
        ErrorCase{"carve_without_source", {"carve"}, 2},
        ErrorCase{"carve_unknown_option", {"carve", "IMG", "--bogus"}, 2},
        ErrorCase{"carve_option_without_value", {"carve", "IMG", "--types"}, 2},
        ErrorCase{"carve_block_size_not_a_number", {"carve", "IMG", "--block-size", "8M"}, 2},
        ErrorCase{"carve_start_negative", {"carve", "IMG", "--start", "-512"}, 2},
        ErrorCase{"carve_missing_medium", {"carve", "/nonexistent/sorvel/card.img"}, 1},
        // The output folder cannot be made: a file stands where it should be.
        ErrorCase{"carve_out_folder_is_a_file", {"carve", "IMG", "--out", "IMG"}, 1},
        ErrorCase{"extract_too_few_arguments", {"extract", "IMG", "0", "10"}, 2},
        ErrorCase{"extract_offset_not_a_number", {"extract", "IMG", "x", "10", "DEST"}, 2},
        ErrorCase{"extract_unknown_option", {"extract", "IMG", "0", "10", "DEST", "--quick"}, 2},
        // Ranges are checked against the medium before anything is created.
        ErrorCase{"extract_offset_past_the_end", {"extract", "IMG", "524288", "1", "DEST"}, 2},
        ErrorCase{"extract_size_past_the_end", {"extract", "IMG", "524000", "1000", "DEST"}, 2},
        ErrorCase{"extract_offset_at_the_top", {"extract", "IMG", "18446744073709551615", "1", "DEST"}, 2},
        ErrorCase{"extract_offset_plus_size_overflows", {"extract", "IMG", "4096", "18446744073709551615", "DEST"}, 2},
        ErrorCase{"extract_offset_too_large_for_a_number", {"extract", "IMG", "18446744073709551616", "1", "DEST"}, 2},
        ErrorCase{"carve_start_not_on_a_sector", {"carve", "IMG", "--start", "513"}, 2},
        ErrorCase{"carve_start_past_the_end", {"carve", "IMG", "--start", "1048576"}, 2},
        ErrorCase{"extract_missing_medium", {"extract", "/nonexistent/sorvel/card.img", "0", "10", "DEST"}, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------
// A FAT16 volume made by mkfs.fat and filled by mcopy, one file then deleted by mdel:
// the deep scan ignores the filesystem and finds every file, the deleted one too, at the
// cluster where the tools put it.

bool have_tool(const std::string& name) {
  // The name goes into the shell command unquoted, so pass plain program names only.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CarveCliFatVolume, FindsEveryFileTheToolsWroteDeletedOnesToo) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdel"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  // Has no offset, unlike Placed: mcopy chooses the clusters, and the test looks up the position
  // afterwards.
  struct File {
    const char* fixture;
    const char* ext;
  };
  const std::vector<File> files = {{"exif_thumb.jpg", "jpg"}, {"progressive.jpg", "jpg"}, {"image.png", "png"},
                                   {"doc.pdf", "pdf"},        {"archive.zip", "zip"},     {"clip.mp4", "mp4"},
                                   {"win3.bmp", "bmp"}};
  for (const File& f : files)
    if (!fs::exists(test::fixture(std::string("carve/") + f.fixture))) GTEST_SKIP() << f.fixture << " missing";
  TempDir tmp;
  const std::string img = (tmp / "fat16.img").string();
  std::string copy = "mcopy -i '" + img + "'";
  for (const File& f : files) copy += " '" + test::fixture(std::string("carve/") + f.fixture).string() + "'";
  // -C creates the image, 8192 blocks of 1 KiB. With -s 2 a cluster is 1 KiB, which gives roughly
  // 8000 clusters, above the 4085 that FAT16 needs at least.
  ASSERT_EQ(std::system(("mkfs.fat -C -F 16 -s 2 -n SORVEL '" + img + "' 8192 >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((copy + " ::/").c_str()), 0);
  // Deleting frees the directory entry and the cluster chain but leaves the data in place. It
  // comes after all copies, so no later file can reuse those clusters.
  ASSERT_EQ(std::system(("mdel -i '" + img + "' ::/progressive.jpg").c_str()), 0);

  const Bytes volume = test::read_file(img);
  std::vector<std::string> want;
  for (const File& f : files) {
    const Bytes bytes = fixture_bytes(f.fixture);
    // The volume was read after the deletion, so finding the bytes proves that the deleted file is
    // still there and gives the offset to expect. A fragmented file would not match and stops the
    // test.
    const auto at = std::search(volume.begin(), volume.end(), bytes.begin(), bytes.end());
    ASSERT_NE(at, volume.end()) << f.fixture << " not stored contiguously";
    want.push_back(std::string(f.ext) + "@" + std::to_string(at - volume.begin()) + "+" + std::to_string(bytes.size()));
  }
  // Sorts by offset as a number, the order in which carve prints. From jpg@4096+18238 the part
  // after @ is parsed, and stoull stops at the plus sign, giving 4096. Comparing the strings
  // themselves would sort by extension.
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::stoull(a.substr(a.find('@') + 1)) < std::stoull(b.substr(b.find('@') + 1));
  });

  const RunResult r = run_cli({"carve", img});
  ASSERT_EQ(r.status, 0) << r.err;
  // The lists must match exactly, so the PNG stored inside the ZIP may not appear as an extra row
  // here: the ZIP is delivered and covers it.
  EXPECT_EQ(summary(file_rows(r.out)), want);
}

// ---------------------------------------------------------------------------------

// /dev/zero is a medium of unknown size whose reads never run dry: the scan has no end,
// so Ctrl-C is the only way out: it must stop the scan, close the output and exit 130.
TEST(CarveCliInterrupt, CtrlCStopsAnEndlessScanWith130) {
  RunOptions o;
  o.interrupt_after = std::chrono::milliseconds(1000);
  o.timeout = std::chrono::seconds(30);
  const RunResult r = run_cli({"carve", "/dev/zero"}, o);
  ASSERT_NE(r.status, -1) << "did not stop within 30 s of SIGINT";
  // run_cli reports 128 + signal for a killed child, which is also 130 for SIGINT, so the status
  // alone does not prove an orderly stop. The count line checked below does.
  EXPECT_EQ(r.status, 130) << r.err;
  const std::vector<json> rows = parse_lines(r.out);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(rows.empty()) << "the count of what was delivered";
  EXPECT_EQ(rows.back(), json({{"count", 0}, {"unreadable_sectors", 0}}));
}

// Files are printed as the scan finds them: the card's files lie at its start, before a
// vast stretch of zeros (a sparse image) that the scan is still reading when Ctrl-C
// comes. They are on stdout already, the count says so, and the exit status is 130.
TEST_F(CarveCli, CtrlCInALongScanKeepsTheFilesFoundBeforeIt) {
  // Grows the image to 256 GiB, and the added part reads as zeros. medium_ keeps the old 512 KiB,
  // so it no longer equals the file.
  fs::resize_file(image(), std::uint64_t{256} << 30);
  RunOptions o;
  // Has to leave enough time for the first 512 KiB to be scanned and printed, and still fall
  // within the long stretch of zeros.
  o.interrupt_after = std::chrono::milliseconds(1500);
  o.timeout = std::chrono::seconds(60);
  const RunResult r = run_cli({"carve", image_arg()}, o);
  ASSERT_NE(r.status, -1) << "did not stop within 60 s of SIGINT";
  if (r.status == 0) GTEST_SKIP() << "the scan of 256 GiB ended before the interrupt";
  EXPECT_EQ(r.status, 130) << r.err;
  // file_rows also checks that the final count equals the number of rows printed before the
  // interrupt.
  EXPECT_EQ(summary(file_rows(r.out)), summary(all_rows()));
}

// The live bar goes to stderr when it is a terminal, and stdout stays pure JSON Lines.
// The endless scan gives the bar time to draw however it paces its updates.
TEST(CarveCliInterrupt, ProgressBarGoesToATerminalStderrOnly) {
  RunOptions o;
  // Makes run_cli attach a pseudo-terminal to stderr and return what was drawn there in r.err.
  o.stderr_on_terminal = true;
  o.interrupt_after = std::chrono::milliseconds(1500);
  o.timeout = std::chrono::seconds(30);
  const RunResult r = run_cli({"carve", "/dev/zero"}, o);
  ASSERT_NE(r.status, -1) << "did not stop within 30 s of SIGINT";
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("size unknown"), std::string::npos) << "a live bar without a percentage: " << r.err;
  // Any bar text that strayed into stdout would not parse as JSON and would fail the test here.
  const std::vector<json> rows = parse_lines(r.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), json({{"count", 0}, {"unreadable_sectors", 0}}));
}

}  // namespace
}  // namespace sorvel
