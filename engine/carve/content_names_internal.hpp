#pragma once
// What a file is, from its content, where its row names only the container it was found
// by: an Office document in a ZIP or a compound file, a HEIF picture or a phone's audio
// in an ISO base media file, a camera's raw file in a TIFF. Each reads the structures it
// needs through the file's EndSource and gives the extension, or absent when the content
// says nothing more than the row.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {

// A ZIP ending at `end`: an OpenDocument or EPUB by its "mimetype" entry, an Office Open
// XML document by "[Content_Types].xml" and its word/, xl/ or ppt/ entries.
std::optional<std::string> _zip_kind(EndSource& src, std::uint64_t end);
// A compound file by the entries of its root storage: WordDocument (doc), Workbook or
// Book (xls), PowerPoint Document (ppt), __substg1.0_ streams (msg); an installer by the
// root's class id (msi).
std::optional<std::string> _ole_kind(EndSource& src);
// An ISO base media file by the major and compatible brands of its file type box.
std::optional<std::string> _isobmff_kind(EndSource& src);
// A TIFF by its first IFD: DNGVersion (dng, GoPro's gpr), else the camera's Make (NIKON
// nef, SONY arw, PENTAX or RICOH pef).
std::optional<std::string> _tiff_kind(EndSource& src);

}  // namespace sorvel
