#pragma once
// The UI message queue: a first-in-first-out queue without a size limit. Any thread
// posts; only the UI thread takes.

#include <cstddef>
#include <deque>
#include <mutex>

#include "app/shell/messages.hpp"

namespace sorvel::app {

class UiQueue {
 public:
  // Never waits for the UI: the lock is held only to append.
  void post(UiMessage msg);
  // Everything pending, oldest first; empty when nothing is.
  [[nodiscard]] std::deque<UiMessage> take_all();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<UiMessage> pending_;
};

}  // namespace sorvel::app
