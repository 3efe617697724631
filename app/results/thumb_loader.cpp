#include "app/results/thumb_loader.hpp"

#include <algorithm>
#include <utility>

namespace sorvel::app {

ThumbLoader::ThumbLoader(MediumRead read, Deliver deliver, int workers)
    : read_(std::move(read)), deliver_(std::move(deliver)) {
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

ThumbLoader::~ThumbLoader() {
  stop();
  workers_.clear();  // joins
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
  }
  for (std::jthread& w : workers_) w.request_stop();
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

void ThumbLoader::work(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
    PreviewJob job = std::move(waiting_.front());
    waiting_.pop_front();
    in_flight_.insert(job.tile);
    lock.unlock();

    // Reads stay inside the file: a picture never pulls in its neighbour's bytes.
    const ReadAt within = [&](std::uint64_t offset, std::uint64_t length) {
      return read_runs(read_, job.runs, job.size, offset, length);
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
