#pragma once
// Thumbnails and photo dates from the first bytes of an image file, read raw from the
// medium. Nothing here fails: whatever cannot be decoded gives no picture, whatever
// cannot be read gives no date. Safe to call from several threads at once once
// load_decoders() has run.

#include <QImage>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::app {

// Edge of the square box a thumbnail fits into, in pixels.
inline constexpr int THUMB = 150;
// The extensions for which a thumbnail is attempted, compared exactly: pictures, and the
// raw files of cameras, whose thumbnails come from the previews they embed.
inline constexpr std::array<std::string_view, 19> IMAGE_EXTS = {"bmp",  "cr2",  "gif", "jpg", "nef", "png", "tif",
                                                                "heic", "heif", "arw", "dng", "gpr", "pef", "orf",
                                                                "rw2",  "raf",  "cr3", "srw", "rwl"};
// The raw files among them.
inline constexpr std::array<std::string_view, 12> RAW_EXTS = {"cr2", "nef", "arw", "dng", "gpr", "pef",
                                                              "orf", "rw2", "raf", "cr3", "srw", "rwl"};

// The most bytes read for one thumbnail; a camera JPEG's EXIF thumbnail lies in the
// first EXIF_HEAD_BYTES; libheif needs a HEIC whole, up to HEIC_BYTES.
inline constexpr std::uint64_t PREVIEW_BYTES = 2 * 1024 * 1024;
inline constexpr std::uint64_t EXIF_HEAD_BYTES = 64 * 1024;
inline constexpr std::uint64_t HEIC_BYTES = 16 * 1024 * 1024;

// True once load_decoders() found the image decoder; false means placeholders only.
extern bool HAVE_DECODER;

// Once, after the QApplication exists and before any worker starts: finds Qt's JPEG
// reader, prepares exiv2 (XMP parser, silent log) and libheif. Later calls do nothing.
void load_decoders();

[[nodiscard]] bool is_image_ext(std::string_view ext);
[[nodiscard]] bool is_raw_ext(std::string_view ext);

struct Preview {
  std::optional<QImage> thumb;  // 8-bit RGB, at most THUMB x THUMB, owns its pixels
  std::optional<std::string> date;
};

// `data`: bytes from the start of the file, possibly cut short; the format is taken from
// the bytes, `ext` only decides whether to try.
[[nodiscard]] Preview preview_from_bytes(std::span<const std::uint8_t> data, std::string_view ext);

// Reads `length` bytes at `offset` from the file's first byte; fewer or none on failure.
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::uint64_t length)>;
// The same, reading only as much of a file of `size` bytes as its picture needs: a JPEG's
// first EXIF_HEAD_BYTES when its EXIF thumbnail will do, else PREVIEW_BYTES (HEIC_BYTES
// for a HEIC). Nothing is read for an extension outside IMAGE_EXTS.
[[nodiscard]] Preview preview_from_medium(const ReadAt& read, std::uint64_t size, std::string_view ext);

// The photo date of one EXIF value: "2019:08:17 14:03:59" gives "2019-08-17 14:03".
[[nodiscard]] std::optional<std::string> _format_exif_date(std::optional<std::string_view> raw);

}  // namespace sorvel::app
