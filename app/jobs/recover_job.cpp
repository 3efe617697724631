// Recover in the window: the ticked files of the page on screen, a folder the user picks,
// the same-drive question, and the recovery worker; then the box with the true counts.
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QPushButton>

#include "app/results/results_page.hpp"
#include "app/shell/app.hpp"
#include "core/recovery/recovery.hpp"
#include "platform/output_place.hpp"

namespace sorvel::app {
namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

RecoveredMsg report_message(const core::RecoveryReport& report, const std::string& out, SessionId session) {
  RecoveredMsg m;
  m.moved = report.moved;
  m.out = out;
  m.failed = report.failures.size();
  m.reasons = core::failure_lines(report.failures);
  if (report.refused) m.reasons.insert(m.reasons.begin(), "Nothing was saved: " + *report.refused);
  m.session = session;
  m.with_unreadable = report.with_unreadable;
  return m;
}

}  // namespace

void App::_recover() {
  ResultsPage* page = results_page();
  if (page == nullptr || !session_ || page->session() != session_->id) return;
  std::vector<Recovered> chosen = page->ticked_records();
  if (chosen.empty()) {
    if (hooks().dialogs.info) hooks().dialogs.info(this, u("No selection"), u("Tick at least one file to recover."));
    return;
  }
  if (!hooks().dialogs.choose_folder) return;
  const auto folder = hooks().dialogs.choose_folder(this, u("Choose where to save recovered files"));
  if (!folder) return;
  const std::string out = folder->toStdString();
  const SessionInfo info = *session_;

  // Whatever the source, a folder on the medium being recovered could overwrite the very
  // files still to be saved.
  const platform::OutputPlace place = platform::output_place(info.source.path, out);
  bool allow = false;
  if (place == platform::OutputPlace::source_medium) {
    if (!hooks().dialogs.ask_yes_no ||
        !hooks().dialogs.ask_yes_no(this, u("Same drive"),
                                    u("You're saving onto the same drive you recovered from, which can overwrite "
                                      "lost data. Continue anyway?")))
      return;
    allow = true;
  }

  page->recover_btn->setEnabled(false);
  core::RecoveryRequest req;
  req.source = info.source.path;
  req.out = out;
  req.allow_source_medium = allow;
  req.items.reserve(chosen.size());
  for (Recovered& r : chosen) req.items.push_back(core::RecoveryItem{std::move(r), std::string()});
  auto stop = std::make_shared<CancelFlag>(false);
  const bool started = workers_.start(
      [req = std::move(req), id = info.id, queue = queue, stop] {
        core::RecoveryEvents ev;
        ev.cancel = [&stop] { return stop->load(); };
        const core::RecoveryReport report = core::run_recovery(req, ev);
        queue->post(report_message(report, req.out, id));
      },
      stop);
  if (!started) {
    core::RecoveryReport none;
    none.refused = "the recovery could not be started (no thread)";
    queue->post(report_message(none, out, info.id));
  }
}

void App::_on_recovered(const RecoveredMsg& m) {
  if (ResultsPage* page = results_page(); page != nullptr && page->session() == m.session)
    page->recover_btn->setEnabled(true);
  QString text = u("Saved ") + QString::number(m.moved) + u(" file(s) to:\n") + QString::fromStdString(m.out);
  if (m.with_unreadable > 0)
    text += u("\n") + QString::number(m.with_unreadable) +
            (m.with_unreadable == 1 ? u(" of them holds") : u(" of them hold")) +
            u(" sectors that could not be read, saved as zeros.");
  if (!m.reasons.empty()) {
    QStringList lines;
    for (const std::string& r : m.reasons) lines << QString::fromStdString(r);
    text += u("\n\n") + lines.join(u("\n"));
  }
  if (hooks().dialogs.info) hooks().dialogs.info(this, u("Recovered"), text);
  try {
    open_path(m.out);
  } catch (...) {
    // The files are saved; a file manager that does not start changes nothing.
  }
}

}  // namespace sorvel::app
