#pragma once
// One list of a session's files, whichever scan found them. A file the deep scan carves
// that starts where a listed file starts is that file: it keeps its entry's name, folder
// and date, and takes the carver's end only where the entry's runs fall short of its size
// (the volume ended, or its chain broke). A carved file that starts inside a listed file's
// runs is a part of it (a photo's thumbnail, a video's frame) and is dropped. The rest are
// files of their own, under DEEP_FOLDER. A lost directory entry the deep scan finds is
// listed like the quick scan's entries: it names the carved file that starts where it
// starts, and the carved files inside its runs become parts of it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/session/scan_session.hpp"

namespace sorvel::core {

// The folder of the files only the deep scan found.
inline constexpr std::string_view DEEP_FOLDER = "Found by deep scan";

// What one file did to the list.
struct ListChange {
  enum class Kind : std::uint8_t {
    added,      // a record of its own, numbered `index`
    changed,    // record `index` took what the file told of it
    withdrawn,  // record `index` is a part of another file: no file of its own any more
  };
  Kind kind = Kind::added;
  std::size_t index = 0;
  friend bool operator==(const ListChange&, const ListChange&) = default;
};

// The record of a file the deep scan found by its lost directory entry: deleted, with its
// entry's name, date, folder and runs, and `lost`.
[[nodiscard]] FoundRecord lost_record(const FoundFile& f);

class OneList {
 public:
  // A file of the quick scan's listing: a record of its own, numbered as it comes.
  std::size_t listed(FoundRecord r);
  // A file the deep scan found, carved or by a lost entry, and what it did to the list
  // (nothing when it is a listed file as listed, or a part of one).
  std::vector<ListChange> found(FoundRecord r);

  // Takes back record `index`, just added, that could not be handed on: it is no file of
  // the list.
  void drop(std::size_t index);

  // Every record in the order they were added, the withdrawn ones included.
  [[nodiscard]] const std::vector<FoundRecord>& records() const { return records_; }
  [[nodiscard]] bool withdrawn(std::size_t index) const { return gone_.at(index); }
  // Records not withdrawn.
  [[nodiscard]] std::size_t count() const { return records_.size() - withdrawn_; }
  // Their files, in order.
  [[nodiscard]] std::vector<Recovered> results() const;

 private:
  // Record `index` names its file by a directory entry: its first byte and its runs.
  void add_entry(std::size_t index);
  // Whether `offset` lies inside the runs of a file an entry names.
  [[nodiscard]] bool covered(std::uint64_t offset) const;
  // The carved records inside `runs` past `start` are parts of the file there.
  void withdraw_inside(const std::vector<Extent>& runs, std::uint64_t start, std::vector<ListChange>& out);

  std::vector<FoundRecord> records_;
  std::vector<bool> gone_;
  std::size_t withdrawn_ = 0;
  std::unordered_map<std::uint64_t, std::size_t> entry_at_;  // first byte → record named by an entry
  std::map<std::uint64_t, std::uint64_t> covered_;           // the entries' runs merged: start → end
  std::map<std::uint64_t, std::size_t> carved_at_;           // first byte → carved record of its own
};

}  // namespace sorvel::core
