#pragma once
// The application's background threads: scan workers, recovery workers and the copies
// made for opening. The UI thread never waits for one while the window is open: it
// starts them, and after each drain joins those that have ended. When the App goes, every
// worker is asked to stop and given a short while; one that cannot stop by then (a read
// that hangs on a dying card) is left to run on its own, holding only shared state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel::app {

// Set means the work it was handed to is to stop; shared with the workers doing it.
using CancelFlag = std::atomic<bool>;

class Workers {
 public:
  Workers();
  ~Workers();  // stop_all(STOP_GRACE)
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // How long the App's end waits for its workers to stop.
  static constexpr std::chrono::milliseconds STOP_GRACE{5000};

  // Runs `body` on a new thread; `stop` is what asks it to end. An exception of `body`
  // ends only that worker. False when the system would not start a thread.
  bool start(std::function<void()> body, std::shared_ptr<std::atomic<bool>> stop);
  // Workers started and not ended yet.
  [[nodiscard]] std::size_t running() const;
  // Joins the workers that have ended; returns at once.
  void reap();
  // Sets every stop flag and waits up to `limit` for the workers to end; true when all
  // did. Those still running are detached.
  bool stop_all(std::chrono::milliseconds limit);

  // Workers of every App of the process that are still running, detached ones included:
  // while there are any, the process must not run its static destructors.
  [[nodiscard]] static std::size_t alive();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  std::shared_ptr<Shared> shared_;
  std::vector<Entry> entries_;
};

}  // namespace sorvel::app
