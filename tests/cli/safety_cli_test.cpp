// sorvel-cli tried as a hostile user would: it never writes onto the medium it reads,
// never through a link or over a file, never leaves half a file, and never passes an
// unreadable medium off as an empty one. Real FAT images made by mkfs.fat and mcopy,
// loop devices, a FIFO, /dev/null, a full tmpfs and signals in the middle of a copy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::run_cli;
using test::RunOptions;
using test::RunResult;
using test::shell;
using test::shell_quoted;
using test::TempDir;

const char* const kFiles[] = {"exif_thumb.jpg", "image.png", "doc.pdf"};

// A 16 MiB FAT16 volume holding real files, as mkfs.fat and mcopy make it.
class SafetyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
    std::string copy = "mcopy -i " + shell_quoted(img_.string());
    for (const char* f : kFiles) copy += " " + shell_quoted(test::fixture(std::string("carve/") + f).string());
    ASSERT_TRUE(shell("mkfs.fat -C -F 16 -n SORVEL " + shell_quoted(img_.string()) + " 16384"));
    ASSERT_TRUE(shell(copy + " ::/"));
    original_ = test::read_file(img_);
  }
  void expect_image_untouched() const { EXPECT_EQ(test::read_file(img_), original_) << "the medium changed"; }
  [[nodiscard]] std::string img() const { return img_.string(); }

  TempDir tmp_;
  fs::path img_ = tmp_ / "card.img";
  Bytes original_;
};

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> rows;
  for (const auto& l : test::lines_of(out)) rows.push_back(json::parse(l));
  return rows;
}

bool has_partial(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") return true;
  return false;
}

// ---------------------------------------------------------------------------------
// Writes where they must never go

TEST_F(SafetyCli, AnOutputThatIsTheSourceALinkToItOrADeviceIsRefusedWhateverTheFlags) {
  fs::create_hard_link(img_, tmp_ / "hard.img");
  fs::create_symlink(img_, tmp_ / "soft.img");
  fs::create_symlink("/dev/null", tmp_ / "null");
  for (const std::string& dest : {img(), (tmp_ / "hard.img").string(), (tmp_ / "soft.img").string(),
                                  std::string("/dev/null"), (tmp_ / "null").string()}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(dest + (force ? " --force" : ""));
      std::vector<std::string> args = {"extract", img(), "8192", "512", dest};
      if (force) args.push_back("--force");
      const RunResult r = run_cli(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("refusing to write"), std::string::npos) << r.err;
    }
  }
  const RunResult carve = run_cli({"carve", img(), "--out", (tmp_ / "soft.img").string(), "--force"});
  EXPECT_EQ(carve.status, 1) << carve.err;
  EXPECT_EQ(carve.out, "");
  expect_image_untouched();
  EXPECT_TRUE(fs::is_symlink(tmp_ / "null"));
}

TEST_F(SafetyCli, ALoopDeviceIsNeverWrittenByExtract) {
  test::LoopDevice loop(img_, false);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device (needs root)";
  const std::string dev = loop.device();
  const std::vector<std::vector<std::string>> attempts = {
      {"extract", dev, "8388608", "512", dev},
      {"extract", dev, "8388608", "512", dev, "--force"},
      {"extract", img(), "0", "512", dev, "--force"},
      // The image behind the loop device is its data.
      {"extract", dev, "0", "512", img(), "--force"},
  };
  for (const auto& args : attempts) {
    const RunResult r = run_cli(args);
    EXPECT_EQ(r.status, 1) << args[1] << " -> " << args[4] << ": " << r.err;
  }
  expect_image_untouched();
}

// The source is a card with a partition table; its partition is mounted. A file there
// lies on the source, whether the disk or the partition is read: refused without --force.
TEST(SafetyCliDisk, AnOutputOnAPartitionOfTheSourceDiskNeedsForce) {
  TempDir tmp;
  test::PartitionedDisk disk(tmp / "disk.img", 16);
  if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
  const fs::path on_card = disk.mount->path();
  for (const std::string& source : {disk.loop->device(), disk.partition()}) {
    SCOPED_TRACE(source);
    const std::string dest = (on_card / "sector.bin").string();
    const RunResult refused = run_cli({"extract", source, "0", "512", dest});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dest));
    const RunResult carve_refused = run_cli({"carve", source, "--out", (on_card / "out").string()});
    EXPECT_EQ(carve_refused.status, 1) << carve_refused.err;
    EXPECT_FALSE(fs::exists(on_card / "out"));

    const RunResult forced = run_cli({"extract", source, "0", "512", dest, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(fs::file_size(dest), 512u);
    fs::remove(dest);
    const RunResult elsewhere = run_cli({"extract", source, "0", "512", (tmp / "sector.bin").string()});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    fs::remove(tmp / "sector.bin");
  }
}

// An NTFS image mounted by ntfs-3g straight from the file: recover, carve --out and
// extract into that mount write into the image being read, so each needs --force.
TEST(SafetyCliDisk, AnOutputInsideTheImageMountedByFuseNeedsForce) {
  TempDir tmp;
  test::FuseNtfsImage ntfs(tmp / "ntfs.img", 8);
  if (!ntfs.why_not.empty()) GTEST_SKIP() << ntfs.why_not;
  const std::string img = ntfs.image.string();
  const fs::path inside = ntfs.path();
  const std::vector<std::vector<std::string>> attempts = {
      {"recover", img, "--to", (inside / "recovered").string()},
      {"recover", img, "--deep", "--to", (inside / "recovered").string()},
      {"carve", img, "--out", (inside / "carved").string()},
      {"extract", img, "0", "512", (inside / "sector.bin").string()},
  };
  for (const auto& args : attempts) {
    const RunResult r = run_cli(args);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << args[0] << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(inside / "recovered"));
  EXPECT_FALSE(fs::exists(inside / "carved"));
  EXPECT_FALSE(fs::exists(inside / "sector.bin"));
  const RunResult elsewhere = run_cli({"extract", img, "0", "512", (tmp / "sector.bin").string()});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

// A link standing in DIR under the next output name, pointing at the medium: the copy
// goes to the next free name and neither the link nor the medium is written.
TEST_F(SafetyCli, CarveOutNeverFollowsALinkInTheFolder) {
  const RunResult described = run_cli({"carve", img()});
  ASSERT_EQ(described.status, 0) << described.err;
  const auto want = json_lines(described.out);
  ASSERT_GE(want.size(), 2u);
  const fs::path out = tmp_ / "out";
  fs::create_directories(out);
  const std::string first = want[0]["path"].get<std::string>();
  fs::create_symlink(img_, out / first);

  const RunResult r = run_cli({"carve", img(), "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = json_lines(r.out);
  ASSERT_EQ(got.size(), want.size());
  const fs::path renamed = out / (fs::path(first).stem().string() + "_1" + fs::path(first).extension().string());
  EXPECT_EQ(got[0]["path"], renamed.string());
  const auto off = got[0]["offset"].get<std::size_t>(), size = got[0]["size"].get<std::size_t>();
  EXPECT_EQ(test::read_file(renamed), Bytes(original_.begin() + off, original_.begin() + off + size));
  EXPECT_TRUE(fs::is_symlink(out / first));
  expect_image_untouched();
}

// ---------------------------------------------------------------------------------
// Failures that look like success

// A FIFO opens without a writer and every positioned read of it fails: an error, not
// an empty medium; with --allow-bad-sectors extract writes the zeros and says so.
TEST(SafetyCliUnreadable, AFifoIsAnErrorForEveryCommand) {
  TempDir tmp;
  const std::string fifo = (tmp / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunOptions quick;
  quick.timeout = std::chrono::seconds(30);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", fifo}, {"carve", fifo}, {"extract", fifo, "0", "512", (tmp / "x.bin").string()}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run_cli(args, quick);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("could not read " + fifo), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp / "x.bin"));
  const RunResult allowed = run_cli({"extract", fifo, "0", "1024", (tmp / "x.bin").string(), "--allow-bad-sectors"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("2 unreadable sectors"), std::string::npos) << allowed.err;
  EXPECT_EQ(test::read_file(tmp / "x.bin"), Bytes(1024, 0));
}

TEST(SafetyCliUnreadable, AnEmptyMediumOfUnknownSizeEndsAtOnce) {
  const RunResult r = run_cli({"carve", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"count\":0,\"unreadable_sectors\":0}\n");
}

TEST_F(SafetyCli, AnEndPastTheMediumIsItsEnd) {
  const RunResult plain = run_cli({"carve", img()});
  const RunResult far = run_cli({"carve", img(), "--end", "18446744073709551615"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.out, plain.out);
}

// ---------------------------------------------------------------------------------
// No half files

TEST_F(SafetyCli, AFullDiskLeavesOnlyCompleteFiles) {
  test::SmallTmpfs small(24 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  const RunResult ex = run_cli({"extract", img(), "0", "1048576", (small.path() / "region.bin").string()});
  EXPECT_EQ(ex.status, 1);
  EXPECT_NE(ex.err.find("No space left on device"), std::string::npos) << ex.err;
  EXPECT_TRUE(fs::is_empty(small.path()));

  const fs::path out = small.path() / "out";
  const RunResult r = run_cli({"carve", img(), "--out", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  const auto printed = json_lines(r.out);
  EXPECT_LT(printed.size(), 3u) << "not everything fitted";
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    EXPECT_NE(e.path().extension(), ".part") << "an unfinished file was left";
  }
  EXPECT_EQ(files, printed.size()) << "every file there was reported, and only those";
  for (const auto& row : printed) {
    const auto off = row["offset"].get<std::size_t>(), size = row["size"].get<std::size_t>();
    EXPECT_EQ(test::read_file(row["path"].get<std::string>()),
              Bytes(original_.begin() + off, original_.begin() + off + size));
  }
}

// ---------------------------------------------------------------------------------
// Signals during a copy

// A JPEG, then a 1 GiB AVI whose copy takes a while: the signal lands while the AVI is
// being written, after the JPEG was reported.
class SignalDuringCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes jpeg = test::read_file(test::fixture("carve/exif_thumb.jpg"));
    {
      Bytes head(1u << 20, 0);
      std::copy(jpeg.begin(), jpeg.end(), head.begin() + 4096);
      test::write_file(img_, head);
    }
    std::FILE* f = std::fopen(img_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const unsigned char riff[20] = {'R', 'I', 'F', 'F', 0xF8, 0xFF, 0xFF, 0x3F, 'A', 'V',
                                    'I', ' ', 'L', 'I', 'S',  'T',  4,    0,    0,   0};
    std::fseek(f, 1 << 20, SEEK_SET);
    std::fwrite(riff, 1, sizeof riff, f);
    std::fclose(f);
    fs::resize_file(img_, (1ull << 30) + (2u << 20));  // sparse: costs no disk
    // The JPEG is complete and the AVI's temporary file is there.
    opts_.interrupt_when = [this] { return fs::exists(out_ / "jpg_000000_@4096.jpg") && has_partial(out_); };
    opts_.timeout = std::chrono::seconds(120);
  }
  TempDir tmp_;
  fs::path img_ = tmp_ / "video.img";
  fs::path out_ = tmp_ / "out";
  RunOptions opts_;
};

TEST_F(SignalDuringCopy, CtrlCStopsTheCopyRemovesItAndKeepsWhatWasReported) {
  const RunResult r = run_cli({"carve", img_.string(), "--out", out_.string()}, opts_);
  ASSERT_NE(r.status, -1) << "did not stop";
  EXPECT_EQ(r.status, 130) << r.err;
  const auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0]["ext"], "jpg");
  EXPECT_EQ(rows[1], json({{"count", 1}, {"unreadable_sectors", 0}}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"jpg_000000_@4096.jpg"});
}

// A signal that ends the process at once: the lines printed so far are on stdout, and
// the file being copied is gone.
TEST_F(SignalDuringCopy, TerminationRemovesTheUnfinishedFileAndKeepsThePrintedLines) {
  opts_.signal = SIGTERM;
  const RunResult r = run_cli({"carve", img_.string(), "--out", out_.string()}, opts_);
  ASSERT_NE(r.status, -1) << "did not stop";
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  const auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0]["ext"], "jpg");
  EXPECT_FALSE(has_partial(out_));
}

}  // namespace
}  // namespace sorvel
