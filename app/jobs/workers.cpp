/*
 * Keeps each thread in a list with a flag that asks it to stop and one that says it has ended,
 * beside a locked count of running workers. A worker counts itself out and wakes stop_all; its
 * entry stays until reap or stop_all removes it. The list has no lock of its own, so start, reap
 * and stop_all must not overlap.
 */
#include "app/jobs/workers.hpp"

#include <algorithm>
#include <utility>

namespace sorvel::app {
namespace {

std::atomic<std::size_t> g_alive{0};

}  // namespace

Workers::Workers() : shared_(std::make_shared<Shared>()) {}

Workers::~Workers() { stop_all(STOP_GRACE); }

bool Workers::start(std::function<void()> body, std::shared_ptr<std::atomic<bool>> stop) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    entries_.reserve(entries_.size() + 1);  // so that keeping the thread cannot fail once it runs
  } catch (...) {
    return false;
  }
  {
    // Counted before the thread exists: a body that ends at once would otherwise take the unsigned
    // count below zero.
    const std::lock_guard lock(shared_->mutex);
    ++shared_->running;
  }
  ++g_alive;
  std::thread t;
  try {
    // Holds `shared` by value, so a detached worker can still count itself out once its Workers
    // object is gone.
    t = std::thread([body = std::move(body), done, shared = shared_] {
      try {
        body();
      } catch (...) {
        // Nothing escapes a worker; what it was for reports its own failures.
      }
      {
        const std::lock_guard lock(shared->mutex);
        // Changed under one lock: when stop_all sees a count of zero, every `done` is set and no
        // thread gets detached.
        --shared->running;
        done->store(true);
      }
      shared->ended.notify_all();
      --g_alive;
    });
  } catch (...) {
    // The system would not start it.
    {
      const std::lock_guard lock(shared_->mutex);
      --shared_->running;
    }
    --g_alive;
    return false;
  }
  entries_.push_back(Entry{std::move(t), std::move(done), std::move(stop)});
  return true;
}

std::size_t Workers::running() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

void Workers::reap() {
  std::erase_if(entries_, [](Entry& e) {
    if (!e.done->load()) return false;
    e.thread.join();  // it has ended: at once
    return true;
  });
}

bool Workers::stop_all(std::chrono::milliseconds limit) {
  for (Entry& e : entries_)
    if (e.stop) e.stop->store(true);
  bool all = false;
  {
    std::unique_lock lock(shared_->mutex);
    all = shared_->ended.wait_for(lock, limit, [this] { return shared_->running == 0; });
  }
  // Destroying a joinable std::thread ends the process, so each is joined or detached before the
  // list is cleared.
  for (Entry& e : entries_) {
    if (e.done->load()) {
      e.thread.join();
    } else {
      e.thread.detach();
    }
  }
  entries_.clear();
  return all;
}

std::size_t Workers::alive() { return g_alive.load(); }

}  // namespace sorvel::app
