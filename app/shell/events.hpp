#pragma once
// Plain widgets have no click signal: these attach the pointer events the pages react
// to, as a small filter object owned by the widget.

#include <functional>

class QWidget;

namespace sorvel::app {

// A left-button click (press and release over `w` or a child that lets the press
// through, such as a label).
void on_click(QWidget* w, std::function<void()> fn);
// A left-button double-click on `w`.
void on_double_click(QWidget* w, std::function<void()> fn);
// The pointer entering or leaving `w`.
void on_enter(QWidget* w, std::function<void()> fn);
void on_leave(QWidget* w, std::function<void()> fn);

}  // namespace sorvel::app
