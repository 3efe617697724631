#pragma once
// The recovery worker: the copies of one recovery on their own thread, ending with one
// "recovered" message; and the box's text made of that message.

#include <QString>
#include <string>

#include "app/jobs/workers.hpp"
#include "app/shell/messages.hpp"
#include "core/recovery/recovery.hpp"

namespace sorvel::app {

// Runs the recovery; what it brings, as the message for the page of session `id`.
[[nodiscard]] RecoveredMsg run_recover_job(const core::RecoveryRequest& req, SessionId id, const CancelFlag& stop);
// The message of a recovery that could not start at all.
[[nodiscard]] RecoveredMsg recovery_not_started(const std::string& out, SessionId id);
// The text of the "Recovered" box: the count, the folder, and why some could not be saved.
[[nodiscard]] QString recovered_text(const RecoveredMsg& m);

}  // namespace sorvel::app
