#pragma once
// Which clusters a deleted file of a volume held. Its chain is gone from the FAT (FAT
// drivers clear it); what is left is its first cluster and its size. The Sleuth Kit reads
// such a file from its first cluster on through the clusters that are free now, passing
// over those in use, on FAT and exFAT alike. This does the same and more where the volume
// tells more:
// - an exFAT file whose stream says NoFatChain was one run from its first cluster;
// - an exFAT file whose FAT entries the driver left in place (it clears only the bitmap)
//   is that chain, where it still holds the file's clusters exactly and all are free;
// - a free cluster that holds another deleted file's start (its first bytes are that
//   file's header) is that file's, as are the clusters that file is taken to hold, and so
//   is a cluster read as a deleted folder's entries;
// - of deleted files that share a first cluster, the one written last holds it: the
//   others were written over.
// Files are taken from the highest first cluster down, so that each one passes over the
// clusters of those written after it in its way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fsscan/allocation_internal.hpp"
#include "engine/fsscan/cluster_chain_internal.hpp"

namespace sorvel::fsscan_detail {

struct DeletedFile {
  std::uint32_t first_cluster = 0;
  std::uint64_t size = 0;
  bool contiguous = false;   // exFAT NoFatChain
  bool exfat_chain = false;  // exFAT without NoFatChain: its FAT entries may be left
  // When it was written to the volume: its creation time, then its last write, as they
  // sort. Of deleted files sharing a first cluster, the latest written holds it.
  std::uint64_t written = 0;
  std::string_view ext;  // lower case: what its first bytes should begin with
};

// The sort key of DeletedFile::written from a FAT-style timestamp of creation (date in the
// high 16 bits, time in the low), its 10 ms units, and the timestamp of the last write.
[[nodiscard]] constexpr std::uint64_t written_key(std::uint32_t created, std::uint8_t created_10ms,
                                                  std::uint32_t modified) {
  return (((std::uint64_t{created} << 8) | created_10ms) << 24) | (modified >> 8);
}

class DeletedRuns {
 public:
  DeletedRuns(ClusterChains& chains, Allocation& alloc) : chains_(chains), alloc_(alloc) {}

  // A cluster read as a deleted folder's entries: no deleted file's bytes.
  void hold(std::uint32_t c) { held_.insert(c); }

  // The runs and state of each file, in the order given. The walks over free clusters of
  // one volume look at no more than a few times its clusters in all; the files left when
  // that is spent are taken as one run from their first cluster.
  [[nodiscard]] std::vector<FileRuns> resolve(const std::vector<DeletedFile>& files);

 private:
  // The runs of `n` clusters from `first` on, cut at the volume's end.
  FileRuns one_run(const DeletedFile& f);
  // The chain the FAT still holds from the file's first cluster: exactly its clusters,
  // ending with an end mark, all free; absent otherwise.
  std::optional<FileRuns> kept_chain(const DeletedFile& f);
  // True when the file's first cluster begins with a header of its type.
  bool starts_with_its_header(const DeletedFile& f);
  // True when files of this extension have a header to look for.
  static bool has_signature(std::string_view ext);
  // Marks the clusters of `runs` as held.
  void claim(const FileRuns& runs);
  void append(FileRuns& runs, std::uint32_t c, std::uint64_t bytes);

  ClusterChains& chains_;
  Allocation& alloc_;
  ClusterSet held_;
  std::uint64_t budget_ = 0;  // cluster looks left for the walks
};

}  // namespace sorvel::fsscan_detail
