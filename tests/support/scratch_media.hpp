#pragma once
// Real media for the tests that need the kernel's view: a small tmpfs that fills up, and
// loop devices over image files. Both need root; each says why it is not there, so a
// test can skip, and undoes itself (unmount, detach) on every way out.
#ifndef _WIN32

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_support.hpp"

namespace sorvel::test {

// Runs a shell command, its output discarded; true when it exited 0.
inline bool shell(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A tmpfs of `bytes` mounted on a fresh folder.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::uint64_t bytes) {
    if (shell("mount -t tmpfs -o size=" + std::to_string(bytes) + " sorvel-test " + shell_quoted(dir_.path().string())))
      mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) shell("umount " + shell_quoted(dir_.path().string()));
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// A loop device over `image`; with `partitions`, its partitions appear as DEVICEpN.
class LoopDevice {
 public:
  LoopDevice(const std::filesystem::path& image, bool partitions) {
    const std::string out = (list_.path() / "dev").string();
    if (!shell("losetup --find --show " + std::string(partitions ? "-P " : "") + shell_quoted(image.string()) + " >" +
               shell_quoted(out)))
      return;
    const Bytes name = read_file(out);
    device_.assign(name.begin(), name.end());
    while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
  }
  ~LoopDevice() {
    if (!device_.empty()) shell("losetup -d " + shell_quoted(device_));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  // The device's path ("/dev/loop3"); empty when it could not be set up.
  [[nodiscard]] const std::string& device() const { return device_; }

 private:
  TempDir list_;
  std::string device_;
};

// `file` made immutable (chattr +i, which holds even for root) where its filesystem and
// the user allow, and let go again on every way out, so that its folder can be removed.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::filesystem::path& file) : file_(file) {
    set_ = shell("chattr +i " + shell_quoted(file_.string()));
  }
  ~ImmutableFile() {
    if (set_) shell("chattr -i " + shell_quoted(file_.string()));
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  // False where chattr +i could not be set: the file is then only as read-only as its mode.
  [[nodiscard]] bool set() const { return set_; }

 private:
  std::filesystem::path file_;
  bool set_ = false;
};

// A filesystem mounted on a fresh folder, unmounted at the end.
class Mount {
 public:
  explicit Mount(const std::string& device) : device_(device) {
    mounted_ = shell("mount " + shell_quoted(device) + " " + shell_quoted(dir_.path().string()));
  }
  ~Mount() {
    if (mounted_) shell("umount " + shell_quoted(dir_.path().string()));
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::string device_;
  TempDir dir_;
  bool mounted_ = false;
};

// A disk image of `mib` MiB with one MBR partition from 1 MiB to the end, made by sfdisk,
// behind a partitioned loop device, its partition formatted ext4 and mounted: the shape
// of a card whose filesystem a user could write to while recovering from it.
struct PartitionedDisk {
  std::filesystem::path image;
  std::optional<LoopDevice> loop;
  std::optional<Mount> mount;
  std::string why_not;  // empty when everything is in place

  PartitionedDisk(const std::filesystem::path& img, unsigned mib) : image(img) {
    if (!shell("command -v sfdisk && command -v mkfs.ext4 && command -v losetup && command -v partx")) {
      why_not = "sfdisk, mkfs.ext4 or losetup missing";
      return;
    }
    if (!shell("truncate -s " + std::to_string(mib) + "M " + shell_quoted(img.string())) ||
        !shell("echo 'start=2048, type=83' | sfdisk -q " + shell_quoted(img.string()))) {
      why_not = "cannot make the partitioned image";
      return;
    }
    loop.emplace(img, true);
    if (loop->device().empty()) {
      why_not = "no loop device (needs root)";
      return;
    }
    const std::string part = loop->device() + "p1";
    // Partition nodes can be slow to come, or need asking for where nothing scans for them.
    for (int tries = 0; tries < 50 && !std::filesystem::exists(part); ++tries) {
      if (tries == 5) shell("partx -a " + shell_quoted(loop->device()));
      shell("sleep 0.1");
    }
    if (!shell("mkfs.ext4 -q -F " + shell_quoted(part))) {
      why_not = "cannot format " + part;
      return;
    }
    mount.emplace(part);
    if (!mount->mounted()) why_not = "cannot mount " + part;
  }
  [[nodiscard]] std::string partition() const { return loop ? loop->device() + "p1" : std::string(); }
};

// An NTFS image made by mkntfs and mounted by ntfs-3g straight from the file: FUSE with
// the image's path as the mount's source and no loop device between, so the files
// written there land inside the image.
struct FuseNtfsImage {
  std::filesystem::path image;
  TempDir dir;
  bool mounted = false;
  std::string why_not;  // empty when everything is in place

  FuseNtfsImage(const std::filesystem::path& img, unsigned mib) : image(img) {
    if (!shell("command -v mkntfs && command -v ntfs-3g && test -c /dev/fuse")) {
      why_not = "mkntfs, ntfs-3g or /dev/fuse missing";
      return;
    }
    if (!shell("truncate -s " + std::to_string(mib) + "M " + shell_quoted(img.string()) + " && mkntfs -F -q -f " +
               shell_quoted(img.string()))) {
      why_not = "cannot make the NTFS image";
      return;
    }
    mounted = shell("ntfs-3g " + shell_quoted(img.string()) + " " + shell_quoted(dir.path().string()));
    if (!mounted) why_not = "cannot mount the image with ntfs-3g (needs root or FUSE)";
  }
  ~FuseNtfsImage() {
    if (mounted && !shell("fusermount -u " + shell_quoted(dir.path().string())))
      shell("umount " + shell_quoted(dir.path().string()));
  }
  FuseNtfsImage(const FuseNtfsImage&) = delete;
  FuseNtfsImage& operator=(const FuseNtfsImage&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return dir.path(); }
};

}  // namespace sorvel::test

#endif
