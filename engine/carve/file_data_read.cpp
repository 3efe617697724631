/*
 * Serves a byte range of a described file through a caller-supplied read function. read_file_data
 * clips the range to the file's size, picks one of three readers by how the data is held, and
 * zeros what lies past the initialised size afterwards, so the readers need not look at that
 * bound. A short read raises no error: the stored and compressed readers return what they gathered
 * before it, the resident one returns nothing.
 */
#include "engine/carve/file_data_read.hpp"

#include <algorithm>

#include "engine/carve/compression_units_internal.hpp"
#include "engine/fsscan/ntfs_lznt1_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"

namespace sorvel {
namespace {

using Buf = std::vector<std::uint8_t>;

// File records are at most 64 KiB; a description that claims more is none of ours.
constexpr std::uint64_t kMaxRecordBytes = 65536;

// Appends `n` bytes of `run` from `into`: zeros for a hole; false when the read fell short.
bool append_run(const MediumReadFn& read, const DataRun& run, std::uint64_t into, std::uint64_t n, Buf& out) {
  if (run.sparse) {
    out.resize(out.size() + n, 0);
    return true;
  }
  // The part that did arrive is kept, so read_stored can still return the bytes before the gap.
  Buf got = read(run.offset + into, n);
  const bool whole = got.size() == n;
  out.insert(out.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(got.size(), n)));
  return whole;
}

// The whole record is read even for a few bytes, because the update sequence is put back over the
// record as a unit.
Buf read_resident(const MediumReadFn& read, const FileData& d, std::uint64_t offset, std::uint64_t length) {
  const RecordValue& v = *d.resident;
  Buf record;
  for (const Extent& e : v.record) {
    if (record.size() + e.length > kMaxRecordBytes) return {};
    Buf got = read(e.offset, e.length);
    if (got.size() != e.length) return {};
    record.insert(record.end(), got.begin(), got.end());
  }
  // A torn record is shown as it stands, as a recovery that allows unreadable sectors writes it.
  (void)fsscan_detail::apply_fixups(record);
  // The first test keeps the subtraction in the second from wrapping.
  if (v.value_offset > record.size() || d.size > record.size() - v.value_offset) return {};
  const auto from = record.begin() + static_cast<std::ptrdiff_t>(v.value_offset + offset);
  return Buf(from, from + static_cast<std::ptrdiff_t>(length));
}

// With runs of 4096 and 8192 bytes, offset 4000 and length 1000, the first run gives 96 bytes;
// offset becomes 4096 and the second run gives the other 904.
Buf read_stored(const MediumReadFn& read, const FileData& d, std::uint64_t offset, std::uint64_t length) {
  Buf out;
  std::uint64_t run_start = 0;
  for (const DataRun& run : d.runs) {
    if (length == 0) break;
    const std::uint64_t run_end = run_start + run.length;
    if (offset < run_end) {
      const std::uint64_t into = offset - run_start;
      const std::uint64_t take = std::min(length, run.length - into);
      if (!append_run(read, run, into, take, out)) break;
      offset += take;
      length -= take;
    }
    run_start = run_end;
  }
  return out;
}

// The plain bytes of one compression unit, `out_len` of them.
bool unit_bytes(const MediumReadFn& read, const FileData& d, const UnitLayout& u, std::uint64_t out_len, Buf& plain) {
  plain.clear();
  if (!u.compressed) {
    for (const UnitPiece& p : u.pieces)
      if (!append_run(read, *p.run, p.into, p.len, plain)) return false;
    // Cuts what lies past the file's end, or pads with zeros if the pieces fall short.
    plain.resize(static_cast<std::size_t>(out_len), 0);
    return true;
  }
  Buf packed;
  for (const UnitPiece& p : u.pieces)
    if (!p.run->sparse && !append_run(read, *p.run, p.into, p.len, packed)) return false;
  // Starts as a full unit of zeros, so bytes the decompressor does not write read as zeros.
  plain.assign(static_cast<std::size_t>(d.compression_unit), 0);
  (void)fsscan_detail::lznt1_decompress(packed, plain);
  plain.resize(static_cast<std::size_t>(out_len));
  return true;
}

Buf read_compressed(const MediumReadFn& read, const FileData& d, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t covered = 0;
  for (const DataRun& run : d.runs) covered += run.length;
  const std::uint64_t end = std::min({d.size, covered, offset + length});
  Buf out, plain;
  UnitWalk units(d.runs);
  // Starts at a unit boundary, since a unit is decompressed whole. With units of 65536, offset
  // 70000 and length 100, start is 65536 and bytes 4464 to 4564 of the unit are taken.
  for (std::uint64_t start = offset - offset % d.compression_unit; start < end; start += d.compression_unit) {
    const std::uint64_t out_len = std::min(d.compression_unit, std::min(d.size, covered) - start);
    const UnitLayout u = units.unit(start, std::min(start + d.compression_unit, covered));
    // A unit that cannot be read in full is dropped whole.
    if (!unit_bytes(read, d, u, out_len, plain)) break;
    const std::uint64_t from = std::max(offset, start) - start;
    const std::uint64_t to = std::min(end, start + out_len) - start;
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(from),
               plain.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> read_file_data(const MediumReadFn& read, const FileData& d, std::uint64_t offset,
                                         std::uint64_t length) {
  if (offset >= d.size) return {};
  // From here offset + length stays within d.size, which the readers rely on.
  length = std::min(length, d.size - offset);
  Buf out;
  if (d.resident) {
    out = read_resident(read, d, offset, length);
  } else if (d.compression_unit != 0) {
    out = read_compressed(read, d, offset, length);
  } else {
    out = read_stored(read, d, offset, length);
  }
  // Past the initialised size the file reads as zeros, whatever lies there.
  if (offset + out.size() > d.initialized) {
    // With 1000 bytes initialised, a read of 300 at 900 keeps 100 and zeros 200.
    const std::uint64_t keep = d.initialized > offset ? d.initialized - offset : 0;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), 0);
  }
  return out;
}

}  // namespace sorvel
