#pragma once
// The scan worker of one session: runs the session core and posts what it finds, then
// its end, having cleared `running` just before. Runs on its own thread and touches no
// widget.

#include <memory>

#include "app/jobs/workers.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/ui_queue.hpp"
#include "core/session/scan_session.hpp"

namespace sorvel::app {

void run_scan_job(const core::ScanRequest& req, SessionId id, const std::shared_ptr<UiQueue>& queue,
                  const std::shared_ptr<CancelFlag>& flag, std::atomic<bool>& running);

}  // namespace sorvel::app
