// quick_scan_bench: the quick scan against The Sleuth Kit's `fls -r` on the same images, in
// one run. It builds a FAT32 volume (mkfs.fat, filled by mcopy from a staging tree), an
// exFAT volume (mkfs.exfat, filled by the small writer below) and an NTFS volume (mkntfs,
// filled through the ntfs-3g driver: root and FUSE needed), each holding 100,000 small files
// in 3,030 folders, then times the listers on each and prints the ratio and the peak memory
// of each lister. Two more images hold one deleted folder of 10,000 files each (FAT32: in
// 100 subfolders, removed by mdeltree; exFAT: one NoFatChain run, deleted as Windows
// deletes), and a disk of the FAT32 and exFAT images as its two partitions (fls runs once
// per partition). A crafted NTFS table of a million records (bench/ntfs_images.hpp) shows the
// walk's memory bound. With --baseline-cli, another build of sorvel-cli is timed on the same
// images in the same run, for before/after figures.
//
// Usage: quick_scan_bench [--runs N] [--keep DIR] [--baseline-cli PATH] [--only NAMES]
//        quick_scan_bench --scan IMAGE [N]   (N in-process scans as timed, for a profiler)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/machine.hpp"
#include "bench/ntfs_images.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 30;
constexpr int kSubFolders = 100;                   // per top folder: 30 + 3,000 folders in all
constexpr int kFiles = 100000;                     // spread over the 3,000 leaf folders
constexpr std::uint64_t kImageBytes = 1ULL << 30;  // sparse: only metadata is written

// Half short 8.3 names, half long names, as a camera card next to a computer's folder has.
std::string file_name(int k) {
  char buf[64];
  if (k % 2 == 0) {
    std::snprintf(buf, sizeof buf, "P%07d.JPG", k);
  } else {
    std::snprintf(buf, sizeof buf, "Holiday photo %06d at the beach.jpeg", k);
  }
  return buf;
}

std::string folder_name(int top, int sub) {
  char buf[64];
  if (sub < 0) {
    std::snprintf(buf, sizeof buf, "Folder %02d", top);
  } else {
    std::snprintf(buf, sizeof buf, "%03dCANON", sub);
  }
  return buf;
}

// Calls fn(top, sub, k) for each file k of each leaf folder, in order.
template <typename Fn>
void for_each_file_of(int top, int sub, Fn fn) {
  const int leaf = top * kSubFolders + sub;
  const int leaves = kTopFolders * kSubFolders;
  for (int k = leaf; k < kFiles; k += leaves) fn(k);
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

void must(int status, const std::string& what) {
  if (status != 0) throw std::runtime_error(what + " failed");
}

// ---- FAT32: real tools ----------------------------------------------------------------------

void make_fat32(const fs::path& dir, const fs::path& img) {
  const fs::path staging = dir / "staging";
  for (int t = 0; t < kTopFolders; ++t) {
    for (int s = 0; s < kSubFolders; ++s) {
      const fs::path leaf = staging / folder_name(t, -1) / folder_name(t, s);
      fs::create_directories(leaf);
      for_each_file_of(t, s, [&](int k) { std::ofstream(leaf / file_name(k)) << "sorvel bench file " << k << "\n"; });
    }
  }
  must(sh("truncate -s " + std::to_string(kImageBytes) + " '" + img.string() + "'"), "truncate");
  must(sh("mkfs.fat -F 32 -s 8 -n BENCH '" + img.string() + "' >/dev/null"), "mkfs.fat");
  must(sh("cd '" + staging.string() + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + img.string() + "' * ::/"), "mcopy");
  fs::remove_all(staging);
}

constexpr int kDeletedFiles = 10000;

// A FAT32 volume whose one folder of 10,000 files, in 100 subfolders (mtools slows to a
// crawl on 10,000 names in one folder), was removed by mdeltree.
void make_fat32_deleted(const fs::path& dir, const fs::path& img) {
  const fs::path staging = dir / "staging-deleted";
  for (int k = 0; k < kDeletedFiles; ++k) {
    const fs::path folder = staging / "Deleted folder" / folder_name(0, k % 100);
    fs::create_directories(folder);
    std::ofstream(folder / file_name(k)) << "sorvel bench file " << k << "\n";
  }
  must(sh("truncate -s " + std::to_string(kImageBytes) + " '" + img.string() + "'"), "truncate");
  must(sh("mkfs.fat -F 32 -s 8 -n BENCH '" + img.string() + "' >/dev/null"), "mkfs.fat");
  must(sh("cd '" + staging.string() + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + img.string() + "' * ::/"), "mcopy");
  must(sh("MTOOLS_SKIP_CHECK=1 mdeltree -i '" + img.string() + "' '::/Deleted folder'"), "mdeltree");
  fs::remove_all(staging);
}

// ---- exFAT: mkfs.exfat, then entry sets written straight into the image -----------------------

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class ExfatWriter {
 public:
  explicit ExfatWriter(const fs::path& img) : fd_(::open(img.c_str(), O_RDWR)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + img.string());
    auto boot = pread(0, 512);
    bps_ = 1U << boot[108];
    cluster_ = bps_ << boot[109];
    fat_off_ = static_cast<std::uint64_t>(u32(boot, 80)) * bps_;
    heap_off_ = static_cast<std::uint64_t>(u32(boot, 88)) * bps_;
    clusters_ = u32(boot, 92);
    root_ = u32(boot, 96);
    fat_ = pread(fat_off_, (static_cast<std::uint64_t>(clusters_) + 2) * 4);
    // The root as mkfs left it: one cluster holding the label, bitmap and up-case entries.
    root_dir_.clusters = {root_};
    root_dir_.data = pread(cl_to_off(root_), cluster_);
    while (root_dir_.used < root_dir_.data.size() && root_dir_.data[root_dir_.used] != 0) {
      if (root_dir_.data[root_dir_.used] == 0x81) {
        bitmap_cluster_ = u32(root_dir_.data, root_dir_.used + 20);
        bitmap_ = pread(cl_to_off(bitmap_cluster_), (clusters_ + 7) / 8);
      }
      root_dir_.used += 32;
    }
    if (bitmap_.empty()) throw std::runtime_error("no allocation bitmap in the exFAT root");
    for (std::uint32_t c = 2; c < clusters_ + 2; ++c) {
      if ((bitmap_[(c - 2) / 8] >> ((c - 2) % 8)) & 1) next_ = c + 1;
    }
  }
  ~ExfatWriter() { ::close(fd_); }
  ExfatWriter(const ExfatWriter&) = delete;
  ExfatWriter& operator=(const ExfatWriter&) = delete;

  // One folder of 10,000 files written as one NoFatChain run, then deleted as Windows
  // deletes: the InUse bits of its sets and its children's cleared, its clusters freed.
  void fill_deleted_folder() {
    const std::size_t sets_bytes = static_cast<std::size_t>(kDeletedFiles) * 32 * 5;
    Dir d;
    const std::uint32_t run = static_cast<std::uint32_t>((sets_bytes + cluster_ - 1) / cluster_);
    for (std::uint32_t k = 0; k < run; ++k) d.clusters.push_back(alloc());
    d.data.assign(static_cast<std::size_t>(run) * cluster_, 0);
    d.contiguous = true;
    d.entry_at = append_set(root_dir_, "Deleted folder", 0x10, d.clusters[0], cluster_);
    std::vector<std::uint32_t> files;
    for (int k = 0; k < kDeletedFiles; ++k) {
      files.push_back(alloc());
      append_set(d, file_name(k), 0x20, files.back(), 100 + static_cast<std::uint64_t>(k % 900));
    }
    close_dir(root_dir_, d);
    // Deletion: every set below and the folder's own one lose their InUse bits (the
    // checksums stay, computed with them set) and every cluster is freed.
    for (std::size_t at = 0; at < d.used; at += 32) d.data[at] &= 0x7F;
    write_dir(d);
    std::uint8_t* own = &root_dir_.data[d.entry_at];
    for (std::size_t e = 0; e <= own[1]; ++e) own[32 * e] &= 0x7F;
    for (const std::uint32_t c : d.clusters) release(c);
    for (const std::uint32_t c : files) release(c);
    write_dir(root_dir_);
    pwrite(fat_off_, fat_);
    pwrite(cl_to_off(bitmap_cluster_), bitmap_);
  }

  void fill() {
    for (int t = 0; t < kTopFolders; ++t) {
      Dir top = open_dir(root_dir_, folder_name(t, -1));
      for (int s = 0; s < kSubFolders; ++s) {
        Dir leaf = open_dir(top, folder_name(t, s));
        for_each_file_of(t, s, [&](int k) {
          const std::uint32_t first = alloc();
          append_set(leaf, file_name(k), 0x20, first, 100 + static_cast<std::uint64_t>(k % 900));
        });
        close_dir(top, leaf);
      }
      close_dir(root_dir_, top);
    }
    write_dir(root_dir_);
    pwrite(fat_off_, fat_);
    pwrite(cl_to_off(bitmap_cluster_), bitmap_);
  }

 private:
  struct Dir {
    std::vector<std::uint32_t> clusters;
    std::vector<std::uint8_t> data;
    std::size_t used = 0;
    std::size_t entry_at = 0;  // where this directory's own set starts in its parent
    bool contiguous = false;   // its clusters were taken as one run: NoFatChain, no FAT chain
  };

  std::vector<std::uint8_t> pread(std::uint64_t off, std::uint64_t len) {
    std::vector<std::uint8_t> b(len);
    if (::pread(fd_, b.data(), len, static_cast<off_t>(off)) != static_cast<ssize_t>(len)) {
      throw std::runtime_error("short read of the exFAT image");
    }
    return b;
  }
  void pwrite(std::uint64_t off, const std::vector<std::uint8_t>& b) {
    if (::pwrite(fd_, b.data(), b.size(), static_cast<off_t>(off)) != static_cast<ssize_t>(b.size())) {
      throw std::runtime_error("short write to the exFAT image");
    }
  }
  std::uint64_t cl_to_off(std::uint32_t c) const { return heap_off_ + static_cast<std::uint64_t>(c - 2) * cluster_; }

  std::uint32_t alloc() {
    if (next_ >= clusters_ + 2) throw std::runtime_error("exFAT image full");
    const std::uint32_t c = next_++;
    bitmap_[(c - 2) / 8] = static_cast<std::uint8_t>(bitmap_[(c - 2) / 8] | (1U << ((c - 2) % 8)));
    put32(&fat_[4 * static_cast<std::size_t>(c)], 0xFFFFFFFF);
    return c;
  }

  void release(std::uint32_t c) {
    bitmap_[(c - 2) / 8] = static_cast<std::uint8_t>(bitmap_[(c - 2) / 8] & ~(1U << ((c - 2) % 8)));
    put32(&fat_[4 * static_cast<std::size_t>(c)], 0);
  }

  static std::uint16_t set_checksum(const std::uint8_t* set, std::size_t len) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      if (i == 2 || i == 3) continue;
      sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
  }

  // Appends a file or folder entry set (names are ASCII here, so up-casing is toupper).
  std::size_t append_set(Dir& dir, const std::string& name, std::uint16_t attrs, std::uint32_t first,
                         std::uint64_t size) {
    const std::size_t parts = (name.size() + 14) / 15;
    std::vector<std::uint8_t> set(32 * (2 + parts), 0);
    constexpr std::uint32_t kStamp = (40U << 25) | (5U << 21) | (6U << 16) | (7U << 11) | (8U << 5) | 5U;
    set[0] = 0x85;
    set[1] = static_cast<std::uint8_t>(1 + parts);
    put16(&set[4], attrs);
    put32(&set[8], kStamp);
    put32(&set[12], kStamp);
    put32(&set[16], kStamp);
    std::uint8_t* st = &set[32];
    st[0] = 0xC0;
    st[1] = 0x01;  // allocation possible, FAT chain valid
    st[3] = static_cast<std::uint8_t>(name.size());
    std::uint16_t hash = 0;
    for (char ch : name) {
      const auto up = static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(ch)));
      hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (up & 0xFF));
      hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (up >> 8));
    }
    put16(&st[4], hash);
    put64(&st[8], size);
    put32(&st[20], first);
    put64(&st[24], size);
    for (std::size_t p = 0; p < parts; ++p) {
      std::uint8_t* ne = &set[64 + 32 * p];
      ne[0] = 0xC1;
      for (std::size_t u = 0; u < 15 && 15 * p + u < name.size(); ++u) {
        put16(&ne[2 + 2 * u], static_cast<std::uint8_t>(name[15 * p + u]));
      }
    }
    put16(&set[2], set_checksum(set.data(), set.size()));
    if (dir.contiguous && dir.used + set.size() > dir.data.size()) throw std::runtime_error("run too short");
    while (dir.used + set.size() > dir.data.size()) {
      const std::uint32_t c = alloc();
      put32(&fat_[4 * static_cast<std::size_t>(dir.clusters.back())], c);
      dir.clusters.push_back(c);
      dir.data.resize(dir.data.size() + cluster_, 0);
    }
    const std::size_t at = dir.used;
    std::copy(set.begin(), set.end(), dir.data.begin() + static_cast<std::ptrdiff_t>(at));
    dir.used += set.size();
    return at;
  }

  Dir open_dir(Dir& parent, const std::string& name) {
    Dir d;
    d.clusters = {alloc()};
    d.data.assign(cluster_, 0);
    d.entry_at = append_set(parent, name, 0x10, d.clusters[0], cluster_);
    return d;
  }

  // Records the folder's final length in its parent's set and writes its clusters.
  void close_dir(Dir& parent, const Dir& d) {
    std::uint8_t* set = &parent.data[d.entry_at];
    const std::uint64_t len = static_cast<std::uint64_t>(d.clusters.size()) * cluster_;
    put64(&set[32 + 8], len);
    put64(&set[32 + 24], len);
    if (d.contiguous) {
      set[32 + 1] = 0x03;  // allocation possible, NoFatChain
      for (const std::uint32_t c : d.clusters) put32(&fat_[4 * static_cast<std::size_t>(c)], 0);
    }
    put16(&set[2], set_checksum(set, 32 * (1 + static_cast<std::size_t>(set[1]))));
    write_dir(d);
  }

  void write_dir(const Dir& d) {
    for (std::size_t i = 0; i < d.clusters.size(); ++i) {
      const auto from = d.data.begin() + static_cast<std::ptrdiff_t>(i * cluster_);
      pwrite(cl_to_off(d.clusters[i]), std::vector<std::uint8_t>(from, from + cluster_));
    }
  }

  int fd_;
  std::uint32_t bps_ = 0, cluster_ = 0, clusters_ = 0, root_ = 0, bitmap_cluster_ = 0, next_ = 2;
  std::uint64_t fat_off_ = 0, heap_off_ = 0;
  std::vector<std::uint8_t> fat_, bitmap_;
  Dir root_dir_;
};

void make_exfat(const fs::path& img, bool deleted_folder) {
  must(sh("truncate -s " + std::to_string(kImageBytes) + " '" + img.string() + "'"), "truncate");
  must(sh("mkfs.exfat -L BENCH -c 4K '" + img.string() + "' >/dev/null"), "mkfs.exfat");
  ExfatWriter w(img);
  if (deleted_folder) {
    w.fill_deleted_folder();
  } else {
    w.fill();
  }
}

// ---- timing -----------------------------------------------------------------------------------

template <typename Fn>
double median_seconds(int runs, Fn fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// ---- Two volumes on one disk ----------------------------------------------------------------

// An MBR disk of the FAT32 and the exFAT images one after the other, from LBA 2048: every
// volume of it is read. Returns the partitions' starts in sectors.
std::vector<std::uint64_t> make_two_volumes(const fs::path& fat, const fs::path& exfat, const fs::path& img) {
  const std::uint64_t first = 2048;
  const std::uint64_t fat_sectors = fs::file_size(fat) / 512;
  const std::uint64_t second = first + fat_sectors;
  const std::vector<std::uint64_t> starts = {first, second};
  if (fs::exists(img)) return starts;
  std::vector<std::uint8_t> mbr(512, 0);
  const auto entry = [&](int k, std::uint8_t type, std::uint64_t start, std::uint64_t sectors) {
    std::uint8_t* e = mbr.data() + 446 + 16 * k;
    e[4] = type;
    put32(e + 8, static_cast<std::uint32_t>(start));
    put32(e + 12, static_cast<std::uint32_t>(sectors));
  };
  entry(0, 0x0C, first, fat_sectors);
  entry(1, 0x07, second, fs::file_size(exfat) / 512);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::ofstream(img, std::ios::binary).write(reinterpret_cast<const char*>(mbr.data()), 512);
  const auto place = [&](const fs::path& part, std::uint64_t start) {
    must(sh("dd if='" + part.string() + "' of='" + img.string() + "' bs=1M seek=" + std::to_string(start * 512) +
            " oflag=seek_bytes conv=notrunc,sparse status=none"),
         "dd");
  };
  place(fat, first);
  place(exfat, second);
  return starts;
}

// fls -r over the image's volume, or over each of its partitions (their starts in sectors).
std::string fls_command(const fs::path& img, const std::vector<std::uint64_t>& partitions) {
  if (partitions.empty()) return "fls -r '" + img.string() + "'";
  std::string cmd;
  for (const std::uint64_t start : partitions)
    cmd += (cmd.empty() ? "" : "; ") + std::string("fls -r -o ") + std::to_string(start) + " '" + img.string() + "'";
  return "{ " + cmd + "; }";
}

std::size_t fls_regular_files(const fs::path& img, const std::vector<std::uint64_t>& partitions) {
  std::FILE* p = ::popen((fls_command(img, partitions) + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return 0;
  std::size_t n = 0;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), line.size(), p) != nullptr) {
    const std::string s(line.data());
    if (s.find("r/r ") != std::string::npos && s.find("$") == std::string::npos &&
        s.find("(Volume Label Entry)") == std::string::npos) {
      ++n;
    }
  }
  ::pclose(p);
  return n;
}

// The file lines a sorvel-cli list prints: those of an older build and of this one alike
// begin with the name; volume and summary lines do not.
std::size_t cli_lines(const std::string& cli, const fs::path& img) {
  std::FILE* p = ::popen(("'" + cli + "' list '" + img.string() + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return 0;
  std::size_t n = 0;
  std::array<char, 65536> line{};
  while (std::fgets(line.data(), line.size(), p) != nullptr)
    n += std::string_view(line.data()).starts_with("{\"name\"");
  ::pclose(p);
  return n;
}

// ---- NTFS: the real driver ------------------------------------------------------------------

void make_ntfs(const fs::path& img) {
  sorvel::bench::make_ntfs_with_driver(img, kImageBytes, [](const fs::path& mnt) {
    for (int t = 0; t < kTopFolders; ++t) {
      for (int s = 0; s < kSubFolders; ++s) {
        const fs::path leaf = mnt / folder_name(t, -1) / folder_name(t, s);
        fs::create_directories(leaf);
        for_each_file_of(t, s, [&](int k) { std::ofstream(leaf / file_name(k)) << "sorvel bench file " << k << "\n"; });
      }
    }
  });
}

// ---- peak memory ----------------------------------------------------------------------------

// Runs `argv` in a child and prints its peak resident memory in KiB (wait4). Run in a
// process of its own that is still small: a child's peak counts the memory of the process
// it was forked from, and this benchmark's own has grown by then.
int measure_child(char** argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%ld\n", ru.ru_maxrss);
  return 0;
}

std::string self_path;

// The peak resident memory of a command, in MiB.
double peak_mib(const std::vector<std::string>& args) {
  std::string cmd = "'" + self_path + "' --measure";
  for (const auto& a : args) cmd += " '" + a + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot start " + args[0]);
  long kib = 0;
  const bool read = std::fscanf(p, "%ld", &kib) == 1;
  if (::pclose(p) != 0 || !read) throw std::runtime_error(args[0] + " failed");
  return static_cast<double>(kib) / 1024.0;
}

// The quick scan alone in this process, as sorvel-cli runs it: every file handed to a
// callback and let go (keep_files off). Prints the count of files.
int peak_child(const char* image) {
  std::uint64_t n = 0;
  sorvel::QuickScanOptions opts;
  opts.keep_files = false;
  opts.on_file = [&n](const sorvel::FoundFile&) { ++n; };
  (void)sorvel::quick_scan(image, opts);
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return 0;
}

// The in-process scan as bench() times it (files kept, each handed to a callback), `n`
// times, with nothing else around it: what a profiler such as callgrind is run on.
int scan_child(const char* image, int n) {
  std::size_t seen = 0;
  for (int k = 0; k < n; ++k) {
    sorvel::QuickScanOptions opts;
    seen = 0;
    opts.on_file = [&seen](const sorvel::FoundFile&) { ++seen; };
    (void)sorvel::quick_scan(image, opts);
  }
  std::printf("%zu files\n", seen);
  return 0;
}

void bench(const char* label, const fs::path& img, int runs, const std::string& baseline, bool with_fls = true,
           const std::vector<std::uint64_t>& partitions = {}) {
  std::size_t ours = 0;
  std::string fs_name;
  const auto scan = [&] {
    // A crafted table's files come with folder paths of kilobytes: they are counted, not kept.
    sorvel::QuickScanOptions opts;
    std::size_t seen = 0;
    opts.keep_files = with_fls;
    opts.on_file = [&seen](const sorvel::FoundFile&) { ++seen; };
    const sorvel::QuickScanResult r = sorvel::quick_scan(img.string(), opts);
    ours = seen;
    fs_name = !r.fs ? "none" : std::string(sorvel::fs_name(*r.fs));
  };
  const auto cli = [&] {
    must(sh(std::string("'") + SORVEL_CLI + "' list '" + img.string() + "' >/dev/null"), "sorvel-cli");
  };
  const auto fls = [&] {
    if (with_fls) must(sh(fls_command(img, partitions) + " >/dev/null 2>&1"), "fls");
  };
  const auto base_cli = [&] {
    must(sh("'" + baseline + "' list '" + img.string() + "' >/dev/null"), "baseline sorvel-cli");
  };
  scan();  // warm the page cache for all of them
  cli();
  fls();
  if (!baseline.empty()) base_cli();
  // Interleaved rounds, so that a drift in the machine's speed falls on every contender.
  std::vector<double> t_ours_v, t_cli_v, t_fls_v, t_base_v;
  for (int r = 0; r < runs; ++r) {
    t_ours_v.push_back(median_seconds(1, scan));
    t_cli_v.push_back(median_seconds(1, cli));
    if (!baseline.empty()) t_base_v.push_back(median_seconds(1, base_cli));
    t_fls_v.push_back(median_seconds(1, fls));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double t_ours = median(t_ours_v);
  const double t_cli = median(t_cli_v);
  const double t_fls = median(t_fls_v);
  const double peak_scan = peak_mib({self_path, "--peak", img.string()});
  const double peak_cli = peak_mib({SORVEL_CLI, "list", img.string()});
  if (!with_fls) {
    std::printf("%s (%s): %zu files by quick_scan\n", label, fs_name.c_str(), ours);
    std::printf("  quick_scan (in process)        %8.1f ms\n", t_ours * 1e3);
    std::printf("  sorvel-cli list > /dev/null    %8.1f ms\n", t_cli * 1e3);
    std::printf("  peak memory: quick_scan %.1f MiB, sorvel-cli list %.1f MiB\n", peak_scan, peak_cli);
    return;
  }
  // fls reads one partition per run: its peak is shown for a volume alone.
  const double peak_fls = partitions.empty() ? peak_mib({"fls", "-r", img.string()}) : 0.0;
  std::printf("%s (%s): %zu files by quick_scan, %zu by fls -r\n", label, fs_name.c_str(), ours,
              fls_regular_files(img, partitions));
  std::printf("  quick_scan (in process)        %8.1f ms   fls/quick_scan %6.2fx\n", t_ours * 1e3, t_fls / t_ours);
  std::printf("  sorvel-cli list > /dev/null    %8.1f ms   fls/sorvel-cli %6.2fx\n", t_cli * 1e3, t_fls / t_cli);
  std::printf("  fls -r > /dev/null             %8.1f ms\n", t_fls * 1e3);
  if (partitions.empty())
    std::printf("  peak memory: quick_scan %.1f MiB, sorvel-cli list %.1f MiB, fls -r %.1f MiB\n", peak_scan, peak_cli,
                peak_fls);
  else
    std::printf("  peak memory: quick_scan %.1f MiB, sorvel-cli list %.1f MiB\n", peak_scan, peak_cli);
  if (!baseline.empty()) {
    const double t_base = median(t_base_v);
    std::printf("  baseline sorvel-cli list       %8.1f ms   baseline/sorvel-cli %6.2fx  (%zu files listed)\n",
                t_base * 1e3, t_base / t_cli, cli_lines(baseline, img));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_child(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "--measure") return measure_child(argv + 2);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--scan")
    return scan_child(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
  self_path = fs::read_symlink("/proc/self/exe").string();
  int runs = 5;
  std::string keep;
  std::string baseline;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--baseline-cli" && i + 1 < argc) {
      baseline = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = std::string(",") + argv[++i] + ",";
    } else {
      std::fprintf(stderr,
                   "usage: quick_scan_bench [--runs N] [--keep DIR] [--baseline-cli PATH]\n"
                   "                        [--only fat32,exfat,fat32-deleted,exfat-deleted,two-volumes,ntfs,million]\n"
                   "       quick_scan_bench --scan IMAGE [N]\n");
      return 2;
    }
  }
  const auto wanted = [&only](const char* name) {
    return only.empty() || only.find(std::string(",") + name + ",") != std::string::npos;
  };
  for (const char* tool : {"fls", "mkfs.fat", "mcopy", "mdeltree", "mkfs.exfat", "truncate"}) {
    if (sh(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
      std::fprintf(stderr, "quick_scan_bench: %s is missing\n", tool);
      return 1;
    }
  }
  const bool ntfs_tools = sh("command -v mkntfs >/dev/null 2>&1 && command -v ntfs-3g >/dev/null 2>&1") == 0;
  try {
    fs::path dir =
        keep.empty() ? fs::temp_directory_path() / ("sorvel-bench-" + std::to_string(::getpid())) : fs::path(keep);
    fs::create_directories(dir);
    sorvel::bench::Cleanup cleanup{keep.empty() ? dir : fs::path()};
    const fs::path fat = dir / "fat32.img";
    const fs::path exfat = dir / "exfat.img";
    const fs::path ntfs = dir / "ntfs.img";
    const fs::path fat_deleted = dir / "fat32-deleted.img";
    const fs::path exfat_deleted = dir / "exfat-deleted.img";
    const fs::path million = dir / "ntfs-million.img";
    if (wanted("fat32") && !fs::exists(fat)) make_fat32(dir, fat);
    if (wanted("exfat") && !fs::exists(exfat)) make_exfat(exfat, false);
    if (wanted("ntfs") && ntfs_tools && !fs::exists(ntfs)) make_ntfs(ntfs);
    if (wanted("fat32-deleted") && !fs::exists(fat_deleted)) make_fat32_deleted(dir, fat_deleted);
    if (wanted("exfat-deleted") && !fs::exists(exfat_deleted)) make_exfat(exfat_deleted, true);
    if (wanted("million") && !fs::exists(million)) sorvel::bench::make_million_records(million);
    std::printf("load average before: %s\n", sorvel::bench::load_average().c_str());
    std::printf("%d files in %d folders per volume, 4 KiB clusters, median of %d interleaved runs, page cache warm\n",
                kFiles, kTopFolders + kTopFolders * kSubFolders, runs);
    if (wanted("fat32")) bench("FAT32", fat, runs, baseline);
    if (wanted("exfat")) bench("exFAT", exfat, runs, baseline);
    if (wanted("ntfs")) {
      if (fs::exists(ntfs)) {
        bench("NTFS", ntfs, runs, baseline);
      } else {
        std::printf("NTFS: skipped (mkntfs and ntfs-3g, root and FUSE are needed to make the volume)\n");
      }
    }
    if (wanted("fat32-deleted") || wanted("exfat-deleted"))
      std::printf(
          "One deleted folder of %d files (a deleted FAT folder's chain is gone: its first cluster is read, then the\n"
          "free clusters of deleted entries it went on in)\n",
          kDeletedFiles);
    if (wanted("fat32-deleted")) bench("FAT32, deleted folder", fat_deleted, runs, baseline);
    if (wanted("exfat-deleted")) bench("exFAT, deleted folder", exfat_deleted, runs, baseline);
    if (wanted("two-volumes") && fs::exists(fat) && fs::exists(exfat)) {
      const fs::path both = dir / "fat32-and-exfat.img";
      const auto partitions = make_two_volumes(fat, exfat, both);
      std::printf("Both volumes on one MBR disk: the FAT32 one in partition 1, the exFAT one in partition 2\n");
      bench("Two volumes", both, runs, baseline, true, partitions);
    }
    if (wanted("million")) {
      std::printf(
          "A crafted NTFS table of 1,000,000 records: 600,000 folders named with 255 characters, 400,000 files\n"
          "before their folders in the table (fls finds no index to list; the goal is memory under 512 MiB)\n");
      bench("NTFS, a million records", million, std::min(runs, 3), baseline, false);
    }
    std::printf("load average after: %s\n", sorvel::bench::load_average().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quick_scan_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
