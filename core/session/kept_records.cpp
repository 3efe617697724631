/*
 * Packs each found record into a run of bytes inside large chunks and rebuilds it on request. The
 * entry in where_ at a record's number holds its chunk and offset, or a mark that it is gone.
 * Folders and file data are kept in side tables, and the packed bytes hold only their index.
 * Writing and reading must follow the same field order, as nothing in the bytes names a field.
 */
#include "core/session/kept_records.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace sorvel::core {
namespace {

// Bytes in the order they are read back; lengths and numbers as LEB128 varints, so that a
// 12-byte name, a small size and one run take a few bytes each.
class Writer {
 public:
  // Clearing keeps the buffer's capacity, so packing one record after another seldom allocates.
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
  void byte(std::uint8_t b) { out_.push_back(b); }
  // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300 becomes
  // 0xAC, 0x02, and anything below 128 takes one byte.
  void number(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void text(std::string_view s) {
    number(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void maybe_text(const std::optional<std::string>& s) {
    byte(s ? 1 : 0);
    if (s) text(*s);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads what Writer wrote, from bytes this process packed itself.
class Reader {
 public:
  explicit Reader(const std::uint8_t* at) : at_(at) {}
  std::uint8_t byte() { return *at_++; }
  // No bounds are checked here: the loop ends only at a byte with its top bit clear, so the reader
  // must stand exactly where a number was written.
  std::uint64_t number() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *at_++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  std::string text() {
    const auto n = static_cast<std::size_t>(number());
    std::string s(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return s;
  }
  std::optional<std::string> maybe_text() {
    if (byte() == 0) return std::nullopt;
    return text();
  }

 private:
  const std::uint8_t* at_;
};

// The kHas bits tell the reader whether that optional field was written at all. The two dates have
// no bit here; each carries its own leading byte.
enum Flags : std::uint8_t {
  kLost = 1,
  kEncrypted = 2,
  kHasState = 4,
  kHasVolume = 8,
  kHasData = 16,
};

}  // namespace

std::uint32_t KeptRecords::folder_index(const FolderPath& folder) {
  const std::string& path = folder.str();
  if (const auto it = folder_of_.find(std::string_view(path)); it != folder_of_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(folders_.size());
  folders_.push_back(folder);
  // The key must view the stored folder's string, not the caller's. That string lives on the heap
  // behind a shared pointer, so the view stays good when folders_ grows and moves its elements.
  folder_of_.emplace(std::string_view(folders_.back().str()), index);
  return index;
}

// Any change to the order or form of the fields here needs the same change in at().
std::uint64_t KeptRecords::pack(const FoundRecord& f) {
  std::vector<std::uint8_t>& scratch = scratch_;
  Writer w(scratch);
  const Recovered& r = f.rec;
  std::uint8_t flags = 0;
  if (f.lost) flags |= kLost;
  if (f.encrypted) flags |= kEncrypted;
  if (f.state) flags |= kHasState;
  if (f.volume) flags |= kHasVolume;
  if (r.data) flags |= kHasData;
  w.byte(flags);
  // Written for every record straight after the flags, because status_at() reads the second byte
  // without decoding anything.
  w.byte(static_cast<std::uint8_t>(f.status));
  if (f.state) w.byte(static_cast<std::uint8_t>(*f.state));
  if (f.volume) w.number(*f.volume);
  w.text(r.path);
  w.text(r.sig_name);
  w.text(r.ext);
  w.number(r.offset);
  w.number(r.size);
  w.number(r.extents.size());
  for (const Extent& e : r.extents) {
    w.number(e.offset);
    w.number(e.length);
  }
  if (r.data) {
    // The size before the push is the index the new element gets.
    w.number(data_.size());
    data_.push_back(r.data);
  }
  w.maybe_text(r.photo_date);
  w.maybe_text(f.date);
  w.number(folder_index(f.folder));

  // A record is never split between chunks; when it doesn't fit, the rest of the last chunk stays
  // unused.
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < scratch.size()) {
    Chunk c;
    // A record larger than kChunk gets a chunk of exactly its own size.
    c.capacity = std::max(kChunk, scratch.size());
    c.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(c.capacity);
    chunks_.push_back(std::move(c));
  }
  Chunk& c = chunks_.back();
  // The chunk number goes in the high 32 bits and the offset in the low 32: offset 100 in the
  // third chunk gives 0x200000064.
  const std::uint64_t where = (static_cast<std::uint64_t>(chunks_.size() - 1) << 32) | c.used;
  std::memcpy(c.bytes.get() + c.used, scratch.data(), scratch.size());
  c.used += scratch.size();
  return where;
}

void KeptRecords::add(const FoundRecord& f) { where_.push_back(pack(f)); }

void KeptRecords::replace(std::size_t index, const FoundRecord& f) {
  // The old bytes stay where they are, unused: the deep scan changes few records.
  if (index < where_.size()) where_[index] = pack(f);
}

void KeptRecords::withdraw(std::size_t index) {
  // The slot stays, so the numbers of later records don't shift.
  if (index < where_.size()) where_[index] = kGone;
}

std::optional<TileStatus> KeptRecords::status_at(std::size_t index) const {
  if (index >= where_.size() || where_[index] == kGone) return std::nullopt;
  const std::uint64_t w = where_[index];
  return static_cast<TileStatus>(chunks_[w >> 32].bytes[(w & 0xFFFFFFFFu) + 1]);
}

// Gives a fresh record built from the bytes, so changing it leaves the kept one alone; replace()
// stores a change.
std::optional<FoundRecord> KeptRecords::at(std::size_t index) const {
  if (index >= where_.size() || where_[index] == kGone) return std::nullopt;
  const std::uint64_t w = where_[index];
  Reader in(chunks_[w >> 32].bytes.get() + (w & 0xFFFFFFFFu));
  FoundRecord f;
  const std::uint8_t flags = in.byte();
  f.status = static_cast<TileStatus>(in.byte());
  f.lost = (flags & kLost) != 0;
  f.encrypted = (flags & kEncrypted) != 0;
  if (flags & kHasState) f.state = static_cast<RecoveryState>(in.byte());
  if (flags & kHasVolume) f.volume = static_cast<std::uint32_t>(in.number());
  Recovered& r = f.rec;
  r.path = in.text();
  r.sig_name = in.text();
  r.ext = in.text();
  r.offset = in.number();
  r.size = in.number();
  r.extents.resize(static_cast<std::size_t>(in.number()));
  for (Extent& e : r.extents) {
    e.offset = in.number();
    e.length = in.number();
  }
  // Shares the kept data rather than copying it.
  if (flags & kHasData) r.data = data_[static_cast<std::size_t>(in.number())];
  r.photo_date = in.maybe_text();
  f.date = in.maybe_text();
  f.folder = folders_[static_cast<std::size_t>(in.number())];
  return f;
}

}  // namespace sorvel::core
