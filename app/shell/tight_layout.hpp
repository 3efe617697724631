#pragma once
// The pages nest their parts in layouts without margins or spacing of their own: the
// parts carry their own room.

#include <QWidget>

namespace sorvel::app {

// A new layout of kind L on `w`, with no margins and no spacing.
template <class L>
L* tight_layout(QWidget* w) {
  auto* l = new L(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

}  // namespace sorvel::app
