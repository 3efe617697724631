#pragma once
// What both directory walks share: their inputs, the list they fill, and the one way
// they report a file (filter, list, on_file, progress).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/fsscan/fsscan.hpp"
#include "engine/io/reader.hpp"

namespace sorvel::fsscan_detail {

// A directory buffer past this size is not extended by another cluster.
inline constexpr std::uint64_t kMaxDirBytes = 67108864;
// Clusters taken from one chain at most; a looping chain ends here.
inline constexpr std::uint64_t kMaxChainClusters = 1048576;
// Levels below the root that are still read.
inline constexpr int kMaxDepth = 40;

// The clusters one directory chain has taken. A damaged FAT can loop a chain back on
// itself; read on to the size cap, the loop would repeat the directory's entries
// thousands of times (131,073 passes with 512-byte clusters), every one a duplicate of
// a file already reported, and hold up to 64 MiB per directory.
class ChainGuard {
 public:
  // True the first time `cluster` is offered.
  bool first_visit(std::uint32_t cluster) { return seen_.insert(cluster).second; }

 private:
  std::unordered_set<std::uint32_t> seen_;
};

struct WalkInput {
  RawDevice& dev;
  std::uint64_t base;
  const std::set<std::string>& only_exts;
  const FileFn& on_file;
  const ProgressFn& progress;
  const CancelFn& cancel;
  std::uint64_t end;
};

class Reporter {
 public:
  explicit Reporter(const WalkInput& in) : in_(in) {}

  // Reports one file that passed its walk's tests; drops it when the filter says so.
  void report(std::string name, std::uint64_t offset, std::uint64_t size, bool deleted,
              std::optional<std::string> date);

  [[nodiscard]] std::vector<FoundFile> take() { return std::move(found_); }

 private:
  const WalkInput& in_;
  std::vector<FoundFile> found_;
};

// "YYYY-MM-DD HH:MM", every field zero-padded to its width and shown unchanged.
[[nodiscard]] std::string date_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute);

// UTF-16LE code units to code points; unpaired surrogates and a trailing odd byte are dropped.
[[nodiscard]] std::u32string decode_utf16le(ByteView bytes);

// Code points to UTF-8 (surrogates never occur: the decoder has dropped them).
[[nodiscard]] std::string to_utf8(std::u32string_view text);

}  // namespace sorvel::fsscan_detail
