#include "engine/fsscan/deleted_runs_internal.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "engine/carve/signatures.hpp"

namespace sorvel::fsscan_detail {
namespace {

// Cluster looks per cluster of the volume that the walks over free clusters may take.
constexpr std::uint64_t kLooksPerCluster = 4;
constexpr std::uint64_t kMinLooks = 1048576;
// exFAT FAT entries from here up end a chain.
constexpr std::uint32_t kExfatEndOfChain = 0xFFFFFFF8;

// The extension whose signature rows name files of this one.
std::string_view signature_ext(std::string_view ext) {
  if (ext == "jpeg" || ext == "jpe") return "jpg";
  if (ext == "tiff") return "tif";
  return ext;
}

}  // namespace

void DeletedRuns::append(FileRuns& runs, std::uint32_t c, std::uint64_t bytes) {
  const std::uint64_t at = chains_.offset_of(c);
  auto& e = runs.extents;
  if (!e.empty() && e.back().offset + e.back().length == at)
    e.back().length += bytes;
  else
    e.push_back({at, bytes});
}

FileRuns DeletedRuns::one_run(const DeletedFile& f) {
  FileRuns out;
  out.extents = chains_.contiguous(f.first_cluster, f.size);
  const std::uint64_t n = chains_.clusters_for(f.size);
  const std::uint64_t in_heap = std::uint64_t{chains_.geometry().last_cluster} - f.first_cluster + 1;
  if (n > in_heap) {
    // Its size reaches past the volume: the entry says more than the volume holds.
    out.state = RecoveryState::damaged;
    return out;
  }
  std::uint64_t used = 0;
  const std::uint64_t looked = std::min(n, budget_);
  for (std::uint64_t k = 0; k < looked; ++k)
    used += alloc_.in_use(static_cast<std::uint32_t>(f.first_cluster + k)).value_or(false) ? 1 : 0;
  budget_ -= looked;
  if (looked < n) {
    // The walks' looks are spent: whether its clusters are free now is not known.
    out.state = RecoveryState::damaged;
    return out;
  }
  out.state = used == 0   ? RecoveryState::intact
              : used == n ? RecoveryState::overwritten
                          : RecoveryState::partly_overwritten;
  return out;
}

std::optional<FileRuns> DeletedRuns::kept_chain(const DeletedFile& f) {
  const std::uint64_t n = chains_.clusters_for(f.size);
  if (n < 2 || n > std::uint64_t{chains_.geometry().last_cluster} - 1 || chains_.entry(f.first_cluster) == 0)
    return std::nullopt;
  FileRuns out;
  ClusterSet seen;
  std::uint32_t c = f.first_cluster;
  std::uint64_t left = f.size;
  for (std::uint64_t k = 0;; ++k) {
    if (budget_ == 0 || !seen.insert(c) || alloc_.in_use(c) != false) return std::nullopt;
    --budget_;
    const std::uint64_t bytes = std::min(left, chains_.cluster_size());
    append(out, c, bytes);
    left -= bytes;
    const std::uint32_t e = chains_.entry(c);
    if (k + 1 == n) {
      if (e < kExfatEndOfChain) return std::nullopt;
      return out;
    }
    if (!chains_.in_heap(e)) return std::nullopt;
    c = e;
  }
}

bool DeletedRuns::has_signature(std::string_view ext) {
  const std::string_view sig = signature_ext(ext);
  return std::any_of(SIGNATURES().begin(), SIGNATURES().end(), [&](const Signature& s) { return s.ext == sig; });
}

bool DeletedRuns::starts_with_its_header(const DeletedFile& f) {
  if (!has_signature(f.ext)) return false;
  const std::string_view ext = signature_ext(f.ext);
  const Bytes head = chains_.device().read(chains_.offset_of(f.first_cluster), 512);
  const ByteView h(head);
  for (const Signature& s : SIGNATURES()) {
    if (s.ext != ext) continue;
    if (h.matches(static_cast<std::size_t>(s.header_offset), s.header)) return true;
  }
  return false;
}

void DeletedRuns::claim(const FileRuns& runs) {
  const std::uint64_t cs = chains_.cluster_size();
  const std::uint64_t heap = chains_.geometry().heap_off;
  for (const Extent& e : runs.extents)
    for (std::uint64_t at = e.offset; at < e.offset + e.length; at += cs)
      held_.insert(static_cast<std::uint32_t>((at - heap) / cs + 2));
}

std::vector<FileRuns> DeletedRuns::resolve(const std::vector<DeletedFile>& files) {
  budget_ = std::max(kMinLooks, kLooksPerCluster * chains_.geometry().last_cluster);
  std::vector<FileRuns> out(files.size());
  std::vector<std::size_t> order(files.size());
  const auto before = [&](std::size_t a, std::size_t b) {
    if (files[a].first_cluster != files[b].first_cluster) return files[a].first_cluster > files[b].first_cluster;
    return files[a].size > files[b].size;
  };
  // A folder's files are mostly written one after another: their order reversed is done.
  std::iota(order.rbegin(), order.rend(), 0);
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
  // For each place in that order: when the files of its first cluster were last written.
  // The file a cluster starts is found by halving the order, the largest first where
  // several share it; whether its first bytes are its header is asked once, when a walk
  // comes to it (-1: not yet).
  std::vector<std::uint64_t> latest(order.size());
  for (std::size_t k = 0; k < order.size();) {
    std::size_t end = k;
    std::uint64_t when = 0;
    for (; end < order.size() && files[order[end]].first_cluster == files[order[k]].first_cluster; ++end)
      when = std::max(when, files[order[end]].written);
    std::fill(latest.begin() + static_cast<std::ptrdiff_t>(k), latest.begin() + static_cast<std::ptrdiff_t>(end), when);
    k = end;
  }
  const auto started_at = [&](std::uint32_t c) -> std::optional<std::size_t> {
    const auto at = std::lower_bound(order.begin(), order.end(), c,
                                     [&](std::size_t i, std::uint32_t v) { return files[i].first_cluster > v; });
    if (at == order.end() || files[*at].first_cluster != c) return std::nullopt;
    return *at;
  };
  std::vector<std::int8_t> verified(files.size(), -1);

  const std::uint64_t cs = chains_.cluster_size();
  const std::uint32_t last = chains_.geometry().last_cluster;
  for (std::size_t place = 0; place < order.size(); ++place) {
    const std::size_t i = order[place];
    const DeletedFile& f = files[i];
    FileRuns& runs = out[i];
    const auto first_used = alloc_.in_use(f.first_cluster);
    const std::uint64_t n = chains_.clusters_for(f.size);
    if (first_used == true || f.written < latest[place]) {
      // Another file took its first cluster: what lies there is that file's.
      runs.extents = chains_.contiguous(f.first_cluster, f.size);
      runs.state = RecoveryState::overwritten;
    } else if (f.contiguous || !first_used.has_value() || budget_ == 0) {
      runs = one_run(f);
    } else if (auto kept = f.exfat_chain ? kept_chain(f) : std::nullopt) {
      runs = std::move(*kept);
    } else {
      std::uint64_t left = f.size;
      std::uint32_t c = f.first_cluster;
      std::uint64_t taken = 0;
      bool ran_out = false;
      for (;;) {
        const std::uint64_t bytes = std::min(left, cs);
        append(runs, c, bytes);
        left -= bytes;
        if (++taken == n) break;
        // The next free cluster that no other file holds.
        for (;;) {
          if (c >= last || budget_ == 0) {
            ran_out = true;
            break;
          }
          ++c;
          --budget_;
          if (held_.contains(c) || alloc_.in_use(c) != false) continue;
          // Files are taken from the highest first cluster down: one that starts here is done.
          const auto g = started_at(c);
          if (!g) break;
          if (verified[*g] < 0) {
            verified[*g] = out[*g].state != RecoveryState::overwritten && starts_with_its_header(files[*g]) ? 1 : 0;
            if (verified[*g] == 1) {
              claim(out[*g]);
            } else if (has_signature(files[*g].ext)) {
              // Its first cluster no longer begins as a file of its type: written over.
              out[*g].state = RecoveryState::overwritten;
            }
          }
          if (verified[*g] == 0) break;
        }
        if (ran_out) break;
      }
      runs.state = ran_out ? RecoveryState::partly_overwritten : RecoveryState::intact;
    }
  }
  return out;
}

}  // namespace sorvel::fsscan_detail
