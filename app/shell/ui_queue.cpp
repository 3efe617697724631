/*
 * Both ends share one deque under one mutex; taking swaps the whole backlog out, so a taker
 * handles messages without the lock.
 */
#include "app/shell/ui_queue.hpp"

#include <utility>

namespace sorvel::app {

void UiQueue::post(UiMessage msg) {
  const std::lock_guard lock(mutex_);
  pending_.push_back(std::move(msg));
}

std::deque<UiMessage> UiQueue::take_all() {
  std::deque<UiMessage> out;
  const std::lock_guard lock(mutex_);
  out.swap(pending_);
  return out;
}

std::size_t UiQueue::size() const {
  const std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace sorvel::app
