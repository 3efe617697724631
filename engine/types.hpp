#pragma once
// Types every engine shares with its callers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// (done, total, found): position or bytes done, the total, files found so far.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, std::uint64_t found)>;
// True when the work is to stop. An engine looks at it at its own points (the deep scan
// once per block and per found header, the quick scan once per folder), and once it says
// true the engine stops there and returns normally with what it found so far; nothing is
// thrown for a cancel.
using CancelFn = std::function<bool()>;

// One run of a file's bytes on the medium.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// One found file, located by its first byte on the medium and its size.
struct Recovered {
  std::string path;      // written file, or only its would-be file name in "defer" delivery
  std::string sig_name;  // signature name, or "fs" for quick-scan files
  std::string ext;       // lower case, no dot
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Where its bytes lie, in order; a carved file has the one run (offset, size).
  std::vector<Extent> extents;
  // A carved photo's own date, "YYYY-MM-DD HH:MM" from its EXIF (DateTimeOriginal, else
  // DateTimeDigitized, else DateTime); absent for other files and for quick-scan records,
  // whose entries carry their date.
  std::optional<std::string> photo_date = std::nullopt;

  friend bool operator==(const Recovered&, const Recovered&) = default;
};

}  // namespace sorvel
