#pragma once
// The folders of an NTFS volume, kept compactly while its table is streamed, and the
// folder path of a name from its parent reference: each folder above it must be the one
// the reference names (its sequence number, one below for a deleted folder, since freeing
// a record raises it); where the chain breaks the rest goes under "Lost files".

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::fsscan_detail {

inline constexpr std::uint64_t kNtfsRootRecord = 5;
inline constexpr std::uint64_t kNtfsExtendRecord = 11;

// The folder files go under whose own folder is gone: a parent record reused since (its
// sequence number differs), or no folder at all.
inline constexpr const char* kLostFiles = "Lost files";
// Folder levels followed above a file; a deeper chain (or a loop) goes under kLostFiles.
inline constexpr int kNtfsMaxDepth = 128;
// Bytes of folder names the walk keeps in all; folders past that are named by their
// record ("folder_N"), so that a crafted table of a million long-named folders cannot
// make the map grow past it.
inline constexpr std::size_t kMaxFolderNameBytes = 67108864;

class FolderMap {
 public:
  // Adds a folder; records come in increasing order (as the table is read). A folder
  // without a name, or whose name finds no room (kMaxFolderNameBytes), is shown as
  // "folder_N".
  void add(std::uint64_t record, std::uint16_t sequence, bool in_use, std::uint64_t parent_ref,
           std::optional<std::string_view> name);

  struct Place {
    std::string folder;          // "" for the root; under "Lost files" when the chain broke
    bool system = false;         // below $Extend: the filesystem's own files
    bool below_deleted = false;  // a folder above it is deleted
  };
  // Where a name whose parent reference is `parent_ref` lies. Absent while the chain
  // reaches a record at or past `read_below`, whose folder may yet be read.
  [[nodiscard]] std::optional<Place> place(std::uint64_t parent_ref, std::uint64_t read_below);

  [[nodiscard]] std::size_t size() const { return folders_.size(); }

 private:
  struct Folder {
    std::uint64_t record = 0;
    std::uint64_t parent_ref = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_len = 0;
    std::uint16_t sequence = 0;
    bool in_use = false;
    bool named = false;
  };
  [[nodiscard]] const Folder* find(std::uint64_t record) const;
  [[nodiscard]] std::string_view name_of(const Folder& f) const;

  // Both grow a block at a time, never copied as a whole: a vector that doubles would hold
  // its old and new copies at once.
  std::deque<Folder> folders_;
  std::vector<std::string> name_blocks_;  // kNameBlock bytes each; no name spans two
  std::size_t name_bytes_ = 0;
  // The places of the parent references met last: the files of one folder lie close
  // together in the table.
  struct Cached {
    std::uint64_t parent_ref = ~std::uint64_t{0};
    Place place;
  };
  std::array<Cached, 64> cache_{};
};

}  // namespace sorvel::fsscan_detail
