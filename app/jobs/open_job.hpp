#pragma once
// Opening a found file: a copy of that tile's own record in the view folder, made on a
// worker (a large video never freezes the window); the App then opens the copy.

#include <optional>
#include <string>

#include "app/jobs/workers.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/source.hpp"
#include "engine/types.hpp"

namespace sorvel::app {

// Which copy a record of `source` has in the view folder; absent without a temporary folder.
[[nodiscard]] std::optional<std::string> view_key(const Source& source, const Recovered& rec);
// Makes the copy; the message says where it is, an empty path when it failed.
[[nodiscard]] OpenMsg run_open_job(const Source& source, const Recovered& rec, const std::string& key,
                                   const CancelFlag& stop);

}  // namespace sorvel::app
