#pragma once
// Exact ends worked out from a file's own structure. Each walk reads one file through an
// EndSource, which never serves a byte at or past its limit (the row's cap, lowered to
// the medium's end), and gives the file's length; absent when the structure is damaged,
// is not of its kind, or runs past the limit, so the caller can fall back to a cruder rule.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/io/bytes.hpp"
#include "engine/io/reader.hpp"

namespace sorvel {

// Bounded reads of one file; position 0 is the file's first byte.
class EndSource {
 public:
  virtual ~EndSource() = default;
  EndSource(const EndSource&) = delete;
  EndSource& operator=(const EndSource&) = delete;

  // Bytes of the file that may be read.
  [[nodiscard]] std::uint64_t limit() const { return limit_; }
  // The n bytes at pos, or absent when any of them lies at or past limit(), or when the
  // carve's budget of work is spent. The view stays valid until the next call.
  [[nodiscard]] std::optional<ByteView> get(std::uint64_t pos, std::size_t n) {
    if (pos > limit_ || n > limit_ - pos) return std::nullopt;
    return view(pos, n);
  }
  // Work done on the bytes besides reading them (bytes inflated); false when the budget
  // is spent, and the walk gives up.
  virtual bool spend(std::uint64_t units) = 0;

 protected:
  explicit EndSource(std::uint64_t limit) : limit_(limit) {}
  // The bytes at pos; the range lies below limit().
  virtual std::optional<ByteView> view(std::uint64_t pos, std::size_t n) = 0;

 private:
  std::uint64_t limit_;
};

class EndReads;

// The file at `offset` of a medium, at most `cap` bytes long and never past the medium's
// end when the medium knows its size, read through the carve's shared reads.
class DeviceSource final : public EndSource {
 public:
  DeviceSource(EndReads& reads, std::uint64_t offset, std::uint64_t cap);
  // With reads of its own and no budget.
  DeviceSource(RawDevice& dev, std::uint64_t offset, std::uint64_t cap);
  ~DeviceSource() override;
  bool spend(std::uint64_t units) override;

 private:
  std::optional<ByteView> view(std::uint64_t pos, std::size_t n) override;
  std::unique_ptr<EndReads> own_;
  EndReads& reads_;
  std::uint64_t offset_;
};

// A file whose bytes are in memory from its first byte on (or as far as they go).
class MemorySource final : public EndSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : EndSource(bytes.size()), bytes_(bytes) {}
  bool spend(std::uint64_t) override { return true; }

 private:
  std::optional<ByteView> view(std::uint64_t pos, std::size_t n) override {
    return ByteView(bytes_.subspan(static_cast<std::size_t>(pos), n));
  }
  std::span<const std::uint8_t> bytes_;
};

// The first occurrence of `needle` at or after `from` that ends within the limit, read
// in chunks that start small and grow, so that a near one costs little.
std::optional<std::uint64_t> _find_in(EndSource& src, std::uint64_t from, std::span<const std::uint8_t> needle);

// GIF: the blocks after the screen descriptor (colour tables, extensions, images as
// sub-block chains), up to and with the trailer 3B.
std::optional<std::uint64_t> _gif_end(EndSource& src);

// The first structures of a file, walked: true when they are those of its kind, so that
// a file whose later walk fails is a damaged one and not chance bytes behind a header.
// GIF: the first block after the screen descriptor and its colour table.
bool _gif_sound(EndSource& src);
// What a GIF's head (its first bytes, at least 13) tells of _gif_sound: false when the
// first block lies within them and is none _gif_sound takes, true when it is or lies past them.
bool _gif_head_may_be_sound(ByteView head);
// TIFF: the first IFD, every entry of a known type.
bool _tiff_sound(EndSource& src);
// gzip: the member's first deflate blocks inflate.
bool _gzip_sound(EndSource& src);

// TIFF and the raw camera files that share its header: the furthest byte of the IFDs
// (chains, SubIFDs, EXIF, GPS and interoperability IFDs), their out-of-line values, and
// the strips, tiles and JPEG blocks they point at.
std::optional<std::uint64_t> _tiff_end(EndSource& src);

// MP3 behind an ID3v2 tag: the tag, the MPEG audio frames while each header leads to
// the next, then an ID3v1 "TAG" block if one follows.
std::optional<std::uint64_t> _mp3_end(EndSource& src);
// The length of the ID3v2 tag at the start (header, body, v2.4 footer); absent when its
// header is not one: a version other than 2 to 4, a size that is not syncsafe.
std::optional<std::uint64_t> _id3_tag_length(EndSource& src);

// PDF: just after the first "%%EOF" (and its line end) at or after `from`, or after a
// later one when the bytes behind each go on with the body (an incremental update, the
// rest of a linearised file), so that such files stay whole.
std::optional<std::uint64_t> _pdf_end(EndSource& src, std::uint64_t from = 5);

// ZIP: the end-of-central-directory record that closes the archive, with its comment;
// ZIP64 end records are honoured. _zip_end searches for the record from `from` on,
// _zip_end_at checks one found at `eocd`.
std::optional<std::uint64_t> _zip_end(EndSource& src, std::uint64_t from = 4);
std::optional<std::uint64_t> _zip_end_at(EndSource& src, std::uint64_t eocd);

// RAF: the furthest end of the JPEG, CFA header and CFA blocks its header points at.
std::optional<std::uint64_t> _raf_end(EndSource& src);

// RAR 4 and 5: the blocks, each header's checksum verified and its data skipped, up to
// and with the end-of-archive block.
std::optional<std::uint64_t> _rar_end(EndSource& src);

// 7z: the signature header's next-header offset and size, both checksums verified.
std::optional<std::uint64_t> _7z_end(EndSource& src);

// SQLite: page size times page count, when the header's count is valid (its
// version-valid-for number equals the change counter).
std::optional<std::uint64_t> _sqlite_end(EndSource& src);

// Compound file (OLE): the sector after the highest one the FAT marks as used.
std::optional<std::uint64_t> _ole_end(EndSource& src);

// gzip: every member's deflate stream inflated to its end and its trailer checked;
// members that follow one another are one file.
std::optional<std::uint64_t> _gzip_end(EndSource& src);

// RIFF: the size field, and the form type that names the file ("AVI " avi, "WAVE" wav,
// others by their form); an OpenDML AVI's "AVIX" extensions are joined to it.
struct RiffEnd {
  std::uint64_t size;
  std::string ext;
  friend bool operator==(const RiffEnd&, const RiffEnd&) = default;
};
std::optional<RiffEnd> _riff_end(EndSource& src);

}  // namespace sorvel
