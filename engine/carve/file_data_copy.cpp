// A file copied from its FileData: resident bytes out of their record with its update
// sequence put back, runs in order with holes as zeros, compressed units decompressed,
// and zeros from the initialised size on.

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "engine/carve/compression_units_internal.hpp"
#include "engine/carve/medium_copy_internal.hpp"
#include "engine/fsscan/ntfs_lznt1_internal.hpp"
#include "engine/fsscan/ntfs_record_internal.hpp"

namespace sorvel {
namespace {

// File records are at most 64 KiB; a description that claims more is none of ours.
constexpr std::uint64_t kMaxRecordBytes = 65536;

// Writes stream bytes [pos, pos + n) of one run: the medium's up to `initialized`, zeros after.
bool copy_piece(MediumCopy& copy, const DataRun& run, std::uint64_t into, std::uint64_t pos, std::uint64_t n,
                std::uint64_t initialized) {
  const std::uint64_t real = pos >= initialized ? 0 : std::min(n, initialized - pos);
  if (real > 0 && !(run.sparse ? copy.zeros(real) : copy.copy(run.offset + into, real))) return false;
  return copy.zeros(n - real);
}

bool copy_resident(MediumCopy& copy, RawDevice& dev, const FileData& d, const ExtractOptions& opts) {
  const RecordValue& v = *d.resident;
  std::uint64_t total = 0;
  for (const Extent& e : v.record) total += e.length;
  if (total == 0 || total > kMaxRecordBytes || v.value_offset > total || d.size > total - v.value_offset)
    throw std::system_error(EINVAL, std::generic_category(), "no file record to copy from on " + dev.path());
  Bytes record;
  for (const Extent& e : v.record) {
    const auto bytes = copy.read(e.offset, e.length);
    if (!bytes) return false;
    record.insert(record.end(), bytes->begin(), bytes->end());
  }
  if (fsscan_detail::apply_fixups(record) != fsscan_detail::RecordCheck::ok && !opts.allow_unreadable)
    throw std::system_error(EIO, std::generic_category(),
                            "the file record at byte " + std::to_string(v.record.front().offset) + " of " + dev.path() +
                                " fails its update sequence check");
  const std::uint64_t real = std::min(d.size, d.initialized);
  copy.write(std::span(record).subspan(v.value_offset, static_cast<std::size_t>(real)));
  return copy.zeros(d.size - real);
}

bool copy_stored(MediumCopy& copy, const FileData& d) {
  std::uint64_t pos = 0;
  for (const DataRun& run : d.runs) {
    if (pos >= d.size) break;
    const std::uint64_t n = std::min(run.length, d.size - pos);
    if (!copy_piece(copy, run, 0, pos, n, d.initialized)) return false;
    pos += n;
  }
  return true;
}

// Unit by unit: copied as it is, or decompressed.
bool copy_compressed(MediumCopy& copy, const FileData& d) {
  const std::uint64_t unit = d.compression_unit;
  std::uint64_t covered = 0;
  for (const DataRun& run : d.runs) covered += run.length;
  const std::uint64_t end = std::min(d.size, covered);
  Bytes packed, plain(static_cast<std::size_t>(unit));
  UnitWalk units(d.runs);
  for (std::uint64_t start = 0; start < end; start += unit) {
    const std::uint64_t out_len = std::min(unit, end - start);
    const UnitLayout u = units.unit(start, std::min(start + unit, covered));
    if (!u.compressed) {
      std::uint64_t pos = start;
      for (const UnitPiece& p : u.pieces) {
        if (pos >= start + out_len) break;
        const std::uint64_t n = std::min(p.len, start + out_len - pos);
        if (!copy_piece(copy, *p.run, p.into, pos, n, d.initialized)) return false;
        pos += n;
      }
      if (!copy.zeros(start + out_len - pos)) return false;
      continue;
    }
    packed.clear();
    for (const UnitPiece& p : u.pieces) {
      if (p.run->sparse) continue;
      const auto bytes = copy.read(p.run->offset + p.into, p.len);
      if (!bytes) return false;
      packed.insert(packed.end(), bytes->begin(), bytes->end());
    }
    std::fill(plain.begin(), plain.end(), 0);
    (void)fsscan_detail::lznt1_decompress(packed, plain);
    const std::uint64_t real_out = start >= d.initialized ? 0 : std::min(out_len, d.initialized - start);
    copy.write(std::span(plain).first(static_cast<std::size_t>(real_out)));
    if (!copy.zeros(out_len - real_out)) return false;
  }
  return true;
}

}  // namespace

Extracted extract_region(RawDevice& dev, const FileData& data, const std::string& dest_path,
                         const ExtractOptions& opts) {
  platform::OutputFile out(dest_path);  // removed on every way out but commit
  std::uint64_t largest = kMaxRecordBytes;
  for (const DataRun& run : data.runs) largest = std::max(largest, run.length);
  if (data.compression_unit != 0) largest = std::max(largest, data.compression_unit);
  MediumCopy copy(dev, out, opts, largest);
  bool done = false;
  if (data.resident) {
    done = copy_resident(copy, dev, data, opts);
  } else if (data.compression_unit != 0) {
    done = copy_compressed(copy, data);
  } else {
    done = copy_stored(copy, data);
  }
  if (!done) return Extracted{{}, 0, true};  // `out` goes with its bytes
  return copy.finish(opts.on_clash);
}

}  // namespace sorvel
