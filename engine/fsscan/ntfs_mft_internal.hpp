#pragma once
// The master file table of one NTFS volume: where its records lie (the runs of record 0's
// $DATA, its attribute list followed), records streamed in large sequential reads, single
// records read where an attribute list sends the walk, and the mirror standing in for
// records 0 to 3 when the table's own copies are torn.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/fsscan/ntfs_boot_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"
#include "engine/fsscan/ntfs_runs_internal.hpp"
#include "engine/io/page_buffer_internal.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"

namespace sorvel::fsscan_detail {

// Records the mirror holds.
inline constexpr std::uint64_t kMirrorRecords = 4;
// Bytes of one sequential read of the table: large, and still small enough that the records
// are in the cache when they are parsed.
inline constexpr std::uint64_t kMftReadBytes = 1048576;
// An attribute list is read up to this many bytes (real ones stay far below).
inline constexpr std::uint64_t kMaxAttributeListBytes = 1048576;

enum class RecordState { ok, empty, torn, unreadable };

// What reading the table met.
struct MftCounts {
  std::uint64_t torn = 0;        // update sequence wrong: a write cut short; skipped
  std::uint64_t unreadable = 0;  // lying in sectors that could not be read; skipped
  std::uint64_t from_mirror = 0;
  bool record0_from_mirror = false;
  bool runs_cut = false;  // $MFT's own run list was damaged: the records after the cut are missing
};

class Mft {
 public:
  // The table of the volume at `base`, from record 0 (or the mirror's copy when the
  // table's is torn or unreadable); absent when neither yields a table. It holds no more
  // records than the medium could.
  [[nodiscard]] static std::optional<Mft> open(RawDevice& dev, std::uint64_t base, const NtfsGeometry& g);

  [[nodiscard]] std::uint64_t records() const { return records_; }
  [[nodiscard]] std::uint32_t record_size() const { return g_.record_size; }
  [[nodiscard]] const NtfsGeometry& geometry() const { return g_; }
  [[nodiscard]] std::uint64_t base() const { return base_; }
  [[nodiscard]] RawDevice& device() { return dev_; }
  [[nodiscard]] MftCounts& counts() { return counts_; }

  // Record n with its fixups applied, into `out` (resized to a record). Records 0 to 3
  // come from the mirror when the table's copy is not sound. Not counted in counts().
  // Single reads are bounded for the scan (twice the records, and some): crafted
  // attribute lists that send every file to the same thousands of records end there,
  // and what is read after that comes back empty.
  [[nodiscard]] RecordState read(std::uint64_t n, Bytes& out);
  // Where record n lies on the medium, in order; empty when it lies in no run.
  [[nodiscard]] std::vector<Extent> where(std::uint64_t n) const;

  // Calls fn(n, record, state) for the records [from, to) in order, reading them in large
  // sequential reads; torn and unreadable records are counted. Stops at the end of a medium
  // of unknown size, and when fn returns false (and then returns false).
  using RecordFn = std::function<bool(std::uint64_t, std::span<std::uint8_t>, RecordState)>;
  bool stream(std::uint64_t from, std::uint64_t to, const RecordFn& fn);

  // The bytes of a stream of the volume (a non-resident attribute list): `bytes` bytes
  // through `runs`, holes as zeros, cut where the runs end.
  [[nodiscard]] Bytes read_runs(const std::vector<ClusterRun>& runs, std::uint64_t bytes);

 private:
  Mft(RawDevice& dev, std::uint64_t base, const NtfsGeometry& g) : dev_(dev), base_(base), g_(g) {}
  // Reads one record through the table's runs; `state` says whether it was sound.
  RecordState read_from_table(std::uint64_t n, std::span<std::uint8_t> out);
  RecordState read_from_mirror(std::uint64_t n, std::span<std::uint8_t> out);
  // Reads and checks the bytes at the given extents; unreadable when a sector failed.
  RecordState read_at(const std::vector<Extent>& extents, std::span<std::uint8_t> out);

  RawDevice& dev_;
  std::uint64_t base_;
  NtfsGeometry g_;
  ClusterStream stream_;
  std::uint64_t records_ = 0;
  MftCounts counts_;
  PageBuffer chunk_;  // page-aligned: the OS copies into it several times faster
  std::uint64_t single_reads_left_ = 65536;
};

}  // namespace sorvel::fsscan_detail
