#include "engine/fsscan/dir_stream_internal.hpp"

#include <algorithm>

namespace sorvel::fsscan_detail {

DirStream DirStream::chain(ClusterChains& chains, std::uint32_t start) {
  DirStream d(chains.device(), &chains, Kind::chain);
  d.next_ = start;
  d.ended_ = !chains.in_heap(start);
  return d;
}

DirStream DirStream::run(ClusterChains& chains, std::uint32_t start, std::uint64_t clusters) {
  DirStream d(chains.device(), &chains, Kind::run);
  d.next_ = start;
  if (chains.in_heap(start)) {
    const std::uint64_t in_heap = std::uint64_t{chains.geometry().last_cluster} - start + 1;
    d.run_clusters_ = std::min({clusters, in_heap, kMaxChainClusters});
  }
  d.ended_ = d.run_clusters_ == 0;
  return d;
}

DirStream DirStream::fixed(RawDevice& dev, std::uint64_t offset, std::uint64_t length) {
  DirStream d(dev, nullptr, Kind::fixed);
  d.fixed_off_ = offset;
  d.fixed_len_ = length;
  return d;
}

bool DirStream::take() {
  if (ended_) return false;
  if (taken_ * chains_->cluster_size() > kMaxDirBytes || taken_ >= kMaxChainClusters) {
    ended_ = true;
    return false;
  }
  std::uint32_t c = 0;
  if (kind_ == Kind::run) {
    if (taken_ >= run_clusters_) {
      ended_ = true;
      return false;
    }
    c = static_cast<std::uint32_t>(next_ + taken_);
  } else {
    c = next_;
    // A damaged table can loop a chain back on itself; read on to the size cap, the loop
    // would repeat the folder's entries thousands of times, every one a duplicate.
    if (!seen_.insert(c)) {
      ended_ = true;
      return false;
    }
  }
  ahead_.push_back(c);
  ++taken_;
  if (kind_ == Kind::chain) {
    // The entry of a cluster is read only once that cluster is taken.
    const auto n = chains_->next(c);
    if (n) next_ = *n;
    ended_ = !n;
  }
  return true;
}

void DirStream::fill(std::uint64_t pos) {
  window_.clear();
  window_at_ = pos;
  if (kind_ == Kind::fixed) {
    if (pos >= fixed_len_) return;
    window_.resize(static_cast<std::size_t>(std::min(kDirWindowBytes, fixed_len_ - pos)));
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
  while (window_.size() < kDirWindowBytes) {
    if (k == ahead_.size() && !take()) break;
    const std::uint64_t from = chains_->offset_of(ahead_[k]) + within;
    std::uint64_t len = std::min(cs - within, kDirWindowBytes - window_.size());
    ++k;
    within = 0;
    // Clusters that follow one another on the medium are read in one go.
    while (window_.size() + len < kDirWindowBytes) {
      if (k == ahead_.size() && !take()) break;
      if (ahead_[k] != ahead_[k - 1] + 1) break;
      len += std::min(cs, kDirWindowBytes - window_.size() - len);
      ++k;
    }
    const std::size_t at = window_.size();
    window_.resize(at + static_cast<std::size_t>(len));
    dev_.read_into(from, std::span(window_).subspan(at));
  }
}

ByteView DirStream::at(std::uint64_t pos, std::size_t n) {
  const bool inside =
      pos >= window_at_ && pos - window_at_ <= window_.size() && window_.size() - (pos - window_at_) >= n;
  if (!inside) fill(pos);
  const ByteView w(window_);
  const std::uint64_t off = pos - window_at_;
  if (off >= w.size()) return {};
  return w.sub(static_cast<std::size_t>(off), std::min<std::size_t>(n, w.size() - static_cast<std::size_t>(off)));
}

}  // namespace sorvel::fsscan_detail
