#include "engine/fsscan/lost_entries_internal.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "engine/fsscan/allocation_internal.hpp"
#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/deleted_runs_internal.hpp"
#include "engine/fsscan/exfat_boot_internal.hpp"
#include "engine/fsscan/exfat_format_internal.hpp"
#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/fat_format_internal.hpp"
#include "engine/fsscan/fsscan_internal.hpp"
#include "platform/text.hpp"

namespace sorvel::fsscan_detail {

void DirSectors::add(std::uint64_t offset, std::span<const std::uint8_t> sector) {
  if (full_ || sector.size() < kDirSector) return;
  if (bytes_.size() + kDirSector > max_bytes_) {
    full_ = true;
    return;
  }
  const DirSectorKind k = dir_sector_kind(sector.data());
  if (k == DirSectorKind::none) return;
  offsets_.push_back(offset);
  kinds_.push_back(k);
  bytes_.insert(bytes_.end(), sector.begin(), sector.begin() + kDirSector);
}

namespace {

constexpr std::size_t kEntry = 32;
constexpr std::uint32_t kNoCluster = 0xFFFFFFFF;

// One entry of a lost folder: a file, or a subfolder by its first cluster.
struct LostEntry {
  std::string name;
  bool directory = false;
  std::uint32_t first_cluster = 0;
  std::uint64_t size = 0;
  std::optional<std::string> date;
  std::uint64_t written = 0;
  bool contiguous = false;  // exFAT NoFatChain
  bool exfat = false;
};

// Entries found together in one folder's bytes, and which folder that is when known:
// a FAT folder's own first cluster (its "." entry, or the folder of the cluster before
// a continuation), an exFAT folder's first cluster (the folder entry whose clusters
// hold these bytes).
struct Chunk {
  std::uint32_t cluster = 0;  // where the bytes lie
  std::uint32_t self = kNoCluster;
  std::uint32_t parent = kNoCluster;  // FAT: what its ".." says
  std::vector<LostEntry> entries;
  // FAT: entries fill the whole cluster, no end mark among them: the folder goes on in
  // another cluster, the next free one after this when it grew.
  bool full = false;
};

// A volume the lost entries may lie in.
struct Volume {
  std::uint32_t index = 0;
  bool exfat = false;
  ClusterGeometry g;
  std::uint32_t root_cluster = 0;  // exFAT: where the bitmap entry is
};

bool inside(const std::vector<Extent>& sorted, std::uint64_t at) {
  auto it =
      std::upper_bound(sorted.begin(), sorted.end(), at, [](std::uint64_t v, const Extent& e) { return v < e.offset; });
  if (it == sorted.begin()) return false;
  --it;
  return at - it->offset < it->length;
}

std::vector<Extent> merged(std::vector<Extent> v) {
  std::sort(v.begin(), v.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  std::vector<Extent> out;
  for (const Extent& e : v) {
    if (e.length == 0) continue;
    if (!out.empty() && out.back().offset + out.back().length >= e.offset)
      out.back().length = std::max(out.back().length, e.offset + e.length - out.back().offset);
    else
      out.push_back(e);
  }
  return out;
}

std::optional<Volume> volume_from(RawDevice& dev, std::uint64_t base, std::uint32_t index) {
  for (const std::uint64_t at : {base, base + 6 * 512, base + 12 * 512, base + 12 * 4096}) {
    const Bytes boot = dev.read(at, 512);
    const auto fs = detect_fs_bytes(boot);
    if (fs == FsKind::fat) {
      const auto g = parse_bpb(boot);
      // A FAT32 backup lies six sectors in; the FAT12/16 ones have none.
      if (g && (at == base || (g->width == FatWidth::fat32 && at == base + 6 * g->bytes_per_sector)))
        return Volume{index, false, cluster_geometry(*g, base), 0};
    } else if (fs == FsKind::exfat) {
      const auto b = parse_exfat_boot(boot);
      if (b && (at == base || at == base + 12 * b->bytes_per_sector()))
        if (const auto g = cluster_geometry(*b, base)) return Volume{index, true, *g, b->root_cluster};
    }
  }
  return std::nullopt;
}

std::vector<Volume> volumes_of(RawDevice& dev) {
  std::vector<Volume> out;
  const std::vector<FoundVolume> found = find_volumes(dev);
  for (std::uint32_t i = 0; i < found.size(); ++i) {
    const FoundVolume& v = found[i];
    if (v.fs && *v.fs != FsKind::fat && *v.fs != FsKind::exfat) continue;
    if (auto vol = volume_from(dev, v.offset, i)) out.push_back(*vol);
  }
  // A medium whose only boot sector is gone: its backup, from byte 0.
  if (found.empty())
    if (auto vol = volume_from(dev, 0, 0)) out.push_back(*vol);
  return out;
}

// ---- FAT ----

std::uint8_t short_checksum(ByteView e) {
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k < 11; ++k) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + e.u8(k));
  return sum;
}

std::string ascii_of(ByteView b) {
  std::string out;
  for (std::size_t k = 0; k < b.size(); ++k)
    if (b.u8(k) >= 0x20 && b.u8(k) < 0x80) out.push_back(static_cast<char>(b.u8(k)));
  return out;
}

std::string short_name(ByteView e, bool deleted) {
  const std::uint8_t nt = e.u8(fat::dentry::kLowercase);
  auto lower = [](std::string t, bool yes) { return yes ? platform::ascii_lower(t) : t; };
  std::string base = ascii_of(e.sub(0, 8));
  if (deleted) {
    // The deleted mark stands where the first letter was.
    base.assign(1, '_');
    base.append(ascii_of(e.sub(1, 7)));
  }
  base = trimmed(lower(base, (nt & fat::kCaseLowerBase) != 0));
  const std::string ext = trimmed(lower(ascii_of(e.sub(8, 3)), (nt & fat::kCaseLowerExt) != 0));
  if (!ext.empty()) base.append(1, '.').append(ext);
  return base;
}

// The long name of the parts gathered before a short entry, in the order they stand on
// disk (last part first); empty when they are not that entry's (their checksum, or
// their sequence, says otherwise).
std::string long_name(const std::vector<ByteView>& parts, ByteView e, bool deleted) {
  if (parts.empty()) return {};
  const std::uint8_t sum = short_checksum(e);
  Bytes units;
  for (std::size_t k = parts.size(); k-- > 0;) {
    const ByteView p = parts[k];
    // A deleted short entry's first byte is gone, and with it the checksum's input:
    // the parts then only have to agree with one another.
    if (deleted ? p.u8(13) != parts.front().u8(13) : p.u8(13) != sum) return {};
    if (!deleted && (p.u8(0) & fat::lfn::kSeqMask) != parts.size() - k) return {};
    for (const auto& [from, len] : {std::pair<std::size_t, std::size_t>{1, 10}, {14, 12}, {28, 4}}) {
      const ByteView part = p.sub(from, len);
      units.insert(units.end(), part.span().begin(), part.span().end());
    }
  }
  std::u32string text = decode_utf16le(units);
  if (const auto nul = text.find(U'\0'); nul != std::u32string::npos) text.resize(nul);
  return trimmed(to_utf8(text));
}

std::uint32_t fat_cluster(ByteView e) {
  return (std::uint32_t{e.u16le(fat::dentry::kHighClust)} << 16) | e.u16le(fat::dentry::kStartClust);
}

// The entries of one FAT folder cluster's sectors, joined in order.
Chunk fat_chunk(ByteView bytes, std::uint32_t cluster, bool at_start, const ClusterGeometry& g, FatWidth width) {
  Chunk c;
  c.cluster = cluster;
  c.full = at_start && bytes.size() == g.cluster_size;
  std::vector<ByteView> parts;
  for (std::size_t i = 0; i + kEntry <= bytes.size(); i += kEntry) {
    const ByteView e = bytes.sub(i, kEntry);
    const std::uint8_t first = e.u8(0);
    const std::uint8_t attr = e.u8(fat::dentry::kAttrib);
    if (first == fat::kSlotEmpty) {
      c.full = false;
      parts.clear();
      continue;
    }
    if (attr == fat::kAttrLfn) {
      if (parts.size() == 20) parts.erase(parts.begin());
      parts.push_back(e);
      continue;
    }
    std::vector<ByteView> mine;
    mine.swap(parts);
    if (first == fat::kSlotDot) {
      // The "." entry names the folder's own first cluster; "..", its parent's.
      if (at_start && i == 0 && e.u8(1) == ' ') c.self = fat_cluster(e);
      if (at_start && i == kEntry && e.u8(1) == '.') c.parent = fat_cluster(e);
      continue;
    }
    if ((attr & fat::kAttrVolume) != 0) continue;
    std::uint32_t fc = fat_cluster(e);
    if (width != FatWidth::fat32) fc &= 0xFFFF;
    const std::uint64_t size = e.u32le(fat::dentry::kSize);
    const bool dir = (attr & fat::kAttrDirectory) != 0;
    if (fc < 2 || fc > g.last_cluster) continue;
    if (!dir && (size == 0 || g.heap_off + (std::uint64_t{fc} - 2) * g.cluster_size + size > g.volume_end)) continue;
    const bool deleted = first == fat::kSlotDeleted;
    LostEntry le;
    le.name = long_name(mine, e, deleted);
    if (le.name.empty()) le.name = short_name(e, deleted);
    if (le.name.empty()) continue;
    le.directory = dir;
    le.first_cluster = fc;
    le.size = dir ? 0 : size;
    const std::uint16_t wtime = e.u16le(fat::dentry::kWtime), wdate = e.u16le(fat::dentry::kWdate);
    le.date = _fat_datetime(wdate, wtime);
    le.written = written_key((std::uint32_t{e.u16le(fat::dentry::kCdate)} << 16) | e.u16le(fat::dentry::kCtime),
                             e.u8(fat::dentry::kCtimeTen), (std::uint32_t{wdate} << 16) | wtime);
    c.entries.push_back(std::move(le));
  }
  return c;
}

// ---- exFAT ----

std::uint16_t set_checksum(ByteView set) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i == exfat::file::kCheckSum || i == exfat::file::kCheckSum + 1) continue;
    std::uint8_t b = set.u8(i);
    if (i % kEntry == 0) b |= exfat::kTypeInUse;
    sum = static_cast<std::uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

// The entry sets of a run of consecutive exFAT sectors at `at`, one chunk per cluster
// they begin in.
void exfat_sets(ByteView bytes, std::uint64_t at, const ClusterGeometry& g, std::map<std::uint32_t, Chunk>& chunks) {
  for (std::size_t i = 0; i + 2 * kEntry <= bytes.size();) {
    const std::uint8_t type = bytes.u8(i);
    if (exfat::as_in_use(type) != exfat::kTypeFile) {
      i += kEntry;
      continue;
    }
    const std::size_t len = kEntry * (1 + std::size_t{bytes.u8(i + exfat::file::kSecondaryCount)});
    if (len < 3 * kEntry || i + len > bytes.size()) {
      i += kEntry;
      continue;
    }
    const ByteView set = bytes.sub(i, len);
    bool ok = exfat::as_in_use(set.u8(kEntry)) == exfat::kTypeFileStream &&
              set_checksum(set) == set.u16le(exfat::file::kCheckSum);
    for (std::size_t e = 2 * kEntry; ok && e < len; e += kEntry)
      ok = exfat::as_in_use(set.u8(e)) == exfat::kTypeFileName || (set.u8(e) & exfat::kTypeInUse) == 0 ||
           set.u8(e) >= 0xE0;
    if (!ok) {
      i += kEntry;
      continue;
    }
    const std::size_t s = kEntry;
    LostEntry le;
    le.exfat = true;
    le.directory = (set.u16le(exfat::file::kAttrs) & exfat::file::kAttrDirectory) != 0;
    le.first_cluster = set.u32le(s + exfat::stream::kFirstCluster);
    le.size = set.u64le(s + exfat::stream::kDataLength);
    le.contiguous = (set.u8(s + exfat::stream::kFlags) & exfat::stream::kInvalidFatChainMask) != 0;
    const std::uint32_t mtime = set.u32le(exfat::file::kModifiedTime);
    le.date = _exfat_timestamp(mtime);
    le.written = written_key(set.u32le(exfat::file::kCreateTime), set.u8(exfat::file::kCreate10ms), mtime);
    Bytes units;
    for (std::size_t e = 2 * kEntry; e < len; e += kEntry) {
      if (exfat::as_in_use(set.u8(e)) != exfat::kTypeFileName) continue;
      const ByteView part = set.sub(e + exfat::name::kChars, exfat::name::kCharsLen);
      units.insert(units.end(), part.span().begin(), part.span().end());
    }
    std::u32string name = decode_utf16le(units);
    if (name.size() > set.u8(s + exfat::stream::kNameLength)) name.resize(set.u8(s + exfat::stream::kNameLength));
    while (!name.empty() && name.back() == U'\0') name.pop_back();
    le.name = trimmed(to_utf8(name));
    const std::uint64_t pos = at + i;
    i += len;
    if (le.name.empty() || le.first_cluster < 2 || le.first_cluster > g.last_cluster) continue;
    if (!le.directory &&
        (le.size == 0 || g.heap_off + (std::uint64_t{le.first_cluster} - 2) * g.cluster_size + le.size > g.volume_end))
      continue;
    const auto cluster = static_cast<std::uint32_t>((pos - g.heap_off) / g.cluster_size + 2);
    Chunk& c = chunks[cluster];
    c.cluster = cluster;
    c.entries.push_back(std::move(le));
  }
}

// ---- the trees ----

class Trees {
 public:
  Trees(std::map<std::uint32_t, Chunk>& chunks, const ClusterGeometry& g, bool exfat)
      : chunks_(chunks), g_(g), exfat_(exfat) {
    if (exfat_) name_folders();
    if (!exfat_) {
      // A FAT cluster without "." goes on the folder whose last cluster before it was
      // full: a driver grows a folder into the next free cluster, and a camera writes
      // into one folder at a time.
      std::uint32_t open = kNoCluster;
      for (auto& [cluster, c] : chunks_) {
        if (c.self == kNoCluster) c.self = open;
        if (c.self == kNoCluster) continue;
        if (c.full)
          open = c.self;
        else if (c.self == open)
          open = kNoCluster;
      }
    } else {
      // An exFAT folder's bytes lie in the clusters its entry gives it.
      for (auto& [cluster, c] : chunks_) {
        auto it = spans_.upper_bound(cluster);
        if (it == spans_.begin()) continue;
        --it;
        if (cluster - it->first < it->second) c.self = it->first;
      }
    }
    if (!exfat_) name_folders();
  }

  // The folder path of a chunk's entries.
  std::string path_of(const Chunk& c) { return folder_path(c.self, 0); }

 private:
  // Where each folder's entry is: the folder's first cluster, its name and the chunk that
  // holds the entry. Of several, the first in the folder its ".." names, else the first.
  void name_folders() {
    std::unordered_map<std::uint32_t, std::uint32_t> parent;
    for (const auto& [cluster, c] : chunks_)
      if (c.self != kNoCluster && c.parent != kNoCluster) parent.emplace(c.self, c.parent);
    for (const auto& [cluster, c] : chunks_)
      for (const LostEntry& e : c.entries) {
        if (!e.directory) continue;
        const auto p = parent.find(e.first_cluster);
        const bool in_parent = p != parent.end() && c.self == p->second;
        auto [it, fresh] = named_.try_emplace(e.first_cluster, e.name, cluster);
        if (!fresh && in_parent && chunks_.at(it->second.second).self != p->second) it->second = {e.name, cluster};
        if (exfat_ && fresh) {
          const std::uint64_t n = e.contiguous ? std::max<std::uint64_t>(1, div_ceil(e.size, g_.cluster_size)) : 1;
          spans_[e.first_cluster] = std::min<std::uint64_t>(n, kMaxDirBytes / g_.cluster_size + 1);
        }
      }
  }

  std::string folder_path(std::uint32_t self, int depth) {
    if (self == kNoCluster || depth > kMaxDepth) return kLostFolder;
    if (auto done = paths_.find(self); done != paths_.end()) return done->second;
    std::string out = kLostFolder;
    if (auto n = named_.find(self); n != named_.end()) {
      const Chunk& holder = chunks_.at(n->second.second);
      // A folder that leads back to itself is named once, under the top.
      paths_[self] = std::string(kLostFolder) + "/" + n->second.first;
      out = (holder.self == self ? std::string(kLostFolder) : folder_path(holder.self, depth + 1)) + "/" +
            n->second.first;
    }
    paths_[self] = out;
    return out;
  }

  std::map<std::uint32_t, Chunk>& chunks_;
  const ClusterGeometry& g_;
  bool exfat_;
  std::unordered_map<std::uint32_t, std::pair<std::string, std::uint32_t>> named_;
  std::map<std::uint32_t, std::uint64_t> spans_;  // exFAT: folder first cluster -> clusters
  std::unordered_map<std::uint32_t, std::string> paths_;
};

// The first cluster of the root's allocation bitmap entry, and its length.
std::optional<std::pair<std::uint32_t, std::uint64_t>> bitmap_entry(ClusterChains& chains, std::uint32_t root) {
  if (!chains.in_heap(root)) return std::nullopt;
  const Bytes b = chains.device().read(
      chains.offset_of(root), static_cast<std::int64_t>(std::min<std::uint64_t>(chains.cluster_size(), 65536)));
  const ByteView v(b);
  for (std::size_t i = 0; i + kEntry <= v.size(); i += kEntry) {
    if (v.u8(i) == exfat::kTypeUnused) break;
    if (v.u8(i) == exfat::kTypeAllocBitmap && (v.u8(i + exfat::bitmap::kFlags) & 1) == 0)
      return std::pair{v.u32le(i + exfat::bitmap::kFirstCluster), v.u64le(i + exfat::bitmap::kLength)};
  }
  return std::nullopt;
}

void volume_files(RawDevice& dev, const Volume& vol, const DirSectors& sectors, const Listed& listed,
                  const std::vector<Extent>& listed_files, const std::set<std::string>& only_exts,
                  std::vector<FoundFile>& out) {
  const ClusterGeometry& g = vol.g;
  const std::uint64_t heap_end = g.heap_off + (std::uint64_t{g.last_cluster} - 1) * g.cluster_size;
  const DirSectorKind want = vol.exfat ? DirSectorKind::exfat : DirSectorKind::fat;
  std::map<std::uint32_t, Chunk> chunks;
  // The volume's kept sectors, in runs of consecutive ones (FAT: within one cluster).
  std::size_t k = 0;
  const std::size_t n = sectors.size();
  const auto cluster_of = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>((at - g.heap_off) / g.cluster_size + 2);
  };
  while (k < n) {
    const std::uint64_t at = sectors.offset(k);
    if (sectors.kind(k) != want || at < g.heap_off || at + kDirSector > heap_end || inside(listed.folders, at)) {
      ++k;
      continue;
    }
    Bytes run;
    std::size_t j = k;
    for (; j < n && sectors.kind(j) == want && sectors.offset(j) == at + (j - k) * kDirSector &&
           sectors.offset(j) + kDirSector <= heap_end && !inside(listed.folders, sectors.offset(j)) &&
           (vol.exfat || cluster_of(sectors.offset(j)) == cluster_of(at));
         ++j) {
      const ByteView s = sectors.bytes(j);
      run.insert(run.end(), s.span().begin(), s.span().end());
    }
    if (vol.exfat) {
      exfat_sets(ByteView(run), at, g, chunks);
    } else {
      const std::uint32_t c = cluster_of(at);
      Chunk chunk = fat_chunk(ByteView(run), c, at == g.heap_off + (std::uint64_t{c} - 2) * g.cluster_size, g, g.width);
      auto& slot = chunks[c];
      if (slot.entries.empty() && slot.self == kNoCluster) {
        slot = std::move(chunk);
      } else {
        slot.entries.insert(slot.entries.end(), chunk.entries.begin(), chunk.entries.end());
      }
    }
    k = j;
  }
  if (chunks.empty()) return;

  Trees trees(chunks, g, vol.exfat);
  ClusterChains cc(dev, g);
  Allocation alloc(cc);
  if (vol.exfat)
    if (const auto bm = bitmap_entry(cc, vol.root_cluster)) alloc.use_bitmap(bm->first, bm->second);
  DeletedRuns runs(cc, alloc);
  // Folder clusters hold entries, not some deleted file's bytes.
  for (const auto& [cluster, c] : chunks) runs.hold(cluster);

  std::vector<DeletedFile> free_files;
  std::vector<std::size_t> free_index;
  std::set<std::tuple<std::string, std::string, std::uint32_t, std::uint64_t>> seen;
  for (const auto& [cluster, c] : chunks) {
    const std::string folder = trees.path_of(c);
    for (const LostEntry& e : c.entries) {
      if (e.directory) continue;
      if (!seen.insert({folder, e.name, e.first_cluster, e.size}).second) continue;
      FoundFile f;
      f.name = e.name;
      f.ext = _ext_of(e.name);
      if (!only_exts.empty() && !only_exts.count(f.ext)) continue;
      f.offset = cc.offset_of(e.first_cluster);
      f.size = e.size;
      f.deleted = true;
      f.lost = true;
      f.date = e.date;
      f.folder = folder;
      f.volume = vol.index;
      const auto used = alloc.in_use(e.first_cluster);
      if (inside(listed_files, f.offset)) {
        // A file the quick scan listed lies there now.
        f.extents = cc.contiguous(e.first_cluster, e.size);
        f.state = RecoveryState::overwritten;
      } else if (used == true) {
        // Its clusters are still allocated (a damaged root, not a format): its own chain.
        FileRuns r;
        if (e.contiguous) {
          r.extents = cc.contiguous(e.first_cluster, e.size);
        } else {
          r = cc.chain_runs(e.first_cluster, e.size);
        }
        f.extents = std::move(r.extents);
        f.state = r.state;
      } else {
        free_index.push_back(out.size());
        free_files.push_back(
            DeletedFile{e.first_cluster, e.size, e.contiguous, e.exfat && !e.contiguous, e.written, {}});
      }
      out.push_back(std::move(f));
    }
  }
  for (std::size_t i = 0; i < free_files.size(); ++i) free_files[i].ext = out[free_index[i]].ext;
  const std::vector<FileRuns> resolved = runs.resolve(free_files);
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    out[free_index[i]].extents = resolved[i].extents;
    out[free_index[i]].state = resolved[i].state;
  }
}

}  // namespace

std::vector<FoundFile> lost_files(RawDevice& dev, const DirSectors& sectors, const Listed& listed,
                                  const std::set<std::string>& only_exts) {
  std::vector<FoundFile> out;
  if (sectors.size() == 0) return out;
  Listed sorted{merged(listed.folders), {}};
  const std::vector<Extent> files = merged(listed.files);
  for (const Volume& v : volumes_of(dev)) volume_files(dev, v, sectors, sorted, files, only_exts, out);
  return out;
}

}  // namespace sorvel::fsscan_detail
