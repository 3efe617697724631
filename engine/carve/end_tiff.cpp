#include <algorithm>
#include <set>
#include <vector>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

// Bounds on one walk, far above what cameras write (a few IFDs of a few hundred entries),
// so a hostile file costs little.
constexpr std::size_t kMaxIfds = 256;
constexpr std::size_t kMaxEntries = 65536;     // over all IFDs
constexpr std::uint64_t kMaxPieces = 1 << 20;  // strip or tile offsets over all IFDs

constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324, kTileByteCounts = 325;
constexpr std::uint16_t kJpegOffset = 513, kJpegLength = 514;
constexpr std::uint16_t kSubIfds = 330, kExifIfd = 34665, kGpsIfd = 34853, kInteropIfd = 40965;

// Bytes per value of each field type (0: a type this walk does not know).
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
      return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
      return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default:
      return 0;
  }
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint64_t value_at;  // where the values lie: in the entry itself or out of line
};

class TiffWalk {
 public:
  TiffWalk(EndSource& src, bool big) : src_(src), big_(big) {}

  std::optional<std::uint64_t> run(std::uint64_t first_ifd) {
    std::vector<std::uint64_t> todo = {first_ifd};
    while (!todo.empty()) {
      const std::uint64_t ifd = todo.back();
      todo.pop_back();
      if (ifd == 0) continue;
      if (!seen_.insert(ifd).second) continue;  // a loop, or two pointers at one IFD
      if (seen_.size() > kMaxIfds || !walk_ifd(ifd, todo)) return std::nullopt;
    }
    return end_;
  }

 private:
  std::uint32_t u16(ByteView v, std::size_t at) const { return big_ ? v.u16be(at) : v.u16le(at); }
  std::uint32_t u32(ByteView v, std::size_t at) const { return big_ ? v.u32be(at) : v.u32le(at); }

  // Marks [at, at + n) as part of the file; false when it lies past the limit.
  bool extend(std::uint64_t at, std::uint64_t n) {
    if (at > src_.limit() || n > src_.limit() - at) return false;
    end_ = std::max(end_, at + n);
    return true;
  }

  // The values of an entry of SHORT or LONG integers (offsets, counts, IFD pointers).
  std::optional<std::vector<std::uint64_t>> integers(const Entry& e) {
    const std::uint64_t size = type_size(e.type);
    if (e.type != 3 && e.type != 4 && e.type != 13) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(e.count);
    for (std::uint64_t k = 0; k < e.count;) {
      const std::uint64_t n = std::min<std::uint64_t>(e.count - k, 4096);
      const auto v = src_.get(e.value_at + k * size, static_cast<std::size_t>(n * size));
      if (!v) return std::nullopt;
      for (std::uint64_t i = 0; i < n; ++i)
        out.push_back(size == 2 ? u16(*v, static_cast<std::size_t>(i * 2)) : u32(*v, static_cast<std::size_t>(i * 4)));
      k += n;
    }
    return out;
  }

  // Offsets plus lengths of one kind of data piece: both lists must be there and agree.
  bool pieces(const std::optional<Entry>& offsets, const std::optional<Entry>& lengths) {
    if (!offsets && !lengths) return true;
    if (!offsets || !lengths || offsets->count != lengths->count) return false;
    pieces_ += offsets->count;
    if (pieces_ > kMaxPieces) return false;
    const auto at = integers(*offsets);
    const auto len = integers(*lengths);
    if (!at || !len) return false;
    for (std::size_t i = 0; i < at->size(); ++i)
      if (!extend((*at)[i], (*len)[i])) return false;
    return true;
  }

  bool walk_ifd(std::uint64_t ifd, std::vector<std::uint64_t>& todo) {
    const auto count_v = src_.get(ifd, 2);
    if (!count_v) return false;
    const std::uint32_t count = u16(*count_v, 0);
    if (count == 0) return false;
    entries_ += count;
    if (entries_ > kMaxEntries) return false;
    const std::uint64_t table_len = 2 + 12ull * count + 4;
    if (!extend(ifd, table_len)) return false;
    const auto table = src_.get(ifd, static_cast<std::size_t>(table_len));
    if (!table) return false;

    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 2 + 12 * static_cast<std::size_t>(i);
      Entry e{static_cast<std::uint16_t>(u16(*table, at)), static_cast<std::uint16_t>(u16(*table, at + 2)),
              u32(*table, at + 4), ifd + at + 8};
      const std::uint64_t size = type_size(e.type);
      if (size == 0) continue;  // readers skip types they do not know
      const std::uint64_t total = size * e.count;
      if (total > 4) {
        e.value_at = u32(*table, at + 8);
        if (!extend(e.value_at, total)) return false;
      }
      entries.push_back(e);
    }
    const std::uint64_t next = u32(*table, static_cast<std::size_t>(table_len - 4));

    auto find = [&](std::uint16_t tag) -> std::optional<Entry> {
      for (const Entry& e : entries)
        if (e.tag == tag) return e;
      return std::nullopt;
    };
    if (!pieces(find(kStripOffsets), find(kStripByteCounts))) return false;
    if (!pieces(find(kTileOffsets), find(kTileByteCounts))) return false;
    if (!pieces(find(kJpegOffset), find(kJpegLength))) return false;
    for (const std::uint16_t tag : {kSubIfds, kExifIfd, kGpsIfd, kInteropIfd}) {
      const auto e = find(tag);
      if (!e) continue;
      if (e->count > kMaxIfds) return false;
      const auto ifds = integers(*e);
      if (!ifds) return false;
      todo.insert(todo.end(), ifds->begin(), ifds->end());
    }
    todo.push_back(next);
    return true;
  }

  EndSource& src_;
  bool big_;
  std::set<std::uint64_t> seen_;
  std::uint64_t end_ = 8;
  std::uint64_t entries_ = 0;
  std::uint64_t pieces_ = 0;
};

}  // namespace

bool _tiff_sound(EndSource& src) {
  const auto head = src.get(0, 8);
  if (!head) return false;
  const bool big = head->u8(0) == 'M';
  const std::uint64_t first = big ? head->u32be(4) : head->u32le(4);
  if (first < 8) return false;
  const auto count_v = src.get(first, 2);
  if (!count_v) return false;
  const std::uint32_t count = big ? count_v->u16be(0) : count_v->u16le(0);
  if (count == 0 || count > 4096) return false;
  const auto table = src.get(first + 2, 12 * count);
  if (!table) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint16_t type = big ? table->u16be(12 * k + 2) : table->u16le(12 * k + 2);
    if (type_size(type) == 0) return false;
  }
  return true;
}

std::optional<std::uint64_t> _tiff_end(EndSource& src) {
  const auto head = src.get(0, 8);
  if (!head) return std::nullopt;
  // TIFF's own headers, and those of the raw files built on it: Olympus (IIRO, IIRS,
  // MMOR) and Panasonic (IIU\0).
  bool big = false;
  if (head->matches(0, std::string_view("II*\0", 4)) || head->matches(0, "IIRO") || head->matches(0, "IIRS") ||
      head->matches(0, std::string_view("IIU\0", 4))) {
    big = false;
  } else if (head->matches(0, std::string_view("MM\0*", 4)) || head->matches(0, "MMOR")) {
    big = true;
  } else {
    return std::nullopt;
  }
  const std::uint64_t first = big ? head->u32be(4) : head->u32le(4);
  if (first < 8) return std::nullopt;
  return TiffWalk(src, big).run(first);
}

}  // namespace sorvel
