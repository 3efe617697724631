// Opening a found file: a copy of that tile's own record in the view folder, made on a
// worker (a large video never freezes the window), then opened with the application
// registered for its type. Every failure is silent.
#include <QDesktopServices>
#include <QUrl>
#include <memory>
#include <string>
#include <system_error>

#include "app/shell/app.hpp"
#include "core/recovery/view_copy.hpp"
#include "platform/shell_open.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::app {
namespace {

// What tells two sources apart for the view copies: two cards seen under the same path
// differ in their names (labels).
std::string source_key(const Source& s) { return s.kind + '\n' + s.id + '\n' + s.path + '\n' + s.name; }

}  // namespace

void App::_open(const Recovered& rec) {
  if (!session_) return;
  const Source src = session_->source;
  std::string key;
  try {
    key = platform::path_utf8(core::view_copy_path(source_key(src), rec));
  } catch (...) {
    return;  // no temporary folder
  }
  // A second double-click while the copy is being made opens nothing more.
  if (!opening_.insert(key).second) return;
  auto stop = std::make_shared<CancelFlag>(false);
  const bool started = workers_.start(
      [src, rec, key, queue = queue, stop] {
        OpenMsg m;
        m.key = key;
        try {
          m.path = core::view_copy(src.path, source_key(src), rec, [&stop] { return stop->load(); });
        } catch (...) {
          m.path.clear();
        }
        queue->post(std::move(m));
      },
      stop);
  if (!started) opening_.erase(key);
}

void App::_on_open(const OpenMsg& m) {
  opening_.erase(m.key);
  if (m.path.empty()) return;
  try {
    open_path(m.path);
  } catch (...) {
    // Opening is best effort: no application, no message.
  }
}

void App::open_path(const std::string& path) {
  if (hooks().open_path) {
    hooks().open_path(path);
    return;
  }
#ifdef _WIN32
  platform::open_with_shell(path);
#else
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "open " + path);
#endif
}

}  // namespace sorvel::app
