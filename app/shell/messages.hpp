#pragma once
// The messages worker threads hand to the UI thread, one struct per kind. Messages of a
// scan session carry its number, so the UI can tell a stale session's news from the
// current one's.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/session/scan_session.hpp"
#include "core/session/tile_status.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/types.hpp"

namespace sorvel::app {

using SessionId = std::uint64_t;

// The scan phase, shown as the scan status.
struct ModeMsg {
  SessionId session = 0;
  core::ScanPhase phase = core::ScanPhase::quick;
};

// One engine progress report, passed on unchanged.
struct ProgressMsg {
  SessionId session = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t found = 0;
};

// One found file for the tile grid; the picture may come with it or later, on demand, in
// a PreviewMsg.
struct FileMsg {
  SessionId session = 0;
  Recovered rec;
  core::TileStatus status = core::TileStatus::unknown;
  std::optional<QImage> thumb;
  std::optional<std::string> date;
  core::FolderPath folder;  // the folder the quick scan listed it in (shared); "Found by deep scan" for carved files
  bool lost = false;        // found by a lost directory entry
  // Set: no new tile, but tile `replaces` (a record's number is its tile's index) is now
  // this record, or (`withdrawn`) is a part of another file.
  std::optional<std::size_t> replaces = std::nullopt;
  bool withdrawn = false;
  std::optional<RecoveryState> state = std::nullopt;   // absent for carved files
  std::optional<std::uint32_t> volume = std::nullopt;  // index of its VolumeMsg; absent for carved files
};

// One volume of the medium, before any of its files: the index its files name, and how
// many volumes the medium holds.
struct VolumeMsg {
  SessionId session = 0;
  std::uint32_t index = 0;
  std::size_t count = 0;
  FoundVolume volume = {};
};

// The last message of a session that did not fail.
struct ScanDoneMsg {
  SessionId session = 0;
  std::vector<Recovered> results;
  bool cancelled = false;
  std::optional<FsKind> fs;  // what the quick scan found
  bool deep = false;
  std::uint64_t unreadable_sectors = 0;   // distinct sectors of the medium read as zeros
  bool looks_formatted = false;           // a volume's free clusters hold what a format left
  std::vector<FoundVolume> volumes = {};  // every volume the quick scan met
};

// The last message of a session that failed: the text for the user.
struct ErrorMsg {
  SessionId session = 0;
  std::string text;
};

// The end of one recovery: files saved whole, and those that could not be, with why.
struct RecoveredMsg {
  std::size_t moved = 0;
  std::string out;
  std::size_t failed = 0;
  std::vector<std::string> reasons;  // the lines for the user: "3 files could not be saved: ..."
  SessionId session = 0;             // whose page's Recover button it gives back
  std::size_t with_unreadable = 0;   // saved files holding unreadable sectors as zeros
  std::size_t harmed = 0;            // saved files overwritten in part or whole, or damaged
};

// A picture and photo date made on demand for the tile numbered `tile` (arrival order).
struct PreviewMsg {
  SessionId session = 0;
  std::size_t tile = 0;
  std::optional<QImage> thumb;
  std::optional<std::string> date;
};

// What the preview pane shows of the tile numbered `tile`: its larger picture, if it is an
// image, and its first bytes.
struct DetailMsg {
  SessionId session = 0;
  std::size_t tile = 0;
  std::optional<QImage> picture;
  std::vector<std::uint8_t> head;
};

// The end of a copy made for opening a found file: where it is, empty when it failed.
struct OpenMsg {
  std::string path;
  std::string key;  // which opening it ends
};

using UiMessage = std::variant<ModeMsg, ProgressMsg, FileMsg, VolumeMsg, ScanDoneMsg, ErrorMsg, RecoveredMsg,
                               PreviewMsg, DetailMsg, OpenMsg>;

// "mode", "progress", "file", "volume", "scandone", "error", "recovered", "preview", "detail"
// or "open".
[[nodiscard]] std::string_view kind_of(const UiMessage& msg);

}  // namespace sorvel::app
