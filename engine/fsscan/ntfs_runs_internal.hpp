#pragma once
// NTFS run lists (mapping pairs): the clusters of a non-resident attribute, decoded and
// held to the volume, and the checks a file's whole list must pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/io/bytes.hpp"

namespace sorvel::fsscan_detail {

// Clusters [vcn, vcn + length) of the stream at clusters [lcn, lcn + length) of the
// volume, or a hole that reads as zeros.
struct ClusterRun {
  std::uint64_t vcn = 0;
  std::uint64_t lcn = 0;  // 0 for a hole
  std::uint64_t length = 0;
  bool sparse = false;
  friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

struct RunList {
  std::vector<ClusterRun> runs;
  // The list was cut: a pair was malformed, a run left the volume (its part inside is
  // kept), or there were more than the runs allowed.
  bool cut = false;
};

// The runs of one attribute's mapping pairs, the first at `first_vcn`; every run lies
// inside a volume of `total_clusters` clusters. At most `max_runs` runs.
[[nodiscard]] RunList decode_runs(ByteView pairs, std::uint64_t first_vcn, std::uint64_t total_clusters,
                                  std::size_t max_runs);

// The index of the first run, in stream order, whose clusters overlap those of a run
// before it; runs.size() when none does. A sound file never shares a cluster with itself.
[[nodiscard]] std::size_t first_overlapping_run(const std::vector<ClusterRun>& runs);

// The runs cut to the stream's first `clusters` clusters.
void keep_first_clusters(std::vector<ClusterRun>& runs, std::uint64_t clusters);

// Clusters the runs cover, from the first VCN to the end of the last run.
[[nodiscard]] std::uint64_t clusters_covered(const std::vector<ClusterRun>& runs);

// One attribute record's part of a stream: the runs of its mapping pairs and the VCNs its
// header says they cover.
struct RunPiece {
  std::uint64_t lowest_vcn = 0;
  std::uint64_t highest_vcn = 0;
  RunList list;
};

// The pieces of one stream (held in several records when the file has an attribute list)
// joined in VCN order from VCN 0. The join is cut where a piece does not start where the
// one before ended, where its runs do not cover what its header says, or where its own
// list was cut; what comes before the cut is kept.
[[nodiscard]] RunList join_pieces(std::vector<RunPiece> pieces);

// A stream's runs placed on the medium: where each of its bytes lies.
class ClusterStream {
 public:
  ClusterStream() = default;
  ClusterStream(std::vector<ClusterRun> runs, std::uint64_t volume_base, std::uint64_t cluster_size);

  // Bytes of the stream the runs cover.
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  // From stream byte `offset`: how many bytes follow in one place, and that place on the
  // medium (absent for a hole). Nothing (length 0) at or past the end.
  struct Piece {
    std::optional<std::uint64_t> medium;
    std::uint64_t length = 0;
  };
  [[nodiscard]] Piece piece_at(std::uint64_t offset) const;
  [[nodiscard]] const std::vector<ClusterRun>& runs() const { return runs_; }

 private:
  std::vector<ClusterRun> runs_;
  std::uint64_t base_ = 0;
  std::uint64_t cluster_size_ = 1;
  std::uint64_t bytes_ = 0;
};

}  // namespace sorvel::fsscan_detail
