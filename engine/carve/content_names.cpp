/*
 * Works out a file's extension from structures inside it, read piecemeal through its EndSource at
 * offsets counted from the file's first byte. A ZIP is judged by its "mimetype" entry or the names
 * in its central directory, a compound file by following its FAT to the directory and walking the
 * root's children, an ISO base media file by its brands, and a TIFF by its first IFD. The four are
 * independent of each other. Counts and sizes taken from the file are bounded before they drive a
 * loop or a read, since damaged content can hold any number.
 */
#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "engine/carve/content_names_internal.hpp"

namespace sorvel {
namespace {

// Cuts at the first NUL, so padded or terminated fields compare as plain text; without a NUL the
// whole view is kept.
std::string text_of(ByteView v) {
  std::string s(reinterpret_cast<const char*>(v.data()), v.size());
  return s.substr(0, s.find('\0'));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// --- ZIP -------------------------------------------------------------------------

constexpr std::uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEocdSig = 0x06054B50;
constexpr std::uint32_t kLocatorSig = 0x07064B50, kZip64Sig = 0x06064B50;
// Bounds the walk when a damaged end record claims a huge number of entries.
constexpr std::size_t kMostEntries = 100000;

// What an OpenDocument or EPUB names itself: the stored "mimetype" entry whose local
// header is at `at`.
std::optional<std::string> mimetype_kind(EndSource& src, std::uint64_t at) {
  const auto h = src.get(at, 30);
  // Method 0 is "stored": the data is compared as plain text below, which compressed bytes would
  // never match.
  if (!h || h->u32le(0) != kLocalSig || h->u16le(8) != 0) return std::nullopt;
  const std::uint16_t name = h->u16le(26), extra = h->u16le(28);
  const std::uint32_t size = h->u32le(18);
  // 8 is the length of "mimetype". A size of 0 leaves nothing to compare, and 128 is ample for the
  // types known here.
  if (name != 8 || size == 0 || size > 128) return std::nullopt;
  const auto n = src.get(at + 30, 8);
  if (!n || !n->matches(0, "mimetype")) return std::nullopt;
  // The data follows the name and the extra field: with the header at 0 and no extra field it
  // starts at 30 + 8 = 38.
  const auto v = src.get(at + 30 + name + extra, size);
  if (!v) return std::nullopt;
  const std::string type(reinterpret_cast<const char*>(v->data()), v->size());
  if (type == "application/vnd.oasis.opendocument.text") return "odt";
  if (type == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
  if (type == "application/vnd.oasis.opendocument.presentation") return "odp";
  if (type == "application/epub+zip") return "epub";
  return std::nullopt;
}

// The end record that ends the archive at `end`: its comment runs to the end.
std::optional<std::uint64_t> eocd_before(EndSource& src, std::uint64_t end) {
  if (end < 22) return std::nullopt;
  // The record is 22 bytes and its comment length a 16-bit field, so it cannot begin further back
  // than this.
  const std::uint64_t from = end - std::min<std::uint64_t>(end, 22 + 65535);
  const auto tail = src.get(from, static_cast<std::size_t>(end - from));
  if (!tail) return std::nullopt;
  // Goes backwards from the last place a record fits. The decrement comes before the body, so the
  // first place tried is end - 22, and the loop stops at `from` without wrapping even when that is
  // 0.
  for (std::uint64_t at = end - 22 + 1; at-- > from;) {
    const std::size_t i = static_cast<std::size_t>(at - from);
    // The signature can also turn up inside data or a comment, so the comment must end exactly at
    // `end`: for an end of 1000 and a 10-byte comment, only a record at 968 fits.
    if (tail->u32le(i) == kEocdSig && at + 22 + tail->u16le(i + 20) == end) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> _zip_kind(EndSource& src, std::uint64_t end) {
  // Tried first because it takes a few small reads and no central directory.
  if (const auto first = mimetype_kind(src, 0)) return first;
  const auto eocd = eocd_before(src, end);
  if (!eocd) return std::nullopt;
  const auto rec = src.get(*eocd, 22);
  if (!rec) return std::nullopt;
  std::uint64_t entries = rec->u16le(10), cd_offset = rec->u32le(16);
  // A field filled with ones says that the real value is in the ZIP64 end record. Its locator is
  // the 20 bytes just before the ordinary end record and holds that record's offset.
  if ((entries == 0xFFFF || cd_offset == 0xFFFFFFFF) && *eocd >= 20) {
    const auto loc = src.get(*eocd - 20, 20);
    if (!loc || loc->u32le(0) != kLocatorSig) return std::nullopt;
    const auto z = src.get(loc->u64le(8), 56);
    if (!z || z->u32le(0) != kZip64Sig) return std::nullopt;
    entries = z->u64le(32);
    cd_offset = z->u64le(48);
  }
  bool content_types = false, word = false, xl = false, ppt = false;
  std::uint64_t pos = cd_offset;
  // A walk that breaks off early, at a failed read or a wrong signature, still leaves the flags
  // set so far to be judged.
  for (std::uint64_t k = 0; k < std::min<std::uint64_t>(entries, kMostEntries); ++k) {
    const auto e = src.get(pos, 46);
    if (!e || e->u32le(0) != kCentralSig) break;
    const std::uint16_t name_len = e->u16le(28), extra = e->u16le(30), comment = e->u16le(32);
    const auto n = src.get(pos + 46, name_len);
    if (!n) break;
    const std::string name(reinterpret_cast<const char*>(n->data()), n->size());
    if (name == "mimetype") {
      if (const auto kind = mimetype_kind(src, e->u32le(42))) return kind;
    }
    content_types = content_types || name == "[Content_Types].xml";
    word = word || starts_with(name, "word/");
    xl = xl || starts_with(name, "xl/");
    ppt = ppt || starts_with(name, "ppt/");
    // The three variable fields follow the 46 fixed bytes: "[Content_Types].xml" with no extra
    // field or comment makes a step of 46 + 19 = 65.
    pos += 46 + name_len + extra + comment;
  }
  // Any ZIP may hold a folder called "word", so the folder names count only beside the content
  // types entry.
  if (!content_types) return std::nullopt;
  if (word) return "docx";
  if (xl) return "xlsx";
  if (ppt) return "pptx";
  return std::nullopt;
}

// --- compound files ------------------------------------------------------------------

namespace {

constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// At 512 bytes a sector this allows 1 MiB of directory, or 8192 entries.
constexpr std::size_t kMostDirSectors = 2048;
constexpr std::size_t kMostVisits = 4096;
// The class id of an installer database's root storage, {000C1084-0000-0000-C000-000000000046},
// as stored (its first three fields little-endian).
constexpr std::array<std::uint8_t, 16> kMsiClsid = {0x84, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The FAT of a compound file, read a sector at a time as chains are followed.
class Fat {
 public:
  // The shift must already be checked by the caller, as an oversized one would be undefined here.
  // The header itself lists up to 109 FAT sectors; further ones come from the DIFAT chain.
  Fat(EndSource& src, ByteView header) : src_(src), ss_(std::uint64_t{1} << header.u16le(30)) {
    const std::uint32_t count = header.u32le(44);
    for (std::size_t i = 0; i < 109 && fat_.size() < count; ++i) fat_.push_back(header.u32le(76 + 4 * i));
    std::uint32_t difat = header.u32le(68);
    std::set<std::uint32_t> seen;
    // Values from 0xFFFFFFFA up are no sector to follow. `seen` stops a chain that loops, and its
    // size limits the length of one that does not.
    while (fat_.size() < count && difat < 0xFFFFFFFA && seen.insert(difat).second && seen.size() < 1024) {
      const auto s = src_.get((std::uint64_t{difat} + 1) * ss_, static_cast<std::size_t>(ss_));
      if (!s) break;
      // The last word of a DIFAT sector is the link to the next: a 512-byte sector holds 127 FAT
      // sector numbers, then the link at byte 508.
      const std::size_t per = static_cast<std::size_t>(ss_ / 4 - 1);
      for (std::size_t i = 0; i < per && fat_.size() < count; ++i) fat_.push_back(s->u32le(4 * i));
      difat = s->u32le(4 * per);
    }
  }
  [[nodiscard]] std::uint64_t sector_size() const { return ss_; }
  // The sector after `s` in its chain; absent when the FAT cannot say.
  std::optional<std::uint32_t> next(std::uint32_t s) {
    const std::uint64_t per = ss_ / 4;
    const std::uint64_t k = s / per;
    if (k >= fat_.size()) return std::nullopt;
    // Sector 0 begins one sector into the file, after the header, hence the + 1. With 512-byte
    // sectors, the link of sector 200 is in the second FAT sector (200 / 128 = 1), at byte 72 * 4
    // = 288.
    const auto v = src_.get((std::uint64_t{fat_[k]} + 1) * ss_ + (s % per) * 4, 4);
    if (!v) return std::nullopt;
    return v->u32le(0);
  }

 private:
  EndSource& src_;
  std::uint64_t ss_;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

std::optional<std::string> _ole_kind(EndSource& src) {
  const auto h = src.get(0, 512);
  if (!h || h->u16le(28) != 0xFFFE) return std::nullopt;
  const std::uint16_t shift = h->u16le(30);
  // Only 512 and 4096-byte sectors are taken, which also keeps the shift in Fat within range.
  if (shift != 9 && shift != 12) return std::nullopt;
  const Bytes header(h->data(), h->data() + 512);  // kept: the view goes with the next read
  Fat fat(src, ByteView(header));
  const std::uint64_t ss = fat.sector_size();
  // The directory's sectors, in chain order.
  std::vector<std::uint32_t> dir;
  std::set<std::uint32_t> seen;
  for (std::uint32_t s = ByteView(header).u32le(48); s < 0xFFFFFFFA && dir.size() < kMostDirSectors;) {
    // A sector met twice means the chain loops. Here, as where the FAT gives no next sector, the
    // directory read so far is used.
    if (!seen.insert(s).second) break;
    dir.push_back(s);
    const auto next = fat.next(s);
    if (!next) break;
    s = *next;
  }
  const std::uint64_t per = ss / 128;
  // Finds an entry by its number through the chain: with four entries to a 512-byte sector, entry
  // 5 is the second one in dir[1]. It returns a copy, so that an entry outlives later reads.
  auto entry = [&](std::uint32_t id) -> std::optional<Bytes> {
    if (id / per >= dir.size()) return std::nullopt;
    const auto e = src.get((std::uint64_t{dir[id / per]} + 1) * ss + (id % per) * 128, 128);
    if (!e) return std::nullopt;
    return Bytes(e->data(), e->data() + 128);
  };
  const auto root = entry(0);
  if (!root || (*root)[66] != 5) return std::nullopt;
  // The class id settles an installer before any stream name is looked at.
  if (std::equal(kMsiClsid.begin(), kMsiClsid.end(), root->begin() + 80)) return "msi";
  // The root storage's children: a tree of siblings from its child entry.
  bool word = false, book = false, slides = false, message = false;
  std::vector<std::uint32_t> todo = {ByteView(*root).u32le(76)};
  std::set<std::uint32_t> visited;
  // An explicit stack in place of recursion, with `visited` against links that form a cycle. Only
  // the two sibling links are pushed, never an entry's own child, so streams of embedded documents
  // inside sub-storages do not count.
  while (!todo.empty() && visited.size() < kMostVisits) {
    const std::uint32_t id = todo.back();
    todo.pop_back();
    if (id == kNoStream || !visited.insert(id).second) continue;
    const auto e = entry(id);
    if (!e) continue;
    const ByteView v(*e);
    std::string name;
    // The stored length is in bytes and includes the terminator: "Book" has 10, giving 5 units, of
    // which the loop takes 4. The cap of 64 keeps it inside the name field.
    const std::size_t len = std::min<std::size_t>(v.u16le(64), 64) / 2;
    for (std::size_t k = 0; k + 1 < len; ++k) {
      const std::uint16_t c = v.u16le(2 * k);
      // No name looked for holds a "?", so a name with other characters cannot match by accident.
      name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    word = word || name == "WordDocument";
    book = book || name == "Workbook" || name == "Book";
    slides = slides || name == "PowerPoint Document";
    message = message || starts_with(name, "__substg1.0_");
    todo.push_back(v.u32le(68));
    todo.push_back(v.u32le(72));
  }
  // The order decides when several names are present: message streams win over a document's.
  if (message) return "msg";
  if (word) return "doc";
  if (slides) return "ppt";
  if (book) return "xls";
  return std::nullopt;
}

// --- ISO base media files --------------------------------------------------------------

std::optional<std::string> _isobmff_kind(EndSource& src) {
  const auto head = src.get(0, 8);
  if (!head || !head->matches(4, "ftyp")) return std::nullopt;
  const std::uint32_t size = head->u32be(0);
  // 16 bytes are the box head, the major brand and the minor version. The sizes 0 and 1, which
  // have special meanings, are refused here too.
  if (size < 16 || size > 4096) return std::nullopt;
  const auto box = src.get(0, size);
  if (!box) return std::nullopt;
  const std::string major = text_of(box->sub(8, 4));
  std::vector<std::string> compatible;
  // Bytes 12 to 15 are the minor version and are skipped: a box of 24 bytes has compatible brands
  // at 16 and 20.
  for (std::size_t at = 16; at + 4 <= size; at += 4) compatible.push_back(text_of(box->sub(at, 4)));
  auto has = [&](std::initializer_list<std::string_view> brands) {
    for (std::string_view b : brands)
      if (major == b || std::find(compatible.begin(), compatible.end(), b) != compatible.end()) return true;
    return false;
  };
  // The major brand is asked first, as a file may list brands of other kinds merely as compatible.
  if (major == "crx ") return "cr3";
  if (major == "qt  ") return "mov";
  if (starts_with(major, "M4A") || starts_with(major, "M4B") || starts_with(major, "M4P")) return "m4a";
  if (starts_with(major, "M4V")) return "m4v";
  if (starts_with(major, "3g2")) return "3g2";
  if (starts_with(major, "3gp") || starts_with(major, "3gg")) return "3gp";
  // Pictures: HEVC-coded HEIF is HEIC; AV1-coded is AVIF; the plain image brands are HEIF.
  if (has({"heic", "heix", "heim", "heis", "hevc", "hevx"})) return "heic";
  if (has({"avif", "avis"})) return "avif";
  if (has({"mif1", "msf1"})) return "heif";
  if (has({"crx "})) return "cr3";
  // A well-formed box with no brand known here still gets a name, so absent means only that the
  // box could not be read.
  return "mp4";
}

// --- TIFF --------------------------------------------------------------------------

std::optional<std::string> _tiff_kind(EndSource& src) {
  const auto head = src.get(0, 8);
  if (!head) return std::nullopt;
  // "MM" marks big-endian numbers and "II" little-endian; the two lambdas apply that choice to
  // each later field.
  const bool big = head->u8(0) == 'M';
  auto u16 = [&](ByteView v, std::size_t at) { return big ? v.u16be(at) : v.u16le(at); };
  auto u32 = [&](ByteView v, std::size_t at) { return big ? v.u32be(at) : v.u32le(at); };
  const std::uint64_t ifd = u32(*head, 4);
  const auto count_v = src.get(ifd, 2);
  if (!count_v) return std::nullopt;
  const std::uint32_t count = u16(*count_v, 0);
  if (count == 0 || count > 4096) return std::nullopt;
  const auto table_v = src.get(ifd + 2, 12 * count);
  if (!table_v) return std::nullopt;
  // Copied because fetching the Make text below is another read, while the loop still needs the
  // table.
  const Bytes table(table_v->data(), table_v->data() + table_v->size());
  const ByteView t(table);
  std::string make;
  bool dng = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t at = 12 * k;
    const std::uint16_t tag = u16(t, at), type = u16(t, at + 2);
    const std::uint32_t n = u32(t, at + 4);
    if (tag == 0xC612) dng = true;  // DNGVersion
    if (tag == 0x010F && type == 2 && n > 0 && n <= 64) {
      // A value of up to 4 bytes sits in the entry itself; a longer one is replaced by its offset
      // in the file.
      if (n <= 4) {
        make = text_of(t.sub(at + 8, n));
      } else if (const auto v = src.get(u32(t, at + 8), n)) {
        make = text_of(*v);
      }
    }
  }
  // Judged after the whole table, so the order of the tags does not matter. DNGVersion goes before
  // the Make: a DNG from a PENTAX camera is dng, not pef.
  if (dng) return starts_with(make, "GoPro") ? "gpr" : "dng";
  if (starts_with(make, "NIKON")) return "nef";
  if (starts_with(make, "SONY")) return "arw";
  if (starts_with(make, "PENTAX") || starts_with(make, "RICOH")) return "pef";
  return std::nullopt;
}

}  // namespace sorvel
