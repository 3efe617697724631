#pragma once
// One file of an NTFS volume as its records describe it: the attributes this scan reads,
// gathered from its base record and, through its attribute list, from the extension
// records that hold the rest (many hard links, a run list of thousands of fragments).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/fsscan/ntfs_mft_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"
#include "engine/fsscan/ntfs_runs_internal.hpp"

namespace sorvel::fsscan_detail {

// Distinct extension records followed for one file at most.
inline constexpr std::size_t kMaxExtensionRecords = 4096;
// Runs of one file's stream at most (a 4 GiB file in single 4 KiB clusters).
inline constexpr std::size_t kMaxFileRuns = 1048576;

// The unnamed $DATA attribute.
struct DataAttribute {
  bool resident = false;
  std::uint64_t record = 0;        // resident: the record that holds the value
  std::uint32_t value_offset = 0;  // resident: where it starts in that record
  std::uint64_t data_size = 0;
  std::uint64_t allocated_size = 0;
  std::uint64_t initialized_size = 0;
  std::uint16_t flags = 0;  // compressed, encrypted, sparse
  unsigned compression_shift = 0;
  RunList runs;  // non-resident: joined from every piece, in VCN order
};

struct FileRecord {
  std::uint64_t number = 0;
  RecordHeader header;
  std::optional<StandardInformation> info;
  std::vector<FileName> names;
  std::optional<DataAttribute> data;
  // An extension record named by the attribute list could not be read, was not this
  // file's, or was past the bound: what it held is missing.
  bool extensions_missing = false;
};

// The attributes of the base record `record` (fixups applied, its header given) and of the
// extension records its attribute list names, read through `mft` (`mft.read`). An
// extension record counts only where it names this record as its base (and, for a live
// file, is in use with the base's sequence number). Without `want_data` the $DATA
// attribute and its runs are left out (folders need only their names).
[[nodiscard]] FileRecord gather_file(Mft& mft, std::uint64_t number, ByteView record, const RecordHeader& header,
                                     bool want_data);

// The names a file is listed under: each $FILE_NAME but a DOS 8.3 name whose file has a
// long name in the same folder. Indices into `names`, in order.
[[nodiscard]] std::vector<std::size_t> listed_names(const std::vector<FileName>& names);

// The name a folder is shown by: a Win32 or POSIX name before the DOS one; absent without any.
[[nodiscard]] std::optional<std::size_t> shown_name(const std::vector<FileName>& names);

}  // namespace sorvel::fsscan_detail
