// Mapping pairs: a header byte whose low nibble is the width of the run's length and whose
// high nibble is the width of its signed LCN delta (none for a hole), then those bytes, little-endian.

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

#include "engine/fsscan/ntfs_runs_internal.hpp"

namespace sorvel::fsscan_detail {
namespace {

// Far past any volume's clusters, and still clear of overflow when added to.
constexpr std::uint64_t kMaxClusterCount = std::uint64_t{1} << 62;

std::uint64_t unsigned_le(ByteView b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = n; k-- > 0;) v = (v << 8) | b.u8(at + k);
  return v;
}

std::int64_t signed_le(ByteView b, std::size_t at, std::size_t n) {
  const std::uint64_t v = unsigned_le(b, at, n);
  if (n == 8) return static_cast<std::int64_t>(v);
  const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

}  // namespace

RunList decode_runs(ByteView pairs, std::uint64_t first_vcn, std::uint64_t total_clusters, std::size_t max_runs) {
  RunList out;
  std::uint64_t vcn = first_vcn;
  std::int64_t lcn = 0;
  std::size_t p = 0;
  while (p < pairs.size()) {
    const std::uint8_t head = pairs.u8(p);
    if (head == 0) return out;
    const std::size_t len_bytes = head & 0x0F;
    const std::size_t off_bytes = head >> 4;
    if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8 || !pairs.has(p + 1, len_bytes + off_bytes) ||
        out.runs.size() == max_runs) {
      out.cut = true;
      return out;
    }
    const std::uint64_t length = unsigned_le(pairs, p + 1, len_bytes);
    if (length == 0 || length > kMaxClusterCount || vcn > kMaxClusterCount - length) {
      out.cut = true;
      return out;
    }
    p += 1 + len_bytes + off_bytes;
    if (off_bytes == 0) {
      out.runs.push_back({vcn, 0, length, true});
      vcn += length;
      continue;
    }
    const std::int64_t delta = signed_le(pairs, p - off_bytes, off_bytes);
    // The LCN must stay inside the volume; an overflow is outside it as well.
    if ((delta > 0 && lcn > std::numeric_limits<std::int64_t>::max() - delta) ||
        (delta < 0 && lcn < std::numeric_limits<std::int64_t>::min() - delta)) {
      out.cut = true;
      return out;
    }
    lcn += delta;
    if (lcn < 0 || static_cast<std::uint64_t>(lcn) >= total_clusters) {
      out.cut = true;
      return out;
    }
    const auto at = static_cast<std::uint64_t>(lcn);
    if (length > total_clusters - at) {
      out.runs.push_back({vcn, at, total_clusters - at, false});
      out.cut = true;
      return out;
    }
    out.runs.push_back({vcn, at, length, false});
    vcn += length;
  }
  return out;  // no end mark before the attribute's end: the pairs there are all there is
}

std::size_t first_overlapping_run(const std::vector<ClusterRun>& runs) {
  std::map<std::uint64_t, std::uint64_t> taken;  // first cluster -> one past the last
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ClusterRun& r = runs[i];
    if (r.sparse) continue;
    const std::uint64_t end = r.lcn + r.length;
    auto next = taken.lower_bound(r.lcn);
    if (next != taken.end() && next->first < end) return i;
    if (next != taken.begin() && std::prev(next)->second > r.lcn) return i;
    taken.emplace(r.lcn, end);
  }
  return runs.size();
}

void keep_first_clusters(std::vector<ClusterRun>& runs, std::uint64_t clusters) {
  if (runs.empty()) return;
  const std::uint64_t start = runs.front().vcn;
  std::size_t keep = 0;
  for (; keep < runs.size(); ++keep) {
    ClusterRun& r = runs[keep];
    if (r.vcn - start >= clusters) break;
    if (r.vcn - start + r.length > clusters) r.length = clusters - (r.vcn - start);
  }
  runs.resize(keep);
}

std::uint64_t clusters_covered(const std::vector<ClusterRun>& runs) {
  if (runs.empty()) return 0;
  return runs.back().vcn + runs.back().length - runs.front().vcn;
}

RunList join_pieces(std::vector<RunPiece> pieces) {
  std::sort(pieces.begin(), pieces.end(),
            [](const RunPiece& a, const RunPiece& b) { return a.lowest_vcn < b.lowest_vcn; });
  RunList out;
  std::uint64_t next_vcn = 0;
  for (RunPiece& piece : pieces) {
    // An empty stream's record says it ends one cluster before it starts.
    if (piece.highest_vcn + 1 == piece.lowest_vcn && piece.list.runs.empty() && !piece.list.cut) continue;
    if (piece.lowest_vcn != next_vcn || piece.highest_vcn < piece.lowest_vcn) {
      out.cut = true;
      return out;
    }
    const std::uint64_t wanted = piece.highest_vcn - piece.lowest_vcn + 1;
    std::vector<ClusterRun>& runs = piece.list.runs;
    const std::uint64_t covered = clusters_covered(runs);
    if (covered > wanted) keep_first_clusters(runs, wanted);
    out.runs.insert(out.runs.end(), runs.begin(), runs.end());
    if (piece.list.cut || covered != wanted) {
      out.cut = true;
      return out;
    }
    next_vcn = piece.highest_vcn + 1;
  }
  return out;
}

ClusterStream::ClusterStream(std::vector<ClusterRun> runs, std::uint64_t volume_base, std::uint64_t cluster_size)
    : runs_(std::move(runs)), base_(volume_base), cluster_size_(cluster_size) {
  // Streams start at VCN 0; a list that does not is no stream to read.
  if (!runs_.empty() && runs_.front().vcn != 0) runs_.clear();
  bytes_ = clusters_covered(runs_) * cluster_size_;
}

ClusterStream::Piece ClusterStream::piece_at(std::uint64_t offset) const {
  if (offset >= bytes_) return {};
  const std::uint64_t vcn = offset / cluster_size_;
  auto it =
      std::upper_bound(runs_.begin(), runs_.end(), vcn, [](std::uint64_t v, const ClusterRun& r) { return v < r.vcn; });
  const ClusterRun& r = *std::prev(it);
  const std::uint64_t into = offset - r.vcn * cluster_size_;
  Piece p;
  p.length = r.length * cluster_size_ - into;
  if (!r.sparse) p.medium = base_ + r.lcn * cluster_size_ + into;
  return p;
}

}  // namespace sorvel::fsscan_detail
