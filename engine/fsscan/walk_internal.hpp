#pragma once
// What both directory walks share: their inputs, the list they fill, the one way they
// report a file (filter, list, on_file, progress), the one way they ask to cancel, and
// the name decoding.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/fsscan/deleted_runs_internal.hpp"
#include "engine/fsscan/free_sample_internal.hpp"
#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// Levels of folders below the root that are read. Windows keeps a plain path within 260
// characters: "C:\" and 128 one-letter folders, each with its separator, fill them, so
// no tree a camera or a Windows machine writes goes deeper. The walk holds one directory
// window per level, so this also bounds what a crafted chain of nested folders costs;
// folders below it are counted (FoundVolume::folders_not_entered), not read.
inline constexpr int kMaxDepth = 128;

struct WalkInput {
  RawDevice& dev;
  std::uint64_t base;
  const QuickScanOptions& opts;
  std::uint64_t end;               // the medium's size, for progress
  std::uint32_t volume_index = 0;  // of the volume walked, in QuickScanResult::volumes
  FoundVolume& volume;             // its record: the walk sets its label and counts its files
  std::uint64_t found_before = 0;  // files reported from earlier volumes
};

struct WalkResult {
  std::vector<FoundFile> files;
  bool cancelled = false;
  std::vector<Extent> folders;  // the folder clusters read, as QuickScanResult::folders
};

// Deleted files held back until their volume's folders are all read, in bytes of their
// names and folders at most: past it, those held so far are reported at once.
inline constexpr std::uint64_t kMaxHeldBackBytes = 67108864;

class Reporter {
 public:
  explicit Reporter(const WalkInput& in) : in_(in) {}

  // Where the clusters of the volume's deleted files are worked out, before take().
  void resolve_with(DeletedRuns& runs) { runs_ = &runs; }
  // Where the runs of the volume's deleted files are told, reported or dropped by the filter.
  void claim_into(FreeSampler& sampler) { sampler_ = &sampler; }

  // Reports one live file that passed its walk's tests; drops it when the filter says so.
  void report(std::string name, std::uint64_t offset, std::uint64_t size, std::optional<std::string> date,
              const std::string& folder, FileRuns runs);
  // Reports one file, live or deleted, whose runs and state its filesystem's records
  // tell (NTFS keeps a deleted file's run list), with how to copy it where the runs alone
  // do not tell (`data`); drops it when the filter says so.
  void report_listed(std::string name, std::uint64_t offset, std::uint64_t size, bool deleted,
                     std::optional<std::string> date, const std::string& folder, FileRuns runs, SharedFileData data,
                     bool encrypted);
  // Holds back one deleted file that passed its walk's tests: it is reported once the
  // volume's folders are all read, when the other deleted files are known. One the filter
  // drops is not reported, and still counts for which clusters the others held.
  void report_deleted(std::string name, std::uint64_t offset, std::uint64_t size, std::optional<std::string> date,
                      const std::string& folder, DeletedFile clusters);

  // The label the volume's root names; it replaces the boot sector's.
  void set_label(std::string label);

  // Asked before each folder is read: true when `cancel` says stop. It is asked again
  // for every later folder, so a flag that stays set keeps every one of them unread.
  bool stop_requested();

  // Reports the deleted files held back and hands over the volume's files.
  [[nodiscard]] WalkResult take();

 private:
  // Tells on_volume of the volume, once, before its first file.
  void announce();
  // Lists a file (kept when keep_files says so) and tells of it.
  void deliver(FoundFile&& f);
  // Tells of a file listed already: on_file, progress, its volume's count.
  void delivered(const FoundFile& f);
  // Works out the clusters of the deleted files held back and reports them.
  void flush_deleted();

  // A deleted file held back: its clusters, and its record in held_files_, or (for one the
  // filter drops) its extension in dropped_exts_.
  struct Held {
    DeletedFile clusters;
    std::size_t index = 0;
    bool reported = true;
  };

  const WalkInput& in_;
  DeletedRuns* runs_ = nullptr;
  FreeSampler* sampler_ = nullptr;
  std::vector<FoundFile> found_;
  std::vector<Held> held_;
  std::vector<FoundFile> held_files_;
  std::vector<std::string> dropped_exts_;
  std::uint64_t held_bytes_ = 0;
  bool announced_ = false;
  bool cancelled_ = false;
};

// "YYYY-MM-DD HH:MM", every field zero-padded to its width and shown unchanged.
[[nodiscard]] std::string date_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute);

// UTF-16LE code units to code points; unpaired surrogates and a trailing odd byte are dropped.
[[nodiscard]] std::u32string decode_utf16le(ByteView bytes);

// `text` trimmed of white space; a name that starts and ends with a visible ASCII
// character, as nearly all do, is returned as it is without looking further.
[[nodiscard]] std::string trimmed(std::string text);

// Code points to UTF-8 (surrogates never occur: the decoder has dropped them).
[[nodiscard]] std::string to_utf8(std::u32string_view text);

}  // namespace sorvel::fsscan_detail
