#include "app/results/thumb_loader.hpp"

#include <algorithm>
#include <utility>

namespace sorvel::app {

ThumbLoader::ThumbLoader(MediumRead read, Deliver deliver, int workers)
    : read_(std::move(read)), deliver_(std::move(deliver)) {
  try {
    workers_.reserve(static_cast<std::size_t>(std::max(workers, 0)));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // The system would not start one more: those started end before the error goes on.
    stop();
    join_all();
    throw;
  }
}

ThumbLoader::~ThumbLoader() {
  stop();
  join_all();
}

void ThumbLoader::join_all() {
  for (std::thread& w : workers_) w.join();
  workers_.clear();
}

void ThumbLoader::want(std::vector<PreviewJob> jobs) {
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    for (PreviewJob& job : jobs) {
      if (in_flight_.count(job.tile) == 0 && delivered_.count(job.tile) == 0) waiting_.push_back(std::move(job));
    }
  }
  wake_.notify_all();
}

void ThumbLoader::acknowledge(std::uint32_t tile) {
  const std::lock_guard lock(mutex_);
  delivered_.erase(tile);
}

void ThumbLoader::stop() {
  {
    const std::lock_guard lock(mutex_);
    waiting_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
}

bool ThumbLoader::idle() const {
  const std::lock_guard lock(mutex_);
  return in_flight_.empty();
}

std::vector<std::uint32_t> ThumbLoader::waiting() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (const PreviewJob& job : waiting_) out.push_back(job.tile);
  return out;
}

std::vector<std::uint32_t> ThumbLoader::in_flight() const {
  const std::lock_guard lock(mutex_);
  return {in_flight_.begin(), in_flight_.end()};
}

void ThumbLoader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    PreviewJob job = std::move(waiting_.front());
    waiting_.pop_front();
    in_flight_.insert(job.tile);
    lock.unlock();

    // Reads stay inside the file: a picture never pulls in its neighbour's bytes.
    const ReadAt within = [&](std::uint64_t offset, std::uint64_t length) {
      return read_file(read_, job.runs, job.data, job.size, offset, length);
    };
    Preview made = preview_from_medium(within, job.size, job.ext);
    // Marked delivered before the UI can see it, so its acknowledgement never comes first.
    lock.lock();
    in_flight_.erase(job.tile);
    delivered_.insert(job.tile);
    lock.unlock();
    try {
      deliver_(job.tile, std::move(made));
    } catch (...) {
      // A picture that cannot be handed over is one placeholder more; the worker goes on.
    }

    lock.lock();
  }
}

}  // namespace sorvel::app
