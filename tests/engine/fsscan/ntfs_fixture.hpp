#pragma once
// The NTFS images made by scripts/make-ntfs-fixtures and their oracle (NAME.oracle.tsv,
// from The Sleuth Kit's fls, istat and icat), the walk over an image, and the means to
// damage a copy of one: file records read and written back with their update sequence.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"
#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_mft_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"
#include "engine/fsscan/ntfs_walk_internal.hpp"
#include "engine/fsscan/walk_internal.hpp"
#include "platform/local_time.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::test {

using fsscan_detail::NtfsFile;
using fsscan_detail::NtfsState;

struct NtfsCase {
  const char* name;    // test name; the fixture's stem has dashes
  std::uint64_t base;  // byte offset of the volume's boot sector
  friend void PrintTo(const NtfsCase& c, std::ostream* os) { *os << c.name; }
};

inline const NtfsCase kNtfsCases[] = {
    {"ntfs_4k", 0},   // 512-byte sectors, 4 KiB clusters, 1 KiB records
    {"ntfs_512", 0},  // clusters of one sector: a record spans two clusters
    {"ntfs_64k", 0},  // 64 KiB clusters, no compression
    {"ntfs_4kn", 0},  // 4096-byte sectors and records
    {"gpt_ntfs", 2048 * 512},
};

inline std::string ntfs_stem(const NtfsCase& c) {
  std::string s = c.name;
  for (char& ch : s)
    if (ch == '_') ch = '-';
  return s;
}

inline std::optional<std::filesystem::path> ntfs_image(const NtfsCase& c) {
  return unpacked_fixture("ntfs/" + ntfs_stem(c) + ".img.xz");
}

// One line of the oracle: a file as The Sleuth Kit shows it.
struct OracleFile {
  std::uint64_t entry = 0;
  bool deleted = false;
  std::string path;  // folders and name, "Lost files" for TSK's $OrphanFiles
  std::uint64_t size = 0;
  std::string written;  // "YYYY-MM-DD HH:MM:SS", UTC
  std::string kind;     // resident, stored, sparse or compressed (istat)
  std::string digest;   // FNV-1a 64 of icat's bytes
  std::uint64_t length = 0;
  std::string state;
};

inline std::vector<OracleFile> read_oracle(const NtfsCase& c) {
  std::vector<OracleFile> out;
  std::ifstream in(fixture("ntfs/" + ntfs_stem(c) + ".oracle.tsv"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols(1);
    for (const char ch : line) {
      if (ch == '\t') {
        cols.emplace_back();
      } else {
        cols.back() += ch;
      }
    }
    if (cols.size() != 9) {
      ADD_FAILURE() << "oracle line of " << cols.size() << " columns: " << line;
      continue;
    }
    out.push_back({std::stoull(cols[0]), cols[1] == "deleted", cols[2], std::stoull(cols[3]), cols[4], cols[5], cols[6],
                   std::stoull(cols[7]), cols[8]});
  }
  return out;
}

inline std::string fnv1a64(const Bytes& data) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : data) h = (h ^ b) * 0x100000001b3ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// A UTC time of the oracle ("YYYY-MM-DD HH:MM:SS") as the walk shows it: local time, to
// the minute.
inline std::optional<std::string> local_date(const std::string& utc) {
  std::tm tm{};
  std::istringstream in(utc);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail()) return std::nullopt;
  // Days from the civil date, so that no time zone of the test machine takes part here.
  const int y = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int m = tm.tm_mon + 1;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
  const auto local = platform::local_time(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  if (!local) return std::nullopt;
  return fsscan_detail::date_text(static_cast<unsigned>(local->year), local->month, local->day, local->hour,
                                  local->minute);
}

inline std::string state_name(NtfsState s) {
  switch (s) {
    case NtfsState::intact:
      return "intact";
    case NtfsState::partly_overwritten:
      return "partly overwritten";
    case NtfsState::overwritten:
      return "overwritten";
    case NtfsState::damaged:
      return "damaged";
  }
  return "?";
}

inline std::string path_of(const NtfsFile& f) { return f.folder.empty() ? f.name : f.folder + "/" + f.name; }

struct Walked {
  std::vector<NtfsFile> files;
  fsscan_detail::NtfsWalkResult result;
};

// The walk over a device; absent when it finds no volume.
inline std::optional<Walked> walk(RawDevice& dev, std::uint64_t base, const fsscan_detail::NtfsWalkOptions& opts = {}) {
  Walked w;
  const auto r = fsscan_detail::walk_ntfs(dev, base, opts, [&w](NtfsFile& f) { w.files.push_back(f); });
  if (!r) return std::nullopt;
  w.result = *r;
  return w;
}

inline std::optional<Walked> walk(const Bytes& image, std::uint64_t base,
                                  const fsscan_detail::NtfsWalkOptions& opts = {}) {
  RawDevice dev("ntfs image", std::make_unique<MemoryMedium>(image), 512);
  return walk(dev, base, opts);
}

inline const NtfsFile* find(const std::vector<NtfsFile>& files, const std::string& path) {
  for (const auto& f : files)
    if (path_of(f) == path) return &f;
  return nullptr;
}

// The bytes a recovery writes for a file.
inline Bytes recovered(RawDevice& dev, const FileData& data) {
  TempDir dir;
  ExtractOptions opts;
  opts.allow_unreadable = true;
  extract_region(dev, data, (dir / "copy").string(), opts);
  return read_file(dir / "copy");
}

inline Bytes recovered(const Bytes& image, const FileData& data) {
  RawDevice dev("ntfs image", std::make_unique<MemoryMedium>(image), 512);
  return recovered(dev, data);
}

// File records of an image in memory, read and written back as the driver writes them:
// with their update sequence applied, changed, then protected again.
class RecordEditor {
 public:
  RecordEditor(Bytes& image, std::uint64_t base) : image_(image), base_(base) {
    dev_.emplace("ntfs image", std::make_unique<MemoryMedium>(image_), 512);
    const auto g = fsscan_detail::parse_ntfs_boot(ByteView(image_).sub(base, 512));
    if (!g) throw std::runtime_error("no NTFS boot sector");
    geometry_ = *g;
    mft_.emplace(*fsscan_detail::Mft::open(*dev_, base, *g));
  }

  [[nodiscard]] const fsscan_detail::NtfsGeometry& geometry() const { return geometry_; }
  [[nodiscard]] std::vector<Extent> where(std::uint64_t record) const { return mft_->where(record); }

  // Record n with its update sequence applied.
  [[nodiscard]] Bytes read(std::uint64_t n) const {
    Bytes rec;
    for (const Extent& e : where(n))
      rec.insert(rec.end(), image_.begin() + static_cast<std::ptrdiff_t>(e.offset),
                 image_.begin() + static_cast<std::ptrdiff_t>(e.offset + e.length));
    if (fsscan_detail::apply_fixups(rec) != fsscan_detail::RecordCheck::ok)
      throw std::runtime_error("record " + std::to_string(n) + " is not sound");
    return rec;
  }

  // Writes record n back, each 512-byte stride's last two bytes saved in the update
  // sequence array and replaced by the sequence number.
  void write(std::uint64_t n, Bytes rec) const {
    const ByteView v(rec);
    const std::size_t usa = v.u16le(4);
    const std::uint16_t usn = v.u16le(usa);
    for (std::size_t k = 1; k <= rec.size() / 512; ++k) {
      rec[usa + 2 * k] = rec[k * 512 - 2];
      rec[usa + 2 * k + 1] = rec[k * 512 - 1];
      rec[k * 512 - 2] = static_cast<std::uint8_t>(usn);
      rec[k * 512 - 1] = static_cast<std::uint8_t>(usn >> 8);
    }
    std::size_t at = 0;
    for (const Extent& e : where(n)) {
      std::copy_n(rec.begin() + static_cast<std::ptrdiff_t>(at), e.length,
                  image_.begin() + static_cast<std::ptrdiff_t>(e.offset));
      at += e.length;
    }
  }

  // The offset in record n of its first attribute of `type` (unnamed for $DATA).
  [[nodiscard]] std::optional<fsscan_detail::Attribute> attribute(const Bytes& rec, std::uint32_t type) const {
    const auto h = fsscan_detail::record_header(rec);
    if (!h) return std::nullopt;
    fsscan_detail::AttributeWalk walk(rec, *h);
    while (auto a = walk.next())
      if (a->type == type && a->name.empty()) return a;
    return std::nullopt;
  }

 private:
  Bytes& image_;
  std::uint64_t base_;
  fsscan_detail::NtfsGeometry geometry_;
  std::optional<RawDevice> dev_;
  std::optional<fsscan_detail::Mft> mft_;
};

}  // namespace sorvel::test
