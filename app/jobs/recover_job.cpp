/*
 * Carries a recovery from its request to the words the user reads. A run that returned a report
 * and one that never got a thread go through the same conversion into a message, and the box's
 * text is made from that message alone. The session id is only passed along with it.
 */
#include "app/jobs/recover_job.hpp"

#include <QStringList>

#include "app/shell/qt_text.hpp"

namespace sorvel::app {
namespace {

RecoveredMsg report_message(const core::RecoveryReport& report, const std::string& out, SessionId session) {
  RecoveredMsg m;
  m.moved = report.moved;
  m.out = out;
  m.failed = report.failures.size();
  m.reasons = core::failure_lines(report.failures);
  // Put first because the box prints the reasons in order: a refusal is read before the failures
  // of single files.
  if (report.refused) m.reasons.insert(m.reasons.begin(), "Nothing was saved: " + *report.refused);
  m.session = session;
  m.with_unreadable = report.with_unreadable;
  m.harmed = report.harmed;
  return m;
}

}  // namespace

RecoveredMsg run_recover_job(const core::RecoveryRequest& req, SessionId id, const CancelFlag& stop) {
  core::RecoveryEvents ev;
  // The callback borrows the flag, so `stop` has to live until run_recovery returns.
  ev.cancel = [&stop] { return stop.load(); };
  return report_message(core::run_recovery(req, ev), req.out, id);
}

RecoveredMsg recovery_not_started(const std::string& out, SessionId id) {
  core::RecoveryReport none;
  // Reaches the box as "Nothing was saved: the recovery could not be started (no thread)".
  none.refused = "the recovery could not be started (no thread)";
  return report_message(none, out, id);
}

QString recovered_text(const RecoveredMsg& m) {
  QString text = u("Saved ") + counted(m.moved, "file", "files") + u(" to:\n") + u(m.out);
  // Saved, but not as they were: the user is told how many, apart from the good ones.
  if (m.harmed > 0)
    text += u("\n") + QString::number(m.harmed) +
            (m.harmed == 1 ? u(" of them is overwritten or damaged: parts of it may now belong to other files.")
                           : u(" of them are overwritten or damaged: parts of them may now belong to other files."));
  if (m.with_unreadable > 0)
    text += u("\n") + QString::number(m.with_unreadable) +
            (m.with_unreadable == 1 ? u(" of them holds") : u(" of them hold")) +
            u(" sectors that could not be read, saved as zeros.");
  if (!m.reasons.empty()) {
    QStringList lines;
    for (const std::string& r : m.reasons) lines << u(r);
    text += u("\n\n") + lines.join(u("\n"));
  }
  return text;
}

}  // namespace sorvel::app
