#pragma once
// The folder a found file was listed in, shared by every record of that folder: a card's
// 20,000 files under one folder path of 30 KB hold one copy of it between them, not one
// each, in the session's records, the recovery's items and the window's tiles.

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace sorvel::core {

class FolderPath {
 public:
  FolderPath() = default;
  // A path of its own (not shared with others until copied); implicit, as a plain
  // string stands for a folder wherever records are made by hand.
  FolderPath(std::string path);  // NOLINT(google-explicit-constructor)
  FolderPath(const char* path);  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const std::string& str() const noexcept;
  operator const std::string&() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool empty() const noexcept { return str().empty(); }

  friend bool operator==(const FolderPath& a, const FolderPath& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const FolderPath& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const FolderPath& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const FolderPath& a, const char* b) noexcept { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const FolderPath& p);

 private:
  std::shared_ptr<const std::string> path_;
};

// The folder paths seen so far, each held once: the same path asked for again gives the
// one already made. Files come folder by folder, so the last one is looked at first.
class FolderTable {
 public:
  FolderPath get(std::string_view path);

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(const FolderPath& a, const FolderPath& b) const { return a.str() < b.str(); }
    bool operator()(const FolderPath& a, std::string_view b) const { return a.str() < b; }
    bool operator()(std::string_view a, const FolderPath& b) const { return a < b.str(); }
  };
  std::set<FolderPath, Less> paths_;
  FolderPath last_;
};

}  // namespace sorvel::core
