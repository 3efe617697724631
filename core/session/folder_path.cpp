/*
 * Shares one heap string among copies of a folder path, and looks up a repeated path before making
 * a new string.
 */
#include "core/session/folder_path.hpp"

#include <ostream>
#include <utility>

namespace sorvel::core {

FolderPath::FolderPath(std::string path) {
  if (!path.empty()) path_ = std::make_shared<const std::string>(std::move(path));
}

FolderPath::FolderPath(const char* path) : FolderPath(std::string(path == nullptr ? "" : path)) {}

const std::string& FolderPath::str() const noexcept {
  // Static, so the returned reference outlives the call.
  static const std::string kNone;
  return path_ ? *path_ : kNone;
}

std::ostream& operator<<(std::ostream& os, const FolderPath& p) { return os << p.str(); }

FolderPath FolderTable::get(std::string_view path) {
  if (last_ == path) return last_;
  auto it = paths_.find(path);
  if (it == paths_.end()) it = paths_.insert(FolderPath(std::string(path))).first;
  // Copies the pointer, so set and cache share one string.
  last_ = *it;
  return last_;
}

}  // namespace sorvel::core
