#include "platform/output_place.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char* name_of(OutputPlace p) {
  switch (p) {
    case OutputPlace::elsewhere:
      return "elsewhere";
    case OutputPlace::source_medium:
      return "source_medium";
    case OutputPlace::source_itself:
      return "source_itself";
    case OutputPlace::device:
      return "device";
  }
  return "?";
}

#define EXPECT_PLACE(source, output, want) \
  EXPECT_STREQ(name_of(output_place((source), (output))), name_of(want)) << (source) << " -> " << (output)

TEST(OutputPlace, AnImageAndTheFilesBesideIt) {
  TempDir dir;
  const std::string img = (dir / "card.img").string();
  test::write_file(img, Bytes(4096, 1));
  EXPECT_PLACE(img, img, OutputPlace::source_itself);
  // A new file on the image's own filesystem cannot overwrite the image's bytes.
  EXPECT_PLACE(img, (dir / "copy.bin").string(), OutputPlace::elsewhere);
  EXPECT_PLACE(img, dir.path().string(), OutputPlace::elsewhere);
  EXPECT_PLACE(img, (dir / "new" / "folder" / "x.jpg").string(), OutputPlace::elsewhere);
  EXPECT_PLACE((dir / "missing.img").string(), (dir / "x.bin").string(), OutputPlace::elsewhere);
}

#ifndef _WIN32
TEST(OutputPlace, LinksToTheSourceAndDevices) {
  TempDir dir;
  const std::string img = (dir / "card.img").string();
  test::write_file(img, Bytes(4096, 1));
  fs::create_hard_link(img, dir / "hard.img");
  fs::create_symlink(img, dir / "soft.img");
  fs::create_symlink("/dev/null", dir / "null");
  EXPECT_PLACE(img, (dir / "hard.img").string(), OutputPlace::source_itself);
  EXPECT_PLACE(img, (dir / "soft.img").string(), OutputPlace::source_itself);
  EXPECT_PLACE((dir / "soft.img").string(), img, OutputPlace::source_itself);
  EXPECT_PLACE(img, "/dev/null", OutputPlace::device);
  EXPECT_PLACE(img, (dir / "null").string(), OutputPlace::device);
  EXPECT_PLACE(img, "/dev/zero", OutputPlace::device);
}

// A card image with a partition table behind a loop device, its partition mounted: a
// file on that filesystem lies on the source whether the disk or the partition is read.
TEST(OutputPlace, AFileOnAPartitionOfTheSourceDisk) {
  TempDir dir;
  test::PartitionedDisk disk(dir / "disk.img", 16);
  if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
  const std::string on_card = (disk.mount->path() / "recovered" / "x.jpg").string();
  const std::string disk_dev = disk.loop->device();
  EXPECT_PLACE(disk_dev, on_card, OutputPlace::source_medium);
  EXPECT_PLACE(disk.partition(), on_card, OutputPlace::source_medium);
  EXPECT_PLACE(disk_dev, disk.mount->path().string(), OutputPlace::source_medium);
  EXPECT_PLACE(disk_dev, (dir / "x.jpg").string(), OutputPlace::elsewhere);
  EXPECT_PLACE(disk_dev, disk_dev, OutputPlace::source_itself);
  EXPECT_PLACE(disk_dev, disk.partition(), OutputPlace::device);
  // The loop device's data is the image file: writing either harms the other.
  EXPECT_PLACE(disk_dev, disk.image.string(), OutputPlace::source_itself);
  EXPECT_PLACE(disk.image.string(), on_card, OutputPlace::source_medium);
}
// An NTFS image mounted by a FUSE driver straight from the file (no loop device, no
// /dev node as the mount's source): a file written there lands inside the image. A space
// in the image's name reaches mountinfo escaped.
TEST(OutputPlace, AFileInsideAnImageMountedByFuse) {
  TempDir dir;
  test::FuseNtfsImage ntfs(dir / "my card.img", 8);
  if (!ntfs.why_not.empty()) GTEST_SKIP() << ntfs.why_not;
  const std::string img = ntfs.image.string();
  EXPECT_PLACE(img, (ntfs.path() / "x.jpg").string(), OutputPlace::source_medium);
  EXPECT_PLACE(img, ntfs.path().string(), OutputPlace::source_medium);
  EXPECT_PLACE(img, (ntfs.path() / "new" / "folder").string(), OutputPlace::source_medium);
  EXPECT_PLACE(img, (dir / "x.jpg").string(), OutputPlace::elsewhere);
  // The same image read through a loop device of its own.
  test::LoopDevice loop(ntfs.image, false);
  if (!loop.device().empty()) {
    EXPECT_PLACE(loop.device(), (ntfs.path() / "x.jpg").string(), OutputPlace::source_medium);
  }
}
#else
TEST(OutputPlace, DevicePathsAndTheSourceVolume) {
  TempDir dir;
  const std::string img = (dir / "card.img").string();
  test::write_file(img, Bytes(4096, 1));
  EXPECT_PLACE(img, "NUL", OutputPlace::device);
  EXPECT_PLACE(img, "\\\\.\\PhysicalDrive0", OutputPlace::device);
  EXPECT_PLACE(img, "\\\\.\\C:", OutputPlace::device);
  const std::string tmp = dir.path().string();
  ASSERT_GE(tmp.size(), 2u);
  ASSERT_EQ(tmp[1], ':');
  const std::string here = std::string("\\\\.\\") + tmp[0] + ":";
  const std::string other = std::string("\\\\.\\") + (tmp[0] == 'Z' || tmp[0] == 'z' ? 'C' : 'Z') + ":";
  EXPECT_PLACE(here, (dir / "x.jpg").string(), OutputPlace::source_medium);
  EXPECT_PLACE(other, (dir / "x.jpg").string(), OutputPlace::elsewhere);
}
#endif

}  // namespace
}  // namespace sorvel::platform
