#pragma once
// The JSON of the scan session's records, one form for `scan` and `recover`.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session/scan_session.hpp"

namespace sorvel::cli {

// {"path", "folder", "sig_name", "ext", "offset", "size", "status", "date"}, with
// "extents": [[offset, length], ...] after "date" for a file stored in several runs, and
// "lost": true last for a file found by a lost directory entry.
nlohmann::ordered_json found_json(const core::FoundRecord& found);

// The filesystem's name ("exfat", "fat", "ntfs", ...), or null when none was found: the
// summaries' and volume lines' "fs".
nlohmann::ordered_json fs_json(const std::optional<FsKind>& fs);

// "intact", "partly overwritten", "overwritten" or "damaged": the one text of each.
std::string_view state_text(RecoveryState state);

// One line of JSON; text that is not UTF-8 is replaced rather than refused.
std::string json_text(const nlohmann::ordered_json& j);

// The session's failure on one line: its text's line break becomes a space.
std::string one_line(std::string text);

}  // namespace sorvel::cli
