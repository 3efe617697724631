#include "engine/fsscan/dir_stream_internal.hpp"

#include <algorithm>

namespace sorvel::fsscan_detail {

std::uint64_t dir_read_budget(std::uint64_t base, std::uint64_t volume_end, std::uint64_t medium_end) {
  const std::uint64_t end = std::min(volume_end, medium_end);
  const std::uint64_t on_medium = end > base ? end - base : 0;
  constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
  if (on_medium >= kNoLimit / kDirReadsPerVolumeByte) return kNoLimit;
  return on_medium * kDirReadsPerVolumeByte;
}

bool DirReads::charge(std::uint64_t bytes) {
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

bool DirReads::claim(std::uint32_t c, bool deleted_tree) {
  if (claimed(c, deleted_tree)) return false;
  (deleted_tree ? deleted_ : live_).insert(c);
  listed_.push_back(c);
  return true;
}

std::vector<Extent> DirReads::listed_extents(const ClusterChains& chains) const {
  std::vector<std::uint32_t> sorted = listed_;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Extent> out;
  for (const std::uint32_t c : sorted) {
    const std::uint64_t at = chains.offset_of(c);
    if (!out.empty() && out.back().offset + out.back().length >= at)
      out.back().length = std::max(out.back().length, at + chains.cluster_size() - out.back().offset);
    else
      out.push_back({at, chains.cluster_size()});
  }
  return out;
}

DirStream DirStream::chain(ClusterChains& chains, DirReads& reads, std::uint32_t start, bool deleted_tree) {
  DirStream d(chains.device(), &chains, reads, Kind::chain, deleted_tree);
  d.next_ = start;
  d.ended_ = !chains.in_heap(start);
  return d;
}

DirStream DirStream::run(ClusterChains& chains, DirReads& reads, std::uint32_t start, std::uint64_t clusters,
                         bool deleted_tree) {
  DirStream d(chains.device(), &chains, reads, Kind::run, deleted_tree);
  d.next_ = start;
  if (chains.in_heap(start)) {
    const std::uint64_t in_heap = std::uint64_t{chains.geometry().last_cluster} - start + 1;
    d.run_clusters_ = std::min({clusters, in_heap, kMaxChainClusters});
  }
  d.ended_ = d.run_clusters_ == 0;
  return d;
}

DirStream DirStream::found(ClusterChains& chains, DirReads& reads, std::uint32_t start, NextCluster next,
                           bool deleted_tree) {
  DirStream d(chains.device(), &chains, reads, Kind::found, deleted_tree);
  d.next_ = start;
  d.find_next_ = std::move(next);
  d.ended_ = !chains.in_heap(start);
  return d;
}

DirStream DirStream::fixed(RawDevice& dev, DirReads& reads, std::uint64_t offset, std::uint64_t length) {
  DirStream d(dev, nullptr, reads, Kind::fixed, false);
  d.fixed_off_ = offset;
  // At most 65535 entries (2 MiB): the budget of any volume that holds one covers it
  // unless the medium holds almost nothing of it.
  d.fixed_len_ = std::min(length, reads.left());
  reads.charge(d.fixed_len_);
  return d;
}

bool DirStream::take() {
  if (ended_) return false;
  const std::uint64_t cs = chains_->cluster_size();
  if (taken_ * cs > kMaxDirBytes || taken_ >= kMaxChainClusters || (kind_ == Kind::run && taken_ >= run_clusters_)) {
    ended_ = true;
    return false;
  }
  std::uint32_t c = kind_ == Kind::run ? static_cast<std::uint32_t>(next_ + taken_) : next_;
  if (kind_ == Kind::found && taken_ > 0) {
    // Looked for only now that the folder's bytes are wanted past its last cluster.
    const auto n = find_next_(next_);
    if (!n) {
      ended_ = true;
      return false;
    }
    c = *n;
  }
  // A damaged table can loop a chain back on itself, or into another folder's; read on,
  // and the loop would repeat entries thousands of times, every one a duplicate. The
  // clusters of a run are distinct by themselves.
  if (reads_.claimed(c, deleted_tree_) || (kind_ != Kind::run && !seen_.insert(c)) || !reads_.charge(cs)) {
    ended_ = true;
    return false;
  }
  ahead_.push_back(c);
  ++taken_;
  if (kind_ == Kind::found) next_ = c;
  if (kind_ == Kind::chain) {
    // The entry of a cluster is read only once that cluster is taken.
    const auto n = chains_->next(c);
    if (n) next_ = *n;
    ended_ = !n;
  }
  return true;
}

void DirStream::fill(std::uint64_t pos, std::size_t n) {
  window_.clear();
  window_at_ = pos;
  // A found folder is read a cluster at a time: each one after the first is looked for.
  const std::uint64_t limit = kind_ == Kind::found
                                  ? std::max<std::uint64_t>(chains_->cluster_size() - pos % chains_->cluster_size(), n)
                                  : std::max<std::uint64_t>(next_window_, n);
  next_window_ = std::min(2 * next_window_, kDirWindowBytes);
  if (kind_ == Kind::fixed) {
    if (pos >= fixed_len_) return;
    window_.resize(static_cast<std::size_t>(std::min(limit, fixed_len_ - pos)));
    dev_.read_into(fixed_off_ + pos, window_);
    return;
  }
  const std::uint64_t cs = chains_->cluster_size();
  const std::uint64_t index = pos / cs;
  // Clusters before the window are never needed again: a folder is read forwards.
  while (ahead_first_ + ahead_.size() <= index)
    if (!take()) return;
  ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(index - ahead_first_));
  ahead_first_ = index;
  std::uint64_t within = pos % cs;
  std::size_t k = 0;
  while (window_.size() < limit) {
    if (k == ahead_.size() && !take()) break;
    const std::uint64_t from = chains_->offset_of(ahead_[k]) + within;
    std::uint64_t len = std::min(cs - within, limit - window_.size());
    ++k;
    within = 0;
    // Clusters that follow one another on the medium are read in one go.
    while (window_.size() + len < limit) {
      if (k == ahead_.size() && !take()) break;
      if (ahead_[k] != ahead_[k - 1] + 1) break;
      len += std::min(cs, limit - window_.size() - len);
      ++k;
    }
    const std::size_t at = window_.size();
    window_.resize(at + static_cast<std::size_t>(len));
    dev_.read_into(from, std::span(window_).subspan(at));
  }
}

void DirStream::claim(std::uint64_t pos, std::size_t n) {
  const std::uint64_t cs = chains_->cluster_size();
  const std::uint64_t last = (pos + n - 1) / cs;
  // Clusters the parse stepped over without a look are not its to claim.
  claimed_to_ = std::max(claimed_to_, ahead_first_);
  for (; claimed_to_ <= last; ++claimed_to_) {
    if (!reads_.claim(ahead_[static_cast<std::size_t>(claimed_to_ - ahead_first_)], deleted_tree_)) {
      stop_ = claimed_to_ * cs;
      return;
    }
  }
}

ByteView DirStream::at(std::uint64_t pos, std::size_t n) {
  if (pos >= stop_) return {};
  const bool inside =
      pos >= window_at_ && pos - window_at_ <= window_.size() && window_.size() - (pos - window_at_) >= n;
  if (!inside) fill(pos, n);
  const ByteView w(window_);
  const std::uint64_t off = pos - window_at_;
  if (off >= w.size()) return {};
  std::uint64_t len = std::min<std::uint64_t>(n, w.size() - off);
  if (kind_ != Kind::fixed) {
    claim(pos, static_cast<std::size_t>(len));
    if (pos >= stop_) return {};
    len = std::min(len, stop_ - pos);
  }
  return w.sub(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

bool DirStream::unreadable(std::uint64_t pos) const {
  if (dev_.bad_sectors() == 0) return false;
  if (kind_ == Kind::fixed) return dev_.unreadable_at(fixed_off_ + pos);
  const std::uint64_t cs = chains_->cluster_size();
  const std::uint64_t index = pos / cs;
  if (index < ahead_first_ || index - ahead_first_ >= ahead_.size()) return false;
  return dev_.unreadable_at(chains_->offset_of(ahead_[static_cast<std::size_t>(index - ahead_first_)]) + pos % cs);
}

}  // namespace sorvel::fsscan_detail
