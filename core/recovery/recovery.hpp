#pragma once
// The recovery without a window: copies chosen files off the medium into a folder, each
// under its plain name (numbered when the name is taken), from its runs on the medium so
// that a fragmented file comes back whole, over one open of the medium. A file appears
// only once complete; one that cannot be saved leaves nothing and is counted with its
// reason. The desktop application runs it on its recovery worker, `sorvel-cli recover` in
// the foreground. No Qt here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/folder_path.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"
#include "platform/file_time.hpp"

namespace sorvel::core {

struct RecoveryItem {
  Recovered rec;
  FolderPath folder;  // where the quick scan listed it ("DCIM/100CANON"); used with keep_folders
  // "YYYY-MM-DD HH:MM" in local time: the directory entry's date, or a photo's own; the
  // saved file takes it as its time. Absent: the file keeps the time of its saving.
  std::optional<std::string> date;
  // How much of it the medium still holds, as the scan found; absent for carved files.
  std::optional<RecoveryState> state = std::nullopt;
};

// The moment of a date text "YYYY-MM-DD HH:MM" (seconds after it ignored); absent when it
// is no such text or no such day.
[[nodiscard]] std::optional<platform::LocalTime> local_time_of(std::string_view date);

struct RecoveryRequest {
  std::string source;  // the medium's path, opened once, read-only
  std::string out;     // the chosen folder, created when missing
  std::vector<RecoveryItem> items;
  // Rebuild each file's folder inside `out`, every component a plain name.
  bool keep_folders = false;
  // The user agreed to write onto the medium being recovered (see output_place): without
  // it such a folder is refused, as a folder that is the source or a device always is.
  bool allow_source_medium = false;
};

struct SavedFile {
  std::size_t item = 0;                  // index in RecoveryRequest::items
  std::string path;                      // where it now is
  std::uint64_t unreadable_sectors = 0;  // sectors that could not be read, saved as zeros
  // With keep_folders: the rebuilt folder was too deep for the OS's path limit and was
  // shortened (its names cut, its deepest folders merged) to hold the file.
  bool folder_shortened = false;
  // Bytes of the file's size that were not saved: its runs end before its size (a chain
  // that broke off) or the medium ends before them. The file is saved that much shorter,
  // never padded with zeros.
  std::uint64_t missing_bytes = 0;
};

// The reason of a file none of whose bytes the medium holds any more (an image cut short,
// a card that went small since the scan).
inline constexpr const char* PAST_THE_END = "past the end of the medium";

struct FailedFile {
  std::size_t item = 0;
  std::string reason;  // the OS's words: "No space left on device"
};

// Called on the thread that runs the recovery, once per file, in order.
struct RecoveryEvents {
  std::function<void(const SavedFile&)> saved;
  std::function<void(const FailedFile&)> failed;
  CancelFn cancel;  // asked before each file and every 8 MiB of a copy
};

struct RecoveryReport {
  std::size_t moved = 0;               // files saved whole
  std::vector<FailedFile> failures;    // files not saved, each with why
  std::size_t with_unreadable = 0;     // of the saved files, those holding unreadable sectors as zeros
  std::size_t harmed = 0;              // of the saved files, those overwritten in part or whole, or damaged
  std::size_t cut_short = 0;           // of the saved files, those with missing_bytes
  bool cancelled = false;              // stopped before every file was tried
  std::optional<std::string> refused;  // nothing was tried: why (the folder is on the medium, or is it)
};

// Never throws: a file that fails is counted in `failures`, and the loop goes on.
[[nodiscard]] RecoveryReport run_recovery(const RecoveryRequest& req, const RecoveryEvents& events = {}) noexcept;
// The items one at a time instead of `req.items`, for a caller that keeps millions of
// files packed: at(i) is asked once for each i below count, in order, and what it gives
// need live only until the next call.
struct ItemSource {
  std::size_t count = 0;
  std::function<const RecoveryItem&(std::size_t)> at;
};
[[nodiscard]] RecoveryReport run_recovery(const RecoveryRequest& req, const ItemSource& items,
                                          const RecoveryEvents& events = {}) noexcept;
// The same from a medium the caller has opened (`req.source` still decides where writing
// is refused).
[[nodiscard]] RecoveryReport run_recovery(RawDevice& dev, const RecoveryRequest& req,
                                          const RecoveryEvents& events = {}) noexcept;

// The lines a user reads under the count: "3 files could not be saved: No space left on
// device", one per distinct reason, most frequent first, at most `max_lines` (the rest
// summed up in a last line).
[[nodiscard]] std::vector<std::string> failure_lines(const std::vector<FailedFile>& failures,
                                                     std::size_t max_lines = 3);

}  // namespace sorvel::core
