#pragma once
// A tiny writer of disk images for the quick-scan tests: byte poking, MBR and GPT tables,
// FAT and exFAT boot sectors, directory entries, and an in-memory medium that records
// its reads. Real-tool images live in tests/fixtures/fs; these show one fault each.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"
#include "platform/raw_file.hpp"
#include "tests/support/memory_medium.hpp"

namespace sorvel::test {

// GCC 12 at -O3 loses track of the resize before a write and reports a write into a
// region of size 0 where the vector has just been grown; the writes are bounds-checked.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

// A growable image; writes past its end extend it with zeros.
class Image {
 public:
  Image() = default;
  explicit Image(std::size_t size) : bytes_(size) {}

  void put8(std::uint64_t at, std::uint64_t v) { put(at, v, 1); }
  void put16(std::uint64_t at, std::uint64_t v) { put(at, v, 2); }
  void put32(std::uint64_t at, std::uint64_t v) { put(at, v, 4); }
  void put64(std::uint64_t at, std::uint64_t v) { put(at, v, 8); }
  void put_str(std::uint64_t at, std::string_view s) {
    grow(at + s.size());
    std::copy(s.begin(), s.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void put_bytes(std::uint64_t at, std::span<const std::uint8_t> b) {
    grow(at + b.size());
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void boot_signature(std::uint64_t sector_at) {
    put8(sector_at + 510, 0x55);
    put8(sector_at + 511, 0xAA);
  }
  void grow(std::uint64_t size) {
    if (bytes_.size() < size) bytes_.resize(size);
  }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] Bytes& bytes() { return bytes_; }

 private:
  void put(std::uint64_t at, std::uint64_t v, int n) {
    grow(at + static_cast<std::uint64_t>(n));
    for (int k = 0; k < n; ++k) bytes_.at(at + static_cast<std::uint64_t>(k)) = static_cast<std::uint8_t>(v >> (8 * k));
  }
  Bytes bytes_;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One read as the medium saw it.
inline RawDevice memory_device(const Image& img, std::vector<ReadRecord>* log = nullptr) {
  return RawDevice("memory", std::make_unique<MemoryMedium>(img.bytes(), log), 512);
}
inline RawDevice memory_device_sized(const Image& img, std::optional<std::uint64_t> reported_size,
                                     std::vector<ReadRecord>* log = nullptr) {
  auto medium = std::make_unique<MemoryMedium>(img.bytes(), log);
  medium->report_size(reported_size);
  return RawDevice("memory", std::move(medium), 512);
}

// ---- partition tables ----

inline void mbr_entry(Image& img, int index, std::uint8_t type, std::uint32_t start, std::uint32_t sectors = 1000) {
  const std::uint64_t e = 446 + 16 * static_cast<std::uint64_t>(index);
  img.put8(e + 4, type);
  img.put32(e + 8, start);
  img.put32(e + 12, sectors);
  img.boot_signature(0);
}

struct GptEntry {
  bool has_type = true;  // a non-zero type GUID
  std::uint64_t start = 0;
};

// A GPT header at LBA 1 and its table at `table_lba`, with LBAs of `lba` bytes.
inline void gpt(Image& img, const std::vector<GptEntry>& entries, std::uint64_t lba = 512, std::uint64_t table_lba = 2,
                std::uint32_t declared_count = 0, std::uint32_t entry_size = 128) {
  const std::uint64_t h = lba;
  img.put_str(h, "EFI PART");
  img.put64(h + 72, table_lba);
  img.put32(h + 80, declared_count != 0 ? declared_count : static_cast<std::uint32_t>(entries.size()));
  img.put32(h + 84, entry_size);
  const std::uint64_t stride = entry_size == 0 ? 128 : entry_size;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t e = table_lba * lba + i * stride;
    if (entries[i].has_type) img.put_str(e, "\xA2\xA0\xD0\xEB\xE5\xB9\x33\x44\x87\xC0\x68\xB6\xB7\x26\x99\xC7");
    img.put64(e + 32, entries[i].start);
    img.put64(e + 40, entries[i].start + 1000);
  }
}

// ---- boot sectors ----

// A FAT boot sector; `label_at` 54 for FAT12/16, 82 for FAT32, 0 for none.
struct FatGeometry {
  std::uint16_t bps = 512;
  std::uint8_t spc = 4;
  std::uint16_t reserved = 4;
  std::uint8_t num_fats = 2;
  std::uint16_t root_entries = 512;
  std::uint16_t fatsz16 = 256;
  std::uint32_t fatsz32 = 0;
  std::uint32_t root_cluster = 2;
  std::uint16_t total16 = 0;
  std::uint32_t total32 = 200000;  // sectors; decides FAT12 against FAT16
  std::string label = "FAT16   ";
  std::size_t label_at = 54;
};

inline FatGeometry fat12_geometry() {
  FatGeometry g;
  g.spc = 1;
  g.reserved = 1;
  g.root_entries = 224;
  g.fatsz16 = 9;
  g.total16 = 2880;
  g.total32 = 0;
  g.label = "FAT12   ";
  return g;
}

inline FatGeometry fat32_geometry() {
  FatGeometry g;
  g.spc = 8;
  g.reserved = 32;
  g.root_entries = 0;
  g.fatsz16 = 0;
  g.fatsz32 = 1000;
  g.root_cluster = 2;
  g.total32 = 1000000;
  g.label = "FAT32   ";
  g.label_at = 82;
  return g;
}

// Where the parts of a FAT volume lie, as absolute byte offsets.
struct FatLayout {
  std::uint64_t base;
  FatGeometry g;
  [[nodiscard]] std::uint64_t fatsz() const { return g.fatsz16 != 0 ? g.fatsz16 : g.fatsz32; }
  [[nodiscard]] std::uint64_t root_dir_start_sector() const { return g.reserved + std::uint64_t{g.num_fats} * fatsz(); }
  [[nodiscard]] std::uint64_t root_dir_sectors() const {
    return (std::uint64_t{g.root_entries} * 32 + g.bps - 1) / g.bps;
  }
  [[nodiscard]] std::uint64_t root_off() const { return base + root_dir_start_sector() * g.bps; }
  [[nodiscard]] std::uint64_t fat_off() const { return base + std::uint64_t{g.reserved} * g.bps; }
  [[nodiscard]] std::uint64_t cluster_size() const { return std::uint64_t{g.bps} * g.spc; }
  [[nodiscard]] std::uint64_t cl_off(std::uint64_t c) const {
    return base + (root_dir_start_sector() + root_dir_sectors() + (c - 2) * g.spc) * g.bps;
  }
};

inline FatLayout fat_boot(Image& img, std::uint64_t base, const FatGeometry& g) {
  img.put8(base + 0, 0xEB);
  img.put8(base + 1, 0x3C);
  img.put8(base + 2, 0x90);
  img.put_str(base + 3, "MSWIN4.1");
  img.put16(base + 11, g.bps);
  img.put8(base + 13, g.spc);
  img.put16(base + 14, g.reserved);
  img.put8(base + 16, g.num_fats);
  img.put16(base + 17, g.root_entries);
  img.put16(base + 19, g.total16);
  img.put16(base + 22, g.fatsz16);
  img.put32(base + 32, g.total32);
  img.put32(base + 36, g.fatsz32);
  img.put32(base + 44, g.root_cluster);
  if (g.label_at != 0) img.put_str(base + g.label_at, g.label);
  img.boot_signature(base);
  return FatLayout{base, g};
}

// Sets FAT entry c of the first FAT in the width the volume uses (12, 16 or 32 bits).
inline void fat_set(Image& img, const FatLayout& v, int bits, std::uint32_t c, std::uint32_t value) {
  const std::uint64_t fat = v.fat_off();
  if (bits == 32) {
    img.put32(fat + 4ull * c, value);
  } else if (bits == 16) {
    img.put16(fat + 2ull * c, value);
  } else {
    const std::uint64_t at = fat + c + c / 2;
    img.grow(at + 2);
    std::uint16_t word = static_cast<std::uint16_t>(img.bytes()[at] | (img.bytes()[at + 1] << 8));
    if (c % 2 == 0)
      word = static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
    else
      word = static_cast<std::uint16_t>((word & 0x000F) | ((value & 0x0FFF) << 4));
    img.put16(at, word);
  }
}

using Entry = std::array<std::uint8_t, 32>;

// A short entry from an 11-byte name field, byte for byte.
inline Entry short_entry(std::string_view name11, std::uint8_t attr, std::uint32_t cluster, std::uint32_t size,
                         std::uint16_t date = 0x4F11, std::uint16_t time = 0x7060) {
  Entry e{};
  for (std::size_t k = 0; k < 11; ++k) e[k] = k < name11.size() ? static_cast<std::uint8_t>(name11[k]) : ' ';
  e[11] = attr;
  e[20] = static_cast<std::uint8_t>(cluster >> 16);
  e[21] = static_cast<std::uint8_t>(cluster >> 24);
  e[22] = static_cast<std::uint8_t>(time);
  e[23] = static_cast<std::uint8_t>(time >> 8);
  e[24] = static_cast<std::uint8_t>(date);
  e[25] = static_cast<std::uint8_t>(date >> 8);
  e[26] = static_cast<std::uint8_t>(cluster);
  e[27] = static_cast<std::uint8_t>(cluster >> 8);
  for (int k = 0; k < 4; ++k) e[28 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
  return e;
}

// UTF-16 code units of a UTF-8 text (test inputs are valid UTF-8).
inline std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(n);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The long-name entries of `units` in on-disk order (last part first), as a live name has
// them; `deleted` puts 0xE5 in every sequence byte, as deleting a file does.
inline std::vector<Entry> lfn_entries(const std::u16string& units, bool deleted = false) {
  const std::size_t parts = (units.size() + 12) / 13;
  std::vector<Entry> out;
  for (std::size_t p = parts; p-- > 0;) {
    Entry e{};
    std::array<char16_t, 13> chunk;
    chunk.fill(0xFFFF);
    for (std::size_t k = 0; k < 13; ++k) {
      const std::size_t at = p * 13 + k;
      if (at < units.size())
        chunk[k] = units[at];
      else if (at == units.size())
        chunk[k] = 0;
    }
    std::uint8_t seq = static_cast<std::uint8_t>(p + 1);
    if (p + 1 == parts) seq |= 0x40;
    e[0] = deleted ? 0xE5 : seq;
    e[11] = 0x0F;
    const std::size_t pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < 13; ++k) {
      e[pos[k]] = static_cast<std::uint8_t>(chunk[k]);
      e[pos[k] + 1] = static_cast<std::uint8_t>(chunk[k] >> 8);
    }
    out.push_back(e);
  }
  return out;
}

inline std::vector<Entry> lfn_entries(std::string_view utf8, bool deleted = false) {
  return lfn_entries(utf16(utf8), deleted);
}

// Writes `entries` one after another from byte `at`.
inline void put_entries(Image& img, std::uint64_t at, const std::vector<Entry>& entries) {
  for (std::size_t k = 0; k < entries.size(); ++k) img.put_bytes(at + 32 * k, entries[k]);
}

// Writes `entries` cluster by cluster along `clusters`, as a directory spread over them.
template <typename ClusterOffset>
void put_dir(Image& img, const std::vector<std::uint64_t>& clusters, std::uint64_t cluster_size, ClusterOffset cl_off,
             const std::vector<Entry>& entries) {
  const std::uint64_t per = cluster_size / 32;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::uint64_t c = clusters.at(k / per);
    img.put_bytes(cl_off(c) + 32 * (k % per), entries[k]);
  }
}

inline std::vector<Entry> operator+(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- exFAT ----

struct ExfatGeometry {
  std::uint8_t bps_shift = 9;
  std::uint8_t spc_shift = 3;
  std::uint32_t fat_off = 128;    // sectors
  std::uint32_t heap_off = 1024;  // sectors
  std::uint32_t root_cluster = 4;
  std::uint32_t cluster_count = 1 << 18;
  // Sectors; 0 gives the FAT's length for cluster_count, and the volume's end right after the heap.
  std::uint32_t fat_length = 0;
  std::uint64_t volume_length = 0;
};

struct ExfatLayout {
  std::uint64_t base;
  ExfatGeometry g;
  [[nodiscard]] std::uint64_t bps() const { return std::uint64_t{1} << g.bps_shift; }
  [[nodiscard]] std::uint64_t cluster_size() const { return bps() << g.spc_shift; }
  [[nodiscard]] std::uint64_t heap_off() const { return base + g.heap_off * bps(); }
  [[nodiscard]] std::uint64_t fat_off() const { return base + g.fat_off * bps(); }
  [[nodiscard]] std::uint64_t cl_off(std::uint64_t c) const { return heap_off() + (c - 2) * cluster_size(); }
  // The volume's length in sectors: as given, else right after the heap (shifts past
  // any real one, which some tests write, give the heap alone).
  [[nodiscard]] std::uint64_t volume_sectors() const {
    if (g.volume_length != 0) return g.volume_length;
    return std::uint64_t{g.heap_off} + (g.spc_shift < 32 ? std::uint64_t{g.cluster_count} << g.spc_shift : 0);
  }
  [[nodiscard]] std::uint64_t volume_end() const { return base + volume_sectors() * bps(); }
};

inline ExfatLayout exfat_boot(Image& img, std::uint64_t base, const ExfatGeometry& g = {}) {
  img.put8(base + 0, 0xEB);
  img.put8(base + 1, 0x76);
  img.put8(base + 2, 0x90);
  img.put_str(base + 3, "EXFAT   ");
  const std::uint64_t bps = std::uint64_t{1} << g.bps_shift;
  const std::uint64_t fat_length =
      g.fat_length != 0 ? g.fat_length : ((std::uint64_t{g.cluster_count} + 2) * 4 + bps - 1) / bps;
  const std::uint64_t volume_length = g.volume_length != 0 ? g.volume_length : ExfatLayout{base, g}.volume_sectors();
  img.put64(base + 72, volume_length);
  img.put32(base + 80, g.fat_off);
  img.put32(base + 84, fat_length);
  img.put32(base + 88, g.heap_off);
  img.put32(base + 92, g.cluster_count);
  img.put32(base + 96, g.root_cluster);
  img.put8(base + 108, g.bps_shift);
  img.put8(base + 109, g.spc_shift);
  img.boot_signature(base);
  return ExfatLayout{base, g};
}

inline void exfat_fat_set(Image& img, const ExfatLayout& v, std::uint32_t c, std::uint32_t value) {
  img.put32(v.fat_off() + 4ull * c, value);
}

struct ExfatFile {
  std::string name;
  std::uint32_t first_cluster = 5;
  std::uint64_t size = 1000;
  bool deleted = false;
  bool directory = false;
  std::uint32_t mtime = 0x4F116380;  // 2019-08-17 12:28
  int name_len = -1;                 // -1: the name's code-unit count
  int name_entries = -1;             // -1: as many as the name needs
  int sec_count = -1;                // -1: 1 + name entries
  bool no_fat_chain = false;         // GeneralSecondaryFlags bit 1 of the stream entry
};

// The SetChecksum of a set, over its bytes with every InUse bit set, as a driver computes
// it when it writes the live set (and deletion leaves it).
inline std::uint16_t exfat_set_checksum(const std::vector<Entry>& set) {
  std::uint16_t sum = 0;
  for (std::size_t e = 0; e < set.size(); ++e)
    for (std::size_t k = 0; k < 32; ++k) {
      if (e == 0 && (k == 2 || k == 3)) continue;
      const std::uint8_t b = k == 0 ? static_cast<std::uint8_t>(set[e][0] | 0x80) : set[e][k];
      sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
    }
  return sum;
}

inline std::vector<Entry> exfat_set(const ExfatFile& f) {
  const std::u16string units = utf16(f.name);
  const int needed = static_cast<int>((units.size() + 14) / 15);
  const int names = f.name_entries >= 0 ? f.name_entries : needed;
  const std::uint8_t live = f.deleted ? 0x00 : 0x80;
  std::vector<Entry> out;
  Entry file{};
  file[0] = 0x05 | live;
  file[1] = static_cast<std::uint8_t>(f.sec_count >= 0 ? f.sec_count : 1 + names);
  file[4] = f.directory ? 0x10 : 0x20;
  for (int k = 0; k < 4; ++k) file[12 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(f.mtime >> (8 * k));
  out.push_back(file);
  Entry stream{};
  stream[0] = 0x40 | live;
  stream[1] = static_cast<std::uint8_t>(0x01 | (f.no_fat_chain ? 0x02 : 0x00));
  stream[3] = static_cast<std::uint8_t>(f.name_len >= 0 ? f.name_len : static_cast<int>(units.size()));
  for (int k = 0; k < 4; ++k)
    stream[20 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(f.first_cluster >> (8 * k));
  for (int k = 0; k < 8; ++k) stream[24 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(f.size >> (8 * k));
  out.push_back(stream);
  for (int n = 0; n < names; ++n) {
    Entry name{};
    name[0] = 0x41 | live;
    for (std::size_t k = 0; k < 15; ++k) {
      const std::size_t at = static_cast<std::size_t>(n) * 15 + k;
      const char16_t u = at < units.size() ? units[at] : 0;
      name[2 + 2 * k] = static_cast<std::uint8_t>(u);
      name[3 + 2 * k] = static_cast<std::uint8_t>(u >> 8);
    }
    out.push_back(name);
  }
  const std::uint16_t sum = exfat_set_checksum(out);
  out[0][2] = static_cast<std::uint8_t>(sum);
  out[0][3] = static_cast<std::uint8_t>(sum >> 8);
  return out;
}

// The allocation bitmap's entry (0x81) for a bitmap at `cluster` of `length` bytes.
inline Entry exfat_bitmap_entry(std::uint32_t cluster, std::uint64_t length, std::uint8_t flags = 0) {
  Entry e{};
  e[0] = 0x81;
  e[1] = flags;
  for (int k = 0; k < 4; ++k) e[20 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(cluster >> (8 * k));
  for (int k = 0; k < 8; ++k) e[24 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(length >> (8 * k));
  return e;
}

inline Entry raw_entry(std::uint8_t type) {
  Entry e{};
  e[0] = type;
  return e;
}

// How many of the given clusters the logged reads covered, each counted once per read
// that holds it whole: reads of neighbouring clusters may be one read.
template <typename ClusterOffset>
std::size_t clusters_read(const std::vector<ReadRecord>& log, const std::vector<std::uint64_t>& clusters,
                          std::uint64_t cluster_size, ClusterOffset cl_off) {
  std::size_t n = 0;
  for (const auto& r : log)
    for (const std::uint64_t c : clusters)
      n += r.offset <= cl_off(c) && cl_off(c) + cluster_size <= r.offset + r.length ? 1 : 0;
  return n;
}

// Bytes the logged reads took from [from, to).
inline std::uint64_t bytes_read_in(const std::vector<ReadRecord>& log, std::uint64_t from, std::uint64_t to) {
  std::uint64_t n = 0;
  for (const auto& r : log) {
    const std::uint64_t a = std::max(r.offset, from), b = std::min(r.offset + r.length, to);
    n += b > a ? b - a : 0;
  }
  return n;
}

// Names of a result in order, for compact expectations.
inline std::vector<std::string> names_of(const std::vector<FoundFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

}  // namespace sorvel::test
