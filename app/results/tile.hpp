#pragma once
// One result tile's record: the found file and what the grid, the filters and the
// selection need of it. Plain data without Qt, so the filter can be tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/folder_path.hpp"
#include "core/session/tile_status.hpp"
#include "engine/types.hpp"

namespace sorvel::app {

using core::TileStatus;

// A file that comes back as it was, as far as anything tells: intact, or carved (its
// bytes are what the deep scan read as the file).
[[nodiscard]] inline bool recoverable(const std::optional<RecoveryState>& state) {
  return !state || *state == RecoveryState::intact;
}

// Whether a picture was made for the tile: not yet asked, made (it may have left the
// cache since and is made again on return), or none to be had.
enum class PictureState : std::uint8_t { not_made, made, none };

struct Tile {
  Recovered rec;
  TileStatus status = TileStatus::unknown;
  std::string name;                     // the file-name part of rec.path, whole
  std::string name_lower;               // name lower-cased once, for the search
  core::FolderPath folder;              // the folder it was listed in (quick-scan files, shared), its volume's above it
                                        // on a medium of several; else empty
  const std::string* volume = nullptr;  // its volume's title, owned by the page; null for carved files
  std::optional<RecoveryState> state;   // how much of it the medium still holds; absent for carved files
  const std::string* cat = nullptr;     // category name, owned by the type catalogue
  std::optional<std::string> date;      // the directory entry's date, replaced by the photo date
  PictureState picture = PictureState::not_made;
  bool previewable = false;  // of a type that pictures are made of
  bool sel = true;           // ticked
  // A part of a file found later by its entry: not shown, counted or saved.
  bool gone = false;
  bool lost = false;  // found by a lost directory entry
};

// The file-name part of a path (after the last '/' or '\\').
[[nodiscard]] std::string_view file_name_of(std::string_view path);

}  // namespace sorvel::app
