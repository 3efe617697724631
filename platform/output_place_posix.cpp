#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/output_place.hpp"

namespace sorvel::platform {
namespace {

namespace fs = std::filesystem;

// Stacked devices (partitions, device-mapper, RAID, loop files) are followed this deep.
constexpr int kMaxDepth = 8;

std::string dev_name(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }

// The device's folder in sysfs; partitions lie inside the folder of their disk.
std::string sysfs_dir(dev_t d) {
  char real[PATH_MAX];
  if (::realpath(("/sys/dev/block/" + dev_name(d)).c_str(), real) == nullptr) return {};
  return real;
}

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<dev_t> parse_dev(const std::string& text) {
  unsigned ma = 0, mi = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> ma >> colon >> mi) || colon != ':') return std::nullopt;
  return makedev(ma, mi);
}

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// What the filesystems with device number `d` are mounted from, as /proc/self/mountinfo
// names it: a block device (a btrfs or overlay filesystem reports a number of its own,
// not its disk's), or a file (a FUSE driver such as ntfs-3g given an image straight, with
// no loop device between).
struct MountSources {
  std::set<dev_t> devices;
  std::vector<struct stat> files;
};

MountSources mounted_from(dev_t d) {
  MountSources out;
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = dev_name(d);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, number;
    if (!(fields >> id >> parent >> number) || number != want) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, field;
    if (!(tail >> type >> field)) continue;
    const std::string source = unescaped(field);
    if (!source.starts_with("/")) continue;  // "none", "tmpfs", a server's name
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    if (S_ISBLK(st.st_mode)) {
      out.devices.insert(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
      out.files.push_back(st);
    }
  }
  return out;
}

// What the data of device `d` lies on: `d` itself, the devices it is stacked on, and for
// a loop device or a filesystem mounted from a file that file and the devices of the
// filesystem holding it.
struct Underlying {
  std::set<dev_t> devices;
  std::vector<struct stat> files;
};

void underlying(dev_t d, int depth, Underlying& out) {
  if (depth > kMaxDepth || !out.devices.insert(d).second) return;
  const std::string dir = sysfs_dir(d);
  if (dir.empty()) {
    const MountSources from = mounted_from(d);
    for (dev_t m : from.devices) underlying(m, depth + 1, out);
    for (const struct stat& f : from.files) {
      out.files.push_back(f);
      underlying(f.st_dev, depth + 1, out);
    }
    return;
  }
  std::error_code ec;
  for (const auto& slave : fs::directory_iterator(dir + "/slaves", ec))
    if (const auto s = parse_dev(first_line(slave.path().string() + "/dev"))) underlying(*s, depth + 1, out);
  // A partition of a loop device lies in its backing file too.
  const bool partition = fs::exists(dir + "/partition", ec);
  const std::string backing =
      first_line((partition ? fs::path(dir).parent_path().string() : dir) + "/loop/backing_file");
  struct stat st {};
  if (!backing.empty() && ::stat(backing.c_str(), &st) == 0) {
    out.files.push_back(st);
    underlying(st.st_dev, depth + 1, out);
  }
}

bool inside(const std::string& dir, const std::string& of) {
  return !dir.empty() && !of.empty() && (dir == of || dir.starts_with(of + "/"));
}

// The device number of the filesystem a new file at `path` would be created on.
std::optional<dev_t> filesystem_of(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return std::nullopt;
  for (;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (p == p.parent_path()) return std::nullopt;
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

OutputPlace output_place(const std::string& source, const std::string& output) noexcept {
  try {
    struct stat src {};
    const bool have_src = ::stat(source.c_str(), &src) == 0;
    std::optional<dev_t> medium;
    struct stat out {};
    if (::stat(output.c_str(), &out) == 0) {  // follows links: where the bytes would go
      if (have_src && same_file(out, src)) return OutputPlace::source_itself;
      if (S_ISBLK(out.st_mode) || S_ISCHR(out.st_mode)) return OutputPlace::device;
      medium = out.st_dev;
    } else {
      medium = filesystem_of(output);
    }
    if (!have_src) return OutputPlace::elsewhere;
    // The files holding the source's data: an image, or a loop device's backing file.
    std::vector<struct stat> source_files{src};
    if (S_ISBLK(src.st_mode)) {
      // A loop device's data is its backing file: that file is the source too. (At the
      // deepest level only the device's own backing file is taken.)
      Underlying self;
      underlying(src.st_rdev, kMaxDepth, self);
      for (const auto& f : self.files) {
        if (::stat(output.c_str(), &out) == 0 && same_file(out, f)) return OutputPlace::source_itself;
        source_files.push_back(f);
      }
    }
    if (!medium) return OutputPlace::elsewhere;
    Underlying under;
    underlying(*medium, 0, under);
    // The output's filesystem lives in the source's file: mounted from it through a loop
    // device or by a FUSE driver.
    for (const auto& f : under.files)
      for (const auto& s : source_files)
        if (same_file(f, s)) return OutputPlace::source_medium;
    if (!S_ISBLK(src.st_mode)) return OutputPlace::elsewhere;
    const std::string src_dir = sysfs_dir(src.st_rdev);
    for (dev_t u : under.devices) {
      if (u == src.st_rdev) return OutputPlace::source_medium;
      const std::string u_dir = sysfs_dir(u);
      // A partition of the source disk, or the disk the source partition belongs to.
      if (inside(u_dir, src_dir) || inside(src_dir, u_dir)) return OutputPlace::source_medium;
    }
    return OutputPlace::elsewhere;
  } catch (...) {
    return OutputPlace::elsewhere;
  }
}

}  // namespace sorvel::platform
