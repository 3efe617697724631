#pragma once
// The NTFS images of quick_scan_bench: a volume of 100,000 files made by the real tools
// (mkntfs, then the ntfs-3g driver through a FUSE mount, which needs root), and a crafted
// table of a million records written straight into an image, laid out to cost the walk the
// most memory it can: 600,000 folders with names of 255 characters nested below each other,
// and 400,000 files that all come before their folders in the table.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel::bench {

namespace ntfs_fs = std::filesystem;

inline int ntfs_sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// mkntfs on a sparse image, mounted through ntfs-3g; `fill(mount point)` writes the files.
inline void make_ntfs_with_driver(const ntfs_fs::path& img, std::uint64_t bytes,
                                  const std::function<void(const ntfs_fs::path&)>& fill) {
  const ntfs_fs::path mnt = img.string() + ".mnt";
  ntfs_fs::create_directories(mnt);
  if (ntfs_sh("truncate -s " + std::to_string(bytes) + " '" + img.string() + "'") != 0 ||
      ntfs_sh("mkntfs -q -F -Q -c 4096 -L BENCH '" + img.string() + "' >/dev/null 2>&1") != 0 ||
      ntfs_sh("ntfs-3g '" + img.string() + "' '" + mnt.string() + "'") != 0)
    throw std::runtime_error("mkntfs or the ntfs-3g mount failed (root and FUSE are needed)");
  try {
    fill(mnt);
  } catch (...) {
    ntfs_sh("fusermount -u '" + mnt.string() + "'");
    throw;
  }
  ntfs_sh("sync");
  if (ntfs_sh("fusermount -u '" + mnt.string() + "'") != 0) throw std::runtime_error("fusermount -u failed");
  ntfs_fs::remove(mnt);
}

// Writes NTFS file records of 1 KiB into an image, each with its update sequence.
class NtfsRecordWriter {
 public:
  static constexpr std::uint64_t kCluster = 4096;
  static constexpr std::uint64_t kRecord = 1024;

  NtfsRecordWriter(const ntfs_fs::path& img, std::uint64_t records)
      : records_(records),
        mft_clusters_((records * kRecord + kCluster - 1) / kCluster),
        total_clusters_(kMftLcn + mft_clusters_ + 64),
        fd_(::open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + img.string());
    if (::ftruncate(fd_, static_cast<off_t>(total_clusters_ * kCluster + 512)) != 0)
      throw std::runtime_error("cannot size " + img.string());
  }
  ~NtfsRecordWriter() { ::close(fd_); }
  NtfsRecordWriter(const NtfsRecordWriter&) = delete;
  NtfsRecordWriter& operator=(const NtfsRecordWriter&) = delete;

  // The boot sector, $MFT (record 0, and its mirror), the root folder and $Bitmap.
  void system_records() {
    std::vector<std::uint8_t> boot(512, 0);
    boot[0] = 0xEB;
    std::copy_n("NTFS    ", 8, boot.begin() + 3);
    put(boot, 11, 512, 2);
    boot[13] = 8;
    put(boot, 40, total_clusters_ * 8, 8);
    put(boot, 48, kMftLcn, 8);
    put(boot, 56, mirror_lcn(), 8);
    boot[64] = 0xF6;  // 1 KiB records
    boot[68] = 1;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    pwrite(0, boot);
    pwrite(total_clusters_ * kCluster, boot);

    Record mft(0, true, false);
    mft.file_name(5, u"$MFT", 3);
    mft.data_runs({{kMftLcn, mft_clusters_}}, records_ * kRecord);
    write(0, mft);
    pwrite(mirror_lcn() * kCluster, mft.protect());
    Record root(5, true, true);
    root.file_name(5, u".", 3);
    write(5, root);
    // $Bitmap: every cluster in use, as a full volume's.
    const std::uint64_t bitmap_lcn = mirror_lcn() + 1;
    const std::uint64_t bitmap_bytes = (total_clusters_ + 7) / 8;
    Record bitmap(6, true, false);
    bitmap.file_name(5, u"$Bitmap", 3);
    bitmap.data_runs({{bitmap_lcn, (bitmap_bytes + kCluster - 1) / kCluster}}, bitmap_bytes);
    write(6, bitmap);
    pwrite(bitmap_lcn * kCluster, std::vector<std::uint8_t>(bitmap_bytes, 0xFF));
  }

  // Record n: a live folder or file named `name` in the folder of record `parent`, a file
  // holding `data` bytes in its record.
  void entry(std::uint64_t n, bool folder, std::uint64_t parent, const std::u16string& name, std::size_t data) {
    Record r(n, true, folder);
    r.file_name(parent, name, 1);
    if (!folder) r.resident_data(data);
    write(n, r);
  }

  [[nodiscard]] std::uint64_t records() const { return records_; }

 private:
  static constexpr std::uint64_t kMftLcn = 16;
  [[nodiscard]] std::uint64_t mirror_lcn() const { return kMftLcn + mft_clusters_ + 1; }

  static void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }

  class Record {
   public:
    Record(std::uint64_t n, bool in_use, bool folder) : b_(kRecord, 0) {
      std::copy_n("FILE", 4, b_.begin());
      put(b_, 4, 48, 2);  // update sequence array at 48: number, then two saved pairs
      put(b_, 6, 3, 2);
      put(b_, 16, 1, 2);  // sequence number
      put(b_, 20, 56, 2);
      put(b_, 22, (in_use ? 1 : 0) | (folder ? 2 : 0), 2);
      put(b_, 28, kRecord, 4);
      put(b_, 44, static_cast<std::uint32_t>(n), 4);
      put(b_, 48, 1, 2);
      at_ = 56;
      // $STANDARD_INFORMATION: the times of 2024-05-05 12:00 UTC.
      resident(0x10, 48, [](std::vector<std::uint8_t>& b, std::size_t v) { put(b, v + 8, 133593264000000000ULL, 8); });
    }

    void file_name(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space) {
      resident(0x30, 66 + 2 * name.size(), [&](std::vector<std::uint8_t>& b, std::size_t v) {
        put(b, v, parent | std::uint64_t{1} << 48, 8);  // every record is at sequence number 1
        b[v + 64] = static_cast<std::uint8_t>(name.size());
        b[v + 65] = name_space;
        for (std::size_t k = 0; k < name.size(); ++k) put(b, v + 66 + 2 * k, name[k], 2);
      });
    }

    void resident_data(std::size_t bytes) {
      resident(0x80, bytes, [&](std::vector<std::uint8_t>& b, std::size_t v) {
        for (std::size_t k = 0; k < bytes; ++k) b[v + k] = static_cast<std::uint8_t>('a' + k % 26);
      });
    }

    void data_runs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs, std::uint64_t size) {
      const std::size_t start = at_;
      b_[start + 8] = 1;
      put(b_, start + 32, 64, 2);
      std::uint64_t clusters = 0, prev = 0;
      std::size_t p = start + 64;
      for (const auto& [lcn, len] : runs) {
        b_[p] = 0x44;  // four-byte length, four-byte offset
        put(b_, p + 1, len, 4);
        put(b_, p + 5, lcn - prev, 4);
        prev = lcn;
        clusters += len;
        p += 9;
      }
      b_[p++] = 0;
      const std::size_t len = (p - start + 7) / 8 * 8;
      put(b_, start, 0x80, 4);
      put(b_, start + 4, len, 4);
      put(b_, start + 24, clusters - 1, 8);
      put(b_, start + 40, clusters * kCluster, 8);
      put(b_, start + 48, size, 8);
      put(b_, start + 56, size, 8);
      at_ += len;
    }

    // The record as it lies on the disk: its attributes closed, each stride's last two
    // bytes saved in the array and replaced by the sequence number.
    std::vector<std::uint8_t> protect() {
      std::vector<std::uint8_t> out = b_;
      put(out, at_, 0xFFFFFFFF, 4);
      put(out, 24, at_ + 8, 4);
      for (std::size_t k = 1; k <= 2; ++k) {
        out[48 + 2 * k] = out[k * 512 - 2];
        out[48 + 2 * k + 1] = out[k * 512 - 1];
        put(out, k * 512 - 2, 1, 2);
      }
      return out;
    }

   private:
    template <typename Fill>
    void resident(std::uint32_t type, std::size_t value_len, Fill fill) {
      const std::size_t len = (24 + value_len + 7) / 8 * 8;
      if (at_ + len + 8 > kRecord) throw std::runtime_error("attribute past the record");
      put(b_, at_, type, 4);
      put(b_, at_ + 4, len, 4);
      put(b_, at_ + 16, value_len, 4);
      put(b_, at_ + 20, 24, 2);
      fill(b_, at_ + 24);
      at_ += len;
    }

    std::vector<std::uint8_t> b_;
    std::size_t at_ = 0;
  };

  void write(std::uint64_t n, Record& r) { pwrite(kMftLcn * kCluster + n * kRecord, r.protect()); }

  void pwrite(std::uint64_t at, const std::vector<std::uint8_t>& b) {
    if (::pwrite(fd_, b.data(), b.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(b.size()))
      throw std::runtime_error("short write to the NTFS image");
  }

  std::uint64_t records_;
  std::uint64_t mft_clusters_;
  std::uint64_t total_clusters_;
  int fd_;
};

// A million records: records 24 to 400,023 files, each in one of the folders that follow
// them; then 600,000 folders, each below one of those before it (a tree some 30 folders
// deep at its deepest), named with 255 Greek letters.
inline void make_million_records(const ntfs_fs::path& img) {
  constexpr std::uint64_t kRecords = 1000000;
  constexpr std::uint64_t kFiles = 400000;
  constexpr std::uint64_t kFirst = 24;
  NtfsRecordWriter w(img, kRecords);
  w.system_records();
  std::mt19937_64 rng(42);
  const std::uint64_t first_folder = kFirst + kFiles;
  const auto folder_name = [](std::uint64_t n) {
    std::u16string s(255, u'α');
    for (std::size_t k = 0; k < 12; ++k) s[k] = static_cast<char16_t>(u'Α' + (n >> (2 * k)) % 4);
    return s;
  };
  for (std::uint64_t n = first_folder; n < kRecords; ++n) {
    const std::uint64_t parent = n == first_folder ? 5 : first_folder + rng() % (n - first_folder);
    w.entry(n, true, parent, folder_name(n), 0);
  }
  for (std::uint64_t n = kFirst; n < first_folder; ++n) {
    const std::uint64_t folder = first_folder + rng() % (kRecords - first_folder);
    std::u16string name = u"bench file ";
    for (const char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
    name += u".txt";
    w.entry(n, false, folder, name, 100);
  }
}

}  // namespace sorvel::bench
