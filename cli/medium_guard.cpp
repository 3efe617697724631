/*
 * Decides whether an output path may be written given the source being read, reports a source that
 * gave no data at all, and prints flushed lines to stdout.
 */
#include "cli/medium_guard.hpp"

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "platform/output_place.hpp"

namespace sorvel::cli {

void refuse_unsafe_output(const std::string& source, const std::string& output, bool force) {
  // `force` matters only for source_medium; the source itself and devices are refused even with
  // it.
  switch (platform::output_place(source, output)) {
    case platform::OutputPlace::source_itself:
      throw std::runtime_error("refusing to write to " + output + ": it is " + source + " itself");
    case platform::OutputPlace::device:
      throw std::runtime_error("refusing to write to " + output + ": it is a device");
    case platform::OutputPlace::source_medium:
      if (!force)
        throw std::runtime_error("refusing to write to " + output + ": it lies on the medium being read (" + source +
                                 "), where new files can overwrite what is still to be recovered; --force writes "
                                 "there all the same");
      return;
    case platform::OutputPlace::elsewhere:
      return;
  }
}

void require_something_read(const RawDevice& dev) {
  // Both conditions are needed: an empty source has no failed reads and passes, and one with some
  // bad sectors passes as soon as a single byte was read.
  if (dev.bytes_read() == 0 && dev.bad_sectors() > 0)
    throw std::system_error(dev.last_read_error(), "could not read " + dev.path());
}

void print_line(const std::string& line) { std::cout << line << '\n' << std::flush; }

}  // namespace sorvel::cli
