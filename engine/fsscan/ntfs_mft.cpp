// The master file table: bootstrapped from record 0, then read run by run in large reads.

#include "engine/fsscan/ntfs_mft_internal.hpp"

#include <algorithm>

#include "engine/fsscan/ntfs_file_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

// A record read whole: its update sequence put back, its header checked.
RecordState state_of(std::span<std::uint8_t> record) {
  switch (apply_fixups(record)) {
    case RecordCheck::ok:
      return record_header(ByteView(record)) ? RecordState::ok : RecordState::torn;
    case RecordCheck::torn:
      return RecordState::torn;
    case RecordCheck::empty:
      break;
  }
  return RecordState::empty;
}

}  // namespace

std::optional<Mft> Mft::open(RawDevice& dev, std::uint64_t base, const NtfsGeometry& g) {
  Mft mft(dev, base, g);
  // The table's first records lie where the boot sector says, one after the other, as
  // do their copies in the mirror.
  Bytes rec0(g.record_size);
  const std::uint64_t mft_at = base + g.mft_lcn * g.cluster_size;
  RecordState state = mft.read_at({{mft_at, g.record_size}}, rec0);
  if (state != RecordState::ok) {
    state = mft.read_from_mirror(0, rec0);
    mft.counts_.record0_from_mirror = state == RecordState::ok;
  }
  if (state != RecordState::ok) return std::nullopt;
  const auto header = record_header(rec0);
  if (!header || !header->in_use() || header->base_ref != 0) return std::nullopt;
  // Extension records of $MFT lie in its first run: reachable before the whole list is known.
  {
    AttributeWalk walk(rec0, *header);
    while (auto a = walk.next()) {
      if (a->type != kAttrData || !a->name.empty() || !a->non_resident || a->lowest_vcn != 0) continue;
      mft.stream_ =
          ClusterStream(decode_runs(a->mapping_pairs, 0, g.total_clusters, kMaxFileRuns).runs, base, g.cluster_size);
      break;
    }
  }
  const FileRecord file = gather_file(mft, 0, rec0, *header, true);
  if (!file.data || file.data->resident) return std::nullopt;
  std::vector<ClusterRun> runs = file.data->runs.runs;
  // A table that claims a cluster twice would have its records listed twice over.
  const std::size_t overlap = first_overlapping_run(runs);
  mft.counts_.runs_cut = file.data->runs.cut || file.extensions_missing || overlap != runs.size();
  runs.resize(overlap);
  mft.stream_ = ClusterStream(std::move(runs), base, g.cluster_size);
  const std::uint64_t bytes = std::min(file.data->data_size, mft.stream_.bytes());
  mft.records_ = bytes / g.record_size;
  // A table larger than the medium is a damaged one: a small image whose boot sector and
  // record 0 claim a huge volume would otherwise be read as zeros for days.
  if (const auto size = dev.size_or_unknown(); size && *size > base)
    mft.records_ = std::min(mft.records_, (*size - base) / g.record_size);
  if (mft.records_ == 0) return std::nullopt;
  mft.single_reads_left_ += 2 * mft.records_;
  return mft;
}

std::vector<Extent> Mft::where(std::uint64_t n) const {
  std::vector<Extent> out;
  const std::uint64_t rs = g_.record_size;
  if (n >= stream_.bytes() / rs) return out;
  for (std::uint64_t at = n * rs, left = rs; left > 0;) {
    const ClusterStream::Piece p = stream_.piece_at(at);
    if (p.length == 0 || !p.medium) return {};
    const std::uint64_t take = std::min(left, p.length);
    out.push_back({*p.medium, take});
    at += take;
    left -= take;
  }
  return out;
}

RecordState Mft::read_at(const std::vector<Extent>& extents, std::span<std::uint8_t> out) {
  if (extents.empty()) return RecordState::empty;
  const std::uint64_t bad_before = dev_.bad_sectors();
  std::size_t at = 0;
  for (const Extent& e : extents) {
    dev_.read_into(e.offset, out.subspan(at, static_cast<std::size_t>(e.length)));
    at += static_cast<std::size_t>(e.length);
  }
  if (dev_.bad_sectors() != bad_before) return RecordState::unreadable;
  return state_of(out);
}

RecordState Mft::read_from_table(std::uint64_t n, std::span<std::uint8_t> out) { return read_at(where(n), out); }

RecordState Mft::read_from_mirror(std::uint64_t n, std::span<std::uint8_t> out) {
  if (n >= kMirrorRecords) return RecordState::empty;
  const std::uint64_t at = base_ + g_.mirror_lcn * g_.cluster_size + n * g_.record_size;
  return read_at({{at, g_.record_size}}, out);
}

RecordState Mft::read(std::uint64_t n, Bytes& out) {
  out.resize(g_.record_size);
  if (single_reads_left_ == 0) return RecordState::empty;
  --single_reads_left_;
  RecordState s = read_from_table(n, out);
  if (s != RecordState::ok && n < kMirrorRecords) {
    const RecordState m = read_from_mirror(n, out);
    if (m == RecordState::ok) return m;
  }
  return s;
}

bool Mft::stream(std::uint64_t from, std::uint64_t to, const RecordFn& fn) {
  const std::uint64_t rs = g_.record_size;
  to = std::min(to, records_);
  Bytes one;
  const auto deliver = [&](std::uint64_t n, std::span<std::uint8_t> rec, RecordState s) {
    if (s != RecordState::ok && n < kMirrorRecords) {
      if (read_from_mirror(n, rec) == RecordState::ok) {
        ++counts_.from_mirror;
        s = RecordState::ok;
      }
    }
    if (s == RecordState::torn) ++counts_.torn;
    if (s == RecordState::unreadable) ++counts_.unreadable;
    return fn(n, rec, s);
  };
  for (std::uint64_t n = from; n < to;) {
    const ClusterStream::Piece p = stream_.piece_at(n * rs);
    if (p.length == 0) break;
    const std::uint64_t whole = p.length / rs;
    if (!p.medium) {  // a hole in the table holds no records
      n += std::max<std::uint64_t>(whole, 1);
      continue;
    }
    if (whole == 0) {  // a record across two runs (clusters smaller than records)
      one.resize(rs);
      if (!deliver(n, one, read_from_table(n, one))) return false;
      ++n;
      continue;
    }
    const std::uint64_t k = std::min({whole, std::max<std::uint64_t>(kMftReadBytes / rs, 1), to - n});
    chunk_.resize(static_cast<std::size_t>(k * rs));
    const std::uint64_t bad_before = dev_.bad_sectors();
    const std::size_t got = dev_.read_into(*p.medium, chunk_.span());
    const bool any_bad = dev_.bad_sectors() != bad_before;
    // On a medium of unknown size, a read that brings nothing is its end.
    if (got == 0 && !any_bad) break;
    for (std::uint64_t i = 0; i < k; ++i) {
      const std::span<std::uint8_t> rec = chunk_.span().subspan(static_cast<std::size_t>(i * rs), rs);
      const std::uint64_t at = *p.medium + i * rs;
      const RecordState s = any_bad && dev_.unreadable_between(at, at + rs) ? RecordState::unreadable : state_of(rec);
      if (!deliver(n + i, rec, s)) return false;
    }
    n += k;
  }
  return true;
}

Bytes Mft::read_runs(const std::vector<ClusterRun>& runs, std::uint64_t bytes) {
  const ClusterStream s(runs, base_, g_.cluster_size);
  bytes = std::min(bytes, s.bytes());
  Bytes out(static_cast<std::size_t>(bytes), 0);
  for (std::uint64_t at = 0; at < bytes;) {
    const ClusterStream::Piece p = s.piece_at(at);
    const std::uint64_t take = std::min(p.length, bytes - at);
    if (p.medium) dev_.read_into(*p.medium, std::span(out).subspan(static_cast<std::size_t>(at), take));
    at += take;
  }
  return out;
}

}  // namespace sorvel::fsscan_detail
