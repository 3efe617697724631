/*
 * Runs one worker that sleeps until a job is put into a single slot, takes it out, reads the
 * file's start and its picture, and hands both to the callback. A newer job overwrites one still
 * in the slot, but does not interrupt the one being made.
 */
#include "app/results/detail_loader.hpp"

#include <utility>

#include "app/thumbs/large_picture.hpp"

namespace sorvel::app {

// The thread starts here and uses the other members at once, so `worker_` has to stay the last one
// declared.
DetailLoader::DetailLoader(MediumRead read, Deliver deliver)
    : read_(std::move(read)), deliver_(std::move(deliver)), worker_([this] { work(); }) {}

DetailLoader::~DetailLoader() {
  stop();
  if (worker_.joinable()) worker_.join();
}

void DetailLoader::want(DetailJob job) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = std::move(job);
  }
  wake_.notify_all();
}

void DetailLoader::stop() {
  {
    const std::lock_guard lock(mutex_);
    waiting_.reset();
    stopping_ = true;
  }
  wake_.notify_all();
}

bool DetailLoader::idle() const {
  const std::lock_guard lock(mutex_);
  return !busy_;
}

void DetailLoader::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
    if (stopping_) return;
    DetailJob job = std::move(*waiting_);
    waiting_.reset();
    busy_ = true;
    // Unlocked while reading, so that want, stop and idle do not wait for a slow medium.
    lock.unlock();

    const ReadAt within = [&](std::uint64_t offset, std::uint64_t length) {
      return read_file(read_, job.runs, job.data, job.size, offset, length);
    };
    Detail made;
    made.tile = job.tile;
    try {
      made.head = within(0, HEAD_BYTES);
      made.picture = large_picture(within, job.size, job.ext, job.box);
      deliver_(std::move(made));
    } catch (...) {
      // A detail that cannot be made or handed over leaves the pane with its text.
    }

    lock.lock();
    busy_ = false;
  }
}

}  // namespace sorvel::app
