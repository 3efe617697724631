#pragma once
// Where a JPEG's end marker search may begin: after its header segments. A camera JPEG
// carries an EXIF thumbnail, a whole JPEG with its own end marker, inside APP1; searching
// from the header would cut every such photo at its thumbnail.

#include <cstdint>
#include <optional>

#include "engine/io/reader.hpp"

namespace sorvel {

struct JpegWalk {
  enum class Kind { ends, scan };
  Kind kind;
  // ends: the file's end (just after FF D9). scan: the first byte after the
  // start-of-scan segment, where the search for FF D9 begins.
  std::uint64_t pos;
};

// Walks the marker segments of the JPEG starting at `offset`. Absent when the walk meets
// anything that is not a well-formed segment, passes `offset + cap`, or would read past
// the medium's end (`medium_size`, when known); the caller then searches from the header.
std::optional<JpegWalk> _walk_jpeg(RawDevice& dev, std::uint64_t offset, std::uint64_t cap,
                                   std::optional<std::uint64_t> medium_size);

}  // namespace sorvel
