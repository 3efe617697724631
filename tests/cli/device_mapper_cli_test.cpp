// A card with one sector that the kernel cannot read: a device-mapper table over a loop
// device, linear around one sector of the `error` target, placed in the middle of a
// folder of 90 files. sorvel-cli list lists the files after the bad sector and counts it,
// and carve reads through it. Needs root and a kernel with device-mapper; skips where
// there is none (dmsetup cannot talk to the kernel).

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Why device-mapper cannot be used here; empty when it can.
std::string why_no_device_mapper() {
  if (::geteuid() != 0) return "needs root";
  if (!test::shell("command -v dmsetup")) return "dmsetup missing";
  if (!test::shell("dmsetup targets | grep -q '^error'")) return "no device-mapper in this kernel";
  return {};
}

// A device-mapper device, removed at the end.
class DmDevice {
 public:
  DmDevice(std::string name, const std::string& table) : name_(std::move(name)) {
    created_ =
        test::shell("printf '%s' " + test::shell_quoted(table) + " | dmsetup create " + test::shell_quoted(name_));
  }
  ~DmDevice() {
    if (created_) test::shell("dmsetup remove --retry " + test::shell_quoted(name_));
  }
  DmDevice(const DmDevice&) = delete;
  DmDevice& operator=(const DmDevice&) = delete;
  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] std::string path() const { return "/dev/mapper/" + name_; }

 private:
  std::string name_;
  bool created_ = false;
};

// The sector of the long-name entry holding "ber 45" (then the zero cluster word and
// ".d") of "long file name number 45.dat" in the FAT32 fixture.
std::optional<std::uint64_t> sector_of_file_45(const Bytes& img) {
  const std::string units = std::string(
                                "b\0e\0r\0 \0"
                                "4\0"
                                "5\0",
                                12) +
                            std::string(2, '\0') + std::string(".\0d\0", 4);
  const std::string_view hay(reinterpret_cast<const char*>(img.data()), img.size());
  const std::size_t at = hay.find(units);
  if (at == std::string_view::npos) return std::nullopt;
  return at / 512;
}

TEST(DeviceMapperErrorTarget, ListKeepsTheFilesAfterAnUnreadableSectorAndCountsIt) {
  if (const std::string why = why_no_device_mapper(); !why.empty()) GTEST_SKIP() << why;
  const auto fixture = test::unpacked_fixture("fs/fat32.img.xz");
  if (!fixture) GTEST_SKIP() << "needs xz to unpack the fixture images";
  test::TempDir dir;
  const fs::path img = dir / "card.img";
  fs::copy_file(*fixture, img);
  const auto bad = sector_of_file_45(test::read_file(img));
  ASSERT_TRUE(bad);
  const std::uint64_t sectors = fs::file_size(img) / 512;
  test::LoopDevice loop(img, false);
  ASSERT_FALSE(loop.device().empty());
  const std::string table = "0 " + std::to_string(*bad) + " linear " + loop.device() + " 0\n" + std::to_string(*bad) +
                            " 1 error\n" + std::to_string(*bad + 1) + " " + std::to_string(sectors - *bad - 1) +
                            " linear " + loop.device() + " " + std::to_string(*bad + 1) + "\n";
  const DmDevice dm("sorvel-test-" + std::to_string(::getpid()), table);
  ASSERT_TRUE(dm.created()) << table;

  const test::RunResult r = test::run_cli({"list", dm.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = test::lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  const json summary = json::parse(lines.back());
  EXPECT_EQ(summary["fs"], "fat");
  EXPECT_EQ(summary["unreadable_sectors"], 1);
  const auto listed = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return json::parse(l).value("name", "") == name; });
  };
  EXPECT_FALSE(listed("long file name number 45.dat"));
  EXPECT_TRUE(listed("long file name number 90.dat")) << "after the bad sector";

  const test::RunResult c = test::run_cli({"carve", dm.path()});
  ASSERT_EQ(c.status, 0) << c.err;
  const auto carved = test::lines_of(c.out);
  ASSERT_FALSE(carved.empty());
  EXPECT_EQ(json::parse(carved.back())["unreadable_sectors"], 1);
}

}  // namespace
}  // namespace sorvel
