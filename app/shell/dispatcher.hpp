#pragma once
// Routes each UI message to the handler of its kind. A handler lives as long as the
// widget that registered it: once that page is gone its kinds are dropped, so a stale
// message never reaches a destroyed widget.

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/messages.hpp"

namespace sorvel::app {

class Dispatcher {
 public:
  // Handles messages of kind M while `owner` exists; replaces the kind's earlier handler.
  template <class M>
  void on(QObject* owner, std::function<void(M&)> fn) {
    slots_[index_of<M>()] = Slot{QPointer<QObject>(owner), [fn = std::move(fn)](UiMessage& m) { fn(std::get<M>(m)); }};
  }
  // Called once at the end of every drain while `owner` exists, so a page can apply
  // what a drain brought in one step.
  void on_drained(QObject* owner, std::function<void()> fn);

  // Runs the handler of the message's kind; false when the kind has none (dropped).
  // Exceptions of the handler pass through.
  bool dispatch(UiMessage& msg);
  // Runs the end-of-drain hooks of owners that still exist.
  void drained();

 private:
  struct Slot {
    QPointer<QObject> owner;
    std::function<void(UiMessage&)> fn;
  };
  struct Hook {
    QPointer<QObject> owner;
    std::function<void()> fn;
  };

  template <class M, std::size_t I = 0>
  static constexpr std::size_t index_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, UiMessage>, M>) {
      return I;
    } else {
      return index_of<M, I + 1>();
    }
  }

  std::array<Slot, std::variant_size_v<UiMessage>> slots_;
  std::vector<Hook> hooks_;
};

}  // namespace sorvel::app
