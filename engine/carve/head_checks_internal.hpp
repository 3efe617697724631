#pragma once
// The first bytes of a file of each kind, checked: a header that chance put into other
// data (random bytes hold FF D8 FF or 1F 8B 08 once in 16 MiB) is followed by bytes that
// are no such file's head, and is no file. Each check takes the 64 bytes from the file's
// first byte (zeros past the medium's end) and asks only what every real file of its kind
// holds there.

#include "engine/io/bytes.hpp"

namespace sorvel {

bool _jpeg_head(ByteView h);    // a marker that may follow SOI, with a length
bool _png_head(ByteView h);     // the IHDR chunk with sane fields
bool _tiff_head(ByteView h);    // the first IFD's offset, and its entries as far as the head holds them
bool _ftyp_head(ByteView h);    // a file type box of sane size with printable brands
bool _riff_head(ByteView h);    // a form type of letters and digits, a first chunk of printable id
bool _id3_head(ByteView h);     // an ID3v2 header and the first frame's id
bool _pdf_head(ByteView h);     // "%PDF-" and a version
bool _zip_head(ByteView h);     // a local file header of a known method with a name
bool _rar_head(ByteView h);     // RAR 4's or RAR 5's signature and main archive header
bool _7z_head(ByteView h);      // the signature header's version and checksum
bool _gzip_head(ByteView h);    // a member header's flags, extra flags and system
bool _sqlite_head(ByteView h);  // the database header's fixed fields
bool _ole_head(ByteView h);     // the compound file header's version and sector sizes
bool _raf_head(ByteView h);     // a RAF version of four digits
bool _qt_box_head(ByteView h);  // the first top-level box of a QuickTime file without a file type box

}  // namespace sorvel
