#include "app/shell/dispatcher.hpp"

#include <algorithm>

namespace sorvel::app {

void Dispatcher::on_drained(QObject* owner, std::function<void()> fn) {
  hooks_.push_back(Hook{QPointer<QObject>(owner), std::move(fn)});
}

bool Dispatcher::dispatch(UiMessage& msg) {
  Slot& slot = slots_[msg.index()];
  if (slot.owner.isNull() || !slot.fn) return false;
  // A copy, so a handler that registers a new one for its own kind stays alive.
  const auto fn = slot.fn;
  fn(msg);
  return true;
}

void Dispatcher::drained() {
  std::erase_if(hooks_, [](const Hook& h) { return h.owner.isNull(); });
  // By index: a hook may register another.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    if (hooks_[i].owner.isNull()) continue;
    const auto fn = hooks_[i].fn;
    try {
      fn();
    } catch (...) {
      // One page's failure must not stop the others or the drain cycle.
    }
  }
}

}  // namespace sorvel::app
