#pragma once
// The signature table of the deep scan: which byte patterns begin a file of each type,
// and how the length of such a file is found.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/bytes.hpp"

namespace sorvel {

// Reads a file's length from a size field in its head; absent when the head is not one.
using Sizer = std::optional<std::uint64_t> (*)(ByteView head, std::size_t pos);
// Whether the first 64 bytes of a file (zeros past the medium's end) can begin a file of
// the row's kind: a header whose next bytes are no such file's is chance, and no file.
using HeadCheck = bool (*)(ByteView head);

// How the end of a row's files is found. The walks work it out from the file's own
// structure; where that is damaged, a row falls back to its footer when it has one, its
// size field when it has one, else the cap or the next header.
enum class EndRule {
  isobmff_walk,    // the top-level boxes, walked from the file's start
  jpeg_walk,       // the marker segments up to the scan, then the footer
  footer,          // the first footer after the header
  sizer,           // the size field in the head
  cap_or_next,     // the cap, or the next header when that is nearer
  gif_walk,        // the blocks up to the trailer
  tiff_walk,       // the furthest byte of the IFDs and what they point at
  mp3_walk,        // the ID3v2 tag, the MPEG audio frames, an ID3v1 tag
  pdf_walk,        // the last "%%EOF" of the file and its incremental updates
  zip_walk,        // the end-of-central-directory record with its comment
  sevenzip_walk,   // the signature header's next-header offset and size
  sqlite_walk,     // page size times page count
  ole_walk,        // the highest sector the compound file's FAT uses
  gzip_walk,       // every member's deflate stream
  riff_walk,       // the RIFF size; the form type names the file
  quicktime_walk,  // the top-level boxes of a QuickTime file without a file type box
  rar_walk,        // the blocks up to the end-of-archive block
  raf_walk,        // the JPEG, CFA header and CFA blocks a RAF's header points at
};

struct Signature {
  std::string name;                   // becomes Recovered::sig_name
  std::string ext;                    // lower case, no dot
  Bytes header;                       // pattern searched for in the raw data
  std::optional<Bytes> footer;        // end marker searched forward from the header
  std::uint64_t header_offset = 0;    // bytes between the file's start and the header
  std::uint64_t max_size = 33554432;  // cap on the file's length
  std::uint64_t footer_trailer = 0;   // bytes after the footer that still belong to the file
  Sizer sizer = nullptr;              // size field reader, or none
  EndRule end = EndRule::cap_or_next;
  HeadCheck head_check = nullptr;  // or none: the header alone is enough
};

// The rows, in their fixed order: the earlier row wins a tie at one offset.
const std::vector<Signature>& SIGNATURES();

// A kind of file that its content names beyond the rows: found by a row whose end rule is
// `found_by` (a ZIP, a compound file, an ISO base media file, a TIFF, a RIFF file) and
// delivered under `ext` when what it holds says so (a ZIP with word/ entries is a docx).
struct ContentKind {
  std::string ext;
  std::string name;  // becomes Recovered::sig_name
  EndRule found_by;
};
const std::vector<ContentKind>& CONTENT_KINDS();

// The display name of a file delivered under `ext` by the row `row`: the row's own when
// the extension is the row's, else that of the kind or row the extension names.
std::string kind_name(const std::string& ext, std::size_t row);

// Top-level box types the ISO-BMFF walk accepts.
inline constexpr std::array<std::string_view, 13> ISOBMFF_BOXES = {
    "ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid", "meta", "mfra", "styp", "sidx", "moof"};

// The largest header length plus header offset: 16 for SIGNATURES(). The deep scan
// overlaps its blocks by this much.
std::size_t max_header_len();
std::size_t max_header_len(const std::vector<Signature>& table);

}  // namespace sorvel
