/*
 * Turns pointer events of a plain widget into callbacks through an event filter that watches one
 * widget for one event type. A click is told by its release, so the filter also takes the left
 * press before it. Events that are not taken go on to the widget's own handlers.
 */
#include "app/shell/events.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <utility>

namespace sorvel::app {
namespace {

class EventHook : public QObject {
 public:
  // The widget is the parent and deletes the hook with itself, which is why the functions below
  // keep no pointer to it.
  EventHook(QWidget* w, QEvent::Type type, std::function<void()> fn) : QObject(w), type_(type), fn_(std::move(fn)) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        // Taking the press makes this widget the receiver of the matching release.
        if (type_ == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (type_ == QEvent::MouseButtonRelease) {
          auto* me = static_cast<QMouseEvent*>(event);
          // The release also arrives when the pointer was dragged off after the press, so the
          // position decides: on a widget 100 pixels wide, letting go at x = 120 calls nothing.
          if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) fn_();
          return true;
        }
        break;
      case QEvent::MouseButtonDblClick:
        // A click hook lets this event pass, and a double-click hook lets presses and releases
        // pass, so one widget can carry both.
        if (type_ == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          fn_();
          return true;
        }
        break;
      case QEvent::Enter:
        if (type_ == QEvent::Enter) fn_();
        break;
      case QEvent::Leave:
        if (type_ == QEvent::Leave) fn_();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void()> fn_;
};

}  // namespace

void on_click(QWidget* w, std::function<void()> fn) { new EventHook(w, QEvent::MouseButtonRelease, std::move(fn)); }
void on_double_click(QWidget* w, std::function<void()> fn) {
  new EventHook(w, QEvent::MouseButtonDblClick, std::move(fn));
}
void on_enter(QWidget* w, std::function<void()> fn) { new EventHook(w, QEvent::Enter, std::move(fn)); }
void on_leave(QWidget* w, std::function<void()> fn) { new EventHook(w, QEvent::Leave, std::move(fn)); }

}  // namespace sorvel::app
