/*
 * Turns scan records and their parts into JSON values and single-line text for the commands to
 * print. found_json builds a whole record, fs_json and state_text give the smaller values that
 * other lines share, and json_text makes the final text of a line.
 */
#include "cli/found_json.hpp"

namespace sorvel::cli {

// Keys print in the order they are set here, as ordered_json keeps insertion order. Date, state
// and volume are null when unknown, while extents, lost and encrypted are left out when they don't
// apply.
nlohmann::ordered_json found_json(const core::FoundRecord& found) {
  const Recovered& r = found.rec;
  nlohmann::ordered_json j = {{"path", r.path},
                              {"folder", found.folder.str()},
                              {"sig_name", r.sig_name},
                              {"ext", r.ext},
                              {"offset", r.offset},
                              {"size", r.size},
                              {"status", std::string(core::status_name(found.status))}};
  j["date"] = found.date ? nlohmann::ordered_json(*found.date) : nlohmann::ordered_json(nullptr);
  // As `list` prints them; a carved file has neither.
  j["state"] = found.state ? nlohmann::ordered_json(std::string(core::state_name(*found.state)))
                           : nlohmann::ordered_json(nullptr);
  j["volume"] = found.volume ? nlohmann::ordered_json(*found.volume) : nlohmann::ordered_json(nullptr);
  // A file in one run starts at its offset; only a fragmented one needs its runs.
  if (r.extents.size() >= 2) {
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    // Each braced pair of numbers becomes an inner array: runs of 512 bytes at 4096 and 100 at
    // 8192 give [[4096,512],[8192,100]].
    for (const Extent& e : r.extents) runs.push_back({e.offset, e.length});
    j["extents"] = std::move(runs);
  }
  if (found.lost) j["lost"] = true;
  if (found.encrypted) j["encrypted"] = true;
  return j;
}

nlohmann::ordered_json fs_json(const std::optional<FsKind>& fs) {
  return fs ? nlohmann::ordered_json(std::string(fs_name(*fs))) : nlohmann::ordered_json(nullptr);
}

std::string_view state_text(RecoveryState state) { return core::state_name(state); }

std::string json_text(const nlohmann::ordered_json& j) {
  // Indent -1 puts everything on one line, and line breaks inside strings are escaped, so a value
  // never spans two lines. The default error handler would throw on a name that is not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace sorvel::cli
