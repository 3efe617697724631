#pragma once
// The scan session without a window: the quick scan of every volume of a source, the deep
// scan when no volume it can list holds a file of the asked types (or after it when asked),
// every found file handed on the moment it is found, and one outcome at the end. The deep
// scan's files join the quick scan's in one list (see one_list.hpp): each file once. The
// desktop application runs it on its scan worker and `sorvel-cli scan` / `recover` in the
// foreground, so both find the same files and end the same ways. No Qt here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/folder_path.hpp"
#include "core/session/tile_status.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"
#include "engine/types.hpp"

namespace sorvel::core {

// Which engine a session is running.
enum class ScanPhase : std::uint8_t { quick, deep };

inline constexpr std::string_view QUICK_MODE_TEXT = "Quick Scan — reading filesystem…";
inline constexpr std::string_view DEEP_MODE_TEXT = "Deep Scan — carving raw data (slower)…";
// QUICK_MODE_TEXT or DEEP_MODE_TEXT: what the status line says of a phase.
[[nodiscard]] constexpr std::string_view phase_text(ScanPhase p) {
  return p == ScanPhase::quick ? QUICK_MODE_TEXT : DEEP_MODE_TEXT;
}
// Bytes per read of the deep scan's header pass.
inline constexpr std::uint64_t DEEP_BLOCK_SIZE = 8388608;

// One found file as the session reports it.
struct FoundRecord {
  Recovered rec;                            // "fs" records carry the directory entry's name as path
  TileStatus status = TileStatus::unknown;  // unknown for carved files
  // The directory entry's date; for a carved photo its own (EXIF), else absent.
  std::optional<std::string> date;
  // The folder the quick scan listed it in (shared by its files); DEEP_FOLDER for a file
  // only the deep scan found.
  FolderPath folder;
  // Found by a lost directory entry (one the deep scan met in the data, of a folder the
  // filesystem no longer links), not by the quick scan's walk.
  bool lost = false;
  bool encrypted = false;                              // encrypted by its filesystem (EFS): copied as stored
  std::optional<RecoveryState> state = std::nullopt;   // how much of it the medium still holds; absent for carved files
  std::optional<std::uint32_t> volume = std::nullopt;  // its index in ScanOutcome::volumes; absent for carved files
};

struct ScanRequest {
  std::string path;                                // the source record's path
  std::optional<std::set<std::string>> only_exts;  // lower-case extensions; absent: every type
  // The deep scan too, after the quick scan (or without it, over `listed`): its files
  // join the listed ones.
  bool deep = false;
  // The process may open raw devices: a refusal then is not for want of rights.
  bool elevated = false;
  // The quick scan's records of this source, already shown (a Deep Scan after the quick
  // scan): the quick scan does not run again and the deep scan's files join these, which
  // are numbered from 0 in this order.
  std::optional<std::vector<FoundRecord>> listed = std::nullopt;
  // The categories ticked (by name): a file is taken when ticked_categories_take says so,
  // "Others" taking every extension no category names. Absent, empty or every category:
  // every type. With only_exts too, a file must pass both.
  std::optional<std::set<std::string>> only_categories = std::nullopt;
  // False: `results` stays empty (`count` still says how many files there were), and
  // without `deep` the session holds no record of the quick scan's files at all, which a
  // caller that takes each file as `file` hands it on needs no more: 2,000,000 entries
  // listed then cost their folder paths, not 300 bytes each. (Without `deep` the deep
  // scan follows only a quick scan that reported no file, so it never asks for them.)
  bool keep_results = true;
};

// Called on the thread that runs the session, in the order things happen.
struct ScanEvents {
  std::function<void(ScanPhase phase)> mode;     // before each engine
  ProgressFn progress;                           // the engines' reports, unchanged
  std::function<void(const FoundRecord&)> file;  // each file, as soon as it is found
  CancelFn cancel;                               // asked by the engines and between them
  // Records are numbered in the order `file` gave them, after the request's `listed`.
  // Record `index` changed: a lost entry names the carved file, or the carver's end
  // replaces an entry's that falls short.
  std::function<void(std::size_t index, const FoundRecord&)> changed;
  // Record `index` is a part of a file a lost entry named later: no file of its own.
  std::function<void(std::size_t index)> withdrawn;
  // Each volume as the quick scan comes to it, before its files, its label as far as read
  // by then, with how many volumes the medium holds (supported or not).
  std::function<void(std::uint32_t index, std::size_t count, const FoundVolume&)> volume;
};

struct ScanOutcome {
  // Every file of the list, each once: the quick scan's (or the request's `listed`), then
  // those only the deep scan found, as they stand at the end.
  std::vector<Recovered> results;
  // How many files the list holds at the end: results.size(), or what it would be had
  // the request kept its results.
  std::size_t count = 0;
  bool cancelled = false;    // the cancel flag's state at the end
  std::optional<FsKind> fs;  // what the quick scan found
  bool deep = false;         // the deep scan was asked for or fallen back to
  // A volume the quick scan listed looks formatted (FoundVolume::looks_formatted): what
  // it held is for the deep scan to find.
  bool looks_formatted = false;
  std::uint64_t unreadable_sectors = 0;   // distinct sectors read as zeros
  std::vector<FoundVolume> volumes = {};  // every volume of the medium the quick scan met
  // Folders the quick scan left unread, nested deeper than it reads: their files are missing.
  std::uint64_t folders_not_entered = 0;
  // Set when the session failed: the text for the user. Files reported before the
  // failure were handed on all the same; `results` holds them.
  std::optional<std::string> error;
};

// Whether a file of this extension is among the types `req` asks for.
[[nodiscard]] bool takes_ext(const ScanRequest& req, const std::string& ext);
// The deep scan's extensions for `req`: empty for every type, else the carvable ones it
// takes (which may be none at all: then there is nothing for the deep scan to find).
[[nodiscard]] std::set<std::string> carve_exts(const ScanRequest& req);
// True when no volume the quick scan could list holds a file it reported: the deep scan
// follows.
[[nodiscard]] bool needs_deep_scan(const std::vector<FoundVolume>& volumes);

// Runs the whole session over `req.path`, which it opens once, read-only. Never throws:
// every failure, an event callback's included, becomes `error`. A medium of which not one
// byte could be read is a failure too, not an empty medium.
[[nodiscard]] ScanOutcome run_scan(const ScanRequest& req, const ScanEvents& events) noexcept;
// The same over a medium the caller has opened (`req.path` only names it in messages).
[[nodiscard]] ScanOutcome run_scan(RawDevice& dev, const ScanRequest& req, const ScanEvents& events) noexcept;

}  // namespace sorvel::core
