#pragma once
// Where a file's bytes are and what the filesystem does to them, in one description that
// a recovery copies from whatever filesystem listed the file: runs on the medium, some of
// them holes that read as zeros; or bytes kept inside a filesystem record; compressed
// units; an initialised size past which the file reads as zeros.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvel {

// One run of a file's bytes on the medium.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// One run of the file's stream: `length` bytes at `offset` on the medium, or, for a hole,
// `length` zeros that take no place on it.
struct DataRun {
  std::uint64_t offset = 0;  // absolute on the opened medium; 0 for a hole
  std::uint64_t length = 0;
  bool sparse = false;
  friend bool operator==(const DataRun&, const DataRun&) = default;
};

// Bytes kept inside a record guarded by an update sequence (an NTFS file record): the
// record is read whole from where it lies, its update sequence checked and put back, and
// the file is the `FileData::size` bytes from `value_offset` on. Held as a place, not as
// bytes, so that a listing of a million small files does not hold their contents.
struct RecordValue {
  std::vector<Extent> record;  // where the record's bytes lie, in order (one run nearly always)
  std::uint32_t value_offset = 0;
  friend bool operator==(const RecordValue&, const RecordValue&) = default;
};

struct FileData {
  std::uint64_t size = 0;  // bytes of the file
  // Bytes from here on read as zeros, whatever the medium holds there (a file extended
  // past what was written); equal to size for most files.
  std::uint64_t initialized = 0;
  // The stream in order from its first byte. They may cover less than `size` where the
  // filesystem's description was cut as damaged; a copy then ends where they end.
  std::vector<DataRun> runs;
  // Set for a file kept inside its record; `runs` is then empty.
  std::optional<RecordValue> resident;
  // Bytes of one compression unit (LZNT1), 0 when the stream is stored as it is. Each unit
  // of the stream is stored whole (all its runs hold bytes), left out (all holes: zeros),
  // or compressed (bytes, then holes to the unit's end).
  std::uint64_t compression_unit = 0;
  // Encrypted by the filesystem (EFS): the runs hold ciphertext, copied as stored.
  bool encrypted = false;
  friend bool operator==(const FileData&, const FileData&) = default;
};

// A file's FileData where it has one: shared and never changed, so that the scan's
// record, the window's tile and a recovery's item hold the one description (a file of a
// thousand fragments is not copied at each hand-over); compared by what it holds.
class SharedFileData {
 public:
  SharedFileData() = default;
  explicit SharedFileData(FileData d) : p_(std::make_shared<const FileData>(std::move(d))) {}
  explicit operator bool() const { return p_ != nullptr; }
  const FileData& operator*() const { return *p_; }
  const FileData* operator->() const { return p_.get(); }
  friend bool operator==(const SharedFileData& a, const SharedFileData& b) {
    return a.p_ == b.p_ || (a.p_ && b.p_ && *a.p_ == *b.p_);
  }

 private:
  std::shared_ptr<const FileData> p_;
};

}  // namespace sorvel
