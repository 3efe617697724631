#include "app/shell/app.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include "app/shell/theme.hpp"
#include "platform/admin.hpp"

namespace sorvel::app {
namespace {

constexpr int kDrainPeriodMs = 100;

}  // namespace

App::App(QWidget* master_window, AppHooks hooks)
    : QFrame(master_window),
      master(master_window),
      queue(std::make_shared<UiQueue>()),
      cancel_event(std::make_shared<CancelFlag>(false)),
      hooks_(std::move(hooks)) {
  set_style(this, STYLE_CONTENT);
  if (master != nullptr) {
    auto* cell = qobject_cast<QGridLayout*>(master->layout());
    if (cell == nullptr) {
      cell = new QGridLayout(master);
      cell->setContentsMargins(0, 0, 0, 0);
      cell->setSpacing(0);
    }
    cell->addWidget(this, 0, 0);
    cell->setRowStretch(0, 1);
    cell->setColumnStretch(0, 1);
  }

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(1, 1);

  _build_sidebar();

  _content = new QFrame(this);
  set_style(_content, STYLE_CONTENT);
  auto* content_cell = new QGridLayout(_content);
  content_cell->setContentsMargins(0, 0, 0, 0);
  content_cell->setSpacing(0);
  content_cell->setRowStretch(0, 1);
  content_cell->setColumnStretch(0, 1);
  grid->addWidget(_content, 0, 1);

  results_actions.recover = [this] { _recover(); };
  results_actions.deep_scan = [this] { _begin_scan(true); };
  results_actions.open = [this](const Recovered& rec) { _open(rec); };
  handlers.on<RecoveredMsg>(this, [this](RecoveredMsg& m) { _on_recovered(m); });
  handlers.on<OpenMsg>(this, [this](OpenMsg& m) { _on_open(m); });

  select_mode("hard");
  _poll_queue();
}

App::~App() {
  // Pages go before the members: a page leaving may hand its workers to kept_.
  for (QWidget* w : _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
}

void App::_keep_until(std::shared_ptr<void> what, std::function<bool()> done) {
  kept_.push_back(Kept{std::move(what), std::move(done)});
}

bool App::_is_admin() const {
  if (hooks_.is_admin) {
    try {
      return hooks_.is_admin();
    } catch (...) {
      return false;
    }
  }
  return platform::is_admin();
}

void App::select_mode(const std::string& key) {
  mode = key;
  _highlight_nav(key);
  if (key == "image") {
    // The page on screen stays, whether or not an image is chosen.
    _pick_image();
    return;
  }
  _show_location_page();
}

void App::_highlight_nav(const std::string& key) {
  const QColor sel = qcolor(P.sel), sidebar = qcolor(P.sidebar), accent = qcolor(P.accent);
  const QColor text = qcolor(P.text), muted = qcolor(P.muted);
  for (auto& [k, item] : _nav_items) {
    const bool on = k == key;
    paint_plain(item.row, on ? sel : sidebar);
    paint_plain(item.strip, on ? accent : sidebar);
    paint_plain(item.label, on ? sel : sidebar, on ? accent : text);
    paint_plain(item.glyph, on ? sel : sidebar, muted);
  }
}

QWidget* App::page() const {
  const auto pages = _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return pages.isEmpty() ? nullptr : pages.front();
}

void App::_clear_content() {
  for (QWidget* w : _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
}

void App::_set_page(QWidget* page_widget) {
  auto* cell = static_cast<QGridLayout*>(_content->layout());
  cell->addWidget(page_widget, 0, 0);
  page_widget->show();
}

void App::_handle(UiMessage& msg) {
  try {
    handlers.dispatch(msg);
  } catch (...) {
    // A failing handler costs its own message only; the drain goes on.
  }
}

void App::_poll_queue() {
  for (;;) {
    auto batch = queue->take_all();
    if (batch.empty()) break;
    for (UiMessage& msg : batch) _handle(msg);
  }
  handlers.drained();
  std::erase_if(kept_, [](const Kept& k) { return k.done(); });
  workers_.reap();
  QTimer::singleShot(kDrainPeriodMs, this, [this] { _poll_queue(); });
}

}  // namespace sorvel::app
