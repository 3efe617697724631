/*
 * Turns a file's data attribute into byte ranges on the medium and a verdict on how much of it
 * survives. A resident value is located inside its record and returned at once. Runs of a
 * non-resident stream are first cut where they contradict each other or the allocated size, then
 * trimmed to the clusters needed, and only then converted to byte offsets. Damage noted along the
 * way outranks the bitmap, which is asked only about undamaged deleted files.
 */
#include "engine/fsscan/ntfs_data_internal.hpp"

#include <algorithm>

#include "engine/io/align.hpp"

namespace sorvel::fsscan_detail {
namespace {

// Rounds up without adding first, so sizes near the 64-bit limit cannot overflow: 4097 bytes in
// 4096-byte clusters need 2.
std::uint64_t clusters_for(std::uint64_t bytes, std::uint64_t cluster) {
  return bytes / cluster + (bytes % cluster != 0 ? 1 : 0);
}

// A deleted file's state from the clusters it needs that are in use again.
NtfsState deleted_state(const std::vector<ClusterRun>& runs, ClusterBitmap& bitmap) {
  std::uint64_t total = 0, used = 0;
  std::optional<std::uint64_t> first;
  for (const ClusterRun& r : runs) {
    // Holes occupy no clusters, so nothing can have overwritten them; a file made only of holes
    // ends up intact.
    if (r.sparse) continue;
    if (!first) first = r.lcn;
    total += r.length;
    used += bitmap.in_use(r.lcn, r.length);
  }
  if (!first || used == 0) return NtfsState::intact;
  // Losing the first cluster counts as losing the file: with one of ten clusters reused, the file
  // is overwritten if that is the first and partly overwritten otherwise.
  if (used == total || bitmap.in_use(*first)) return NtfsState::overwritten;
  return NtfsState::partly_overwritten;
}

}  // namespace

FileBytes file_bytes(const FileRecord& file, Mft& mft, ClusterBitmap& bitmap) {
  FileBytes out;
  // The caller must pass a file whose data attribute was gathered; this is not checked here.
  const DataAttribute& d = *file.data;
  const NtfsGeometry& g = mft.geometry();
  const std::uint64_t cs = g.cluster_size;
  out.encrypted =
      (d.flags & kAttrEncrypted) != 0 || (file.info && (file.info->file_attributes & kFileAttrEncrypted) != 0);
  out.data.encrypted = out.encrypted;
  out.data.size = d.data_size;
  out.data.initialized = std::min(d.initialized_size, d.data_size);
  bool damaged = file.extensions_missing;

  if (d.resident) {
    out.data.resident = RecordValue{mft.where(d.record), d.value_offset};
    const std::vector<Extent>& rec = out.data.resident->record;
    if (!rec.empty()) {
      out.offset = rec.front().offset;
      // An extent is given only when the value lies wholly in the record's first piece; otherwise
      // the offset stays at the record's start and the extents stay empty.
      if (d.value_offset + d.data_size <= rec.front().length) {
        out.offset += d.value_offset;
        out.extents = {{out.offset, d.data_size}};
      }
    }
    out.state = damaged ? NtfsState::damaged : NtfsState::intact;
    return out;
  }

  // A copy, since the cuts below must not alter the caller's record.
  std::vector<ClusterRun> runs = d.runs.runs;
  damaged = damaged || d.runs.cut;
  const std::size_t overlap = first_overlapping_run(runs);
  if (overlap != runs.size()) {
    runs.resize(overlap);
    damaged = true;
  }
  const std::uint64_t allocated = clusters_for(d.allocated_size, cs);
  if (clusters_covered(runs) > allocated) {
    keep_first_clusters(runs, allocated);
    damaged = true;
  }
  std::uint64_t needed = clusters_for(d.data_size, cs);
  if ((d.flags & kAttrCompressedMask) != 0 && d.compression_shift != 0) {
    // A shift of 32 or more yields 0, which the next test rejects. With 4096-byte clusters and a
    // shift of 4 the unit is 65536 bytes, and 5 needed clusters become 16.
    const std::uint64_t unit = d.compression_shift < 32 ? cs << d.compression_shift : 0;
    if (unit == 0 || unit > kMaxCompressionUnit) {
      damaged = true;
    } else {
      out.data.compression_unit = unit;
      needed = round_up(needed, std::uint64_t{1} << d.compression_shift);
    }
  }
  keep_first_clusters(runs, needed);
  const std::uint64_t covered = clusters_covered(runs);
  // A compressed file's last unit may end in holes the runs leave out.
  if (covered < needed && (out.data.compression_unit == 0 || covered < clusters_for(d.data_size, cs))) damaged = true;

  // On the medium; an uncompressed stream ends with the file's last byte.
  std::uint64_t left = out.data.compression_unit != 0 ? covered * cs : d.data_size;
  for (const ClusterRun& r : runs) {
    if (left == 0) break;
    // The last run is usually longer than what is left: a 5000-byte file in two separate 4096-byte
    // clusters gives lengths 4096 and 904.
    const std::uint64_t len = std::min(left, r.length * cs);
    left -= len;
    if (r.sparse) {
      out.data.runs.push_back({0, len, true});
      continue;
    }
    const std::uint64_t at = mft.base() + r.lcn * cs;
    out.data.runs.push_back({at, len, false});
    if (out.extents.empty()) out.offset = at;
    // Runs that touch on the medium merge into one extent, while the run list above keeps them
    // apart.
    if (!out.extents.empty() && out.extents.back().offset + out.extents.back().length == at) {
      out.extents.back().length += len;
    } else {
      out.extents.push_back({at, len});
    }
  }
  // An empty or wholly sparse file has no place of its own, so its record's position stands in.
  if (out.extents.empty()) {
    const std::vector<Extent> rec = mft.where(file.number);
    if (!rec.empty()) out.offset = rec.front().offset;
  }
  if (damaged) {
    out.state = NtfsState::damaged;
  } else if (!file.header.in_use()) {
    out.state = deleted_state(runs, bitmap);
  }
  return out;
}

}  // namespace sorvel::fsscan_detail
