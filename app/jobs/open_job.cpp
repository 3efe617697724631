#include "app/jobs/open_job.hpp"

#include "core/recovery/view_copy.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::app {
namespace {

// What tells two sources apart for the view copies: two cards seen under the same path
// differ in their names (labels).
std::string source_key(const Source& s) {
  return std::string(kind_name(s.kind)) + '\n' + s.id + '\n' + s.path + '\n' + s.name;
}

}  // namespace

std::optional<std::string> view_key(const Source& source, const Recovered& rec) {
  try {
    return platform::path_utf8(core::view_copy_path(source_key(source), rec));
  } catch (...) {
    return std::nullopt;  // no temporary folder
  }
}

OpenMsg run_open_job(const Source& source, const Recovered& rec, const std::string& key, const CancelFlag& stop) {
  OpenMsg m;
  m.key = key;
  try {
    m.path = core::view_copy(source.path, source_key(source), rec, [&stop] { return stop.load(); });
  } catch (...) {
    m.path.clear();
  }
  return m;
}

}  // namespace sorvel::app
