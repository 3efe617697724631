#pragma once
// The checks that keep the command line from harming the medium it reads, or passing an
// unreadable medium off as an empty one.

#include <string>

#include "engine/io/reader.hpp"

namespace sorvel::cli {

// Throws (exit status 1) when writing `output` could harm `source`: always when it is
// the source itself, a link to it or a device; when it lies on the source medium unless
// `force`. Nothing is opened for writing.
void refuse_unsafe_output(const std::string& source, const std::string& output, bool force);

// Throws std::system_error with the OS error ("could not read SOURCE: ...") when reads
// failed and not one byte could be read.
void require_something_read(const RawDevice& dev);

// Prints one JSON line and flushes it, so that a line shown is never lost when the
// process is ended before its normal exit.
void print_line(const std::string& line);

}  // namespace sorvel::cli
