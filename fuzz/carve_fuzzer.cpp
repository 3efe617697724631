// The whole deep scan over a medium of anything, in "defer" delivery so that nothing is
// written. The first byte picks the block size (small ones, so that headers, footers and
// walks fall across block ends); the second how the medium looks and which bounds hold
// (a medium that cannot tell its size, the carve's limits lowered to a few hits so that
// their paths are met on small inputs). The rest is the medium.
//
// Besides not crashing, the files must come in offset order and, on a medium that knows
// its size, lie within it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/carve/carver.hpp"
#include "engine/carve/extraction_internal.hpp"
#include "tests/support/memory_medium.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t shape = data[1];
  const sorvel::Bytes bytes(data + 2, data + size);
  const std::uint64_t medium_size = bytes.size();
  const bool sized = !(shape & 1);
  auto file = std::make_unique<sorvel::test::MemoryMedium>(bytes);
  if (!sized) file->report_size(std::nullopt);
  sorvel::RawDevice dev("fuzz", std::move(file));

  sorvel::CarveOptions opts;
  opts.deliver = sorvel::Delivery::defer;
  opts.block_size = 512 * (1 + data[0] % 8);
  opts.min_size = (shape & 2) ? 0 : 512;
  opts.keep_files = false;
  std::uint64_t last = 0;
  opts.on_file = [&](const sorvel::Recovered& f) {
    if (f.offset < last || (sized && f.offset + f.size > medium_size)) std::abort();
    last = f.offset;
  };
  sorvel::CarveLimits limits;
  if (shape & 4) {
    limits.pass.held_hits = 1 + (shape >> 3) % 4;
    limits.pass.tracker.walks = 1 + (shape >> 5) % 3;
    limits.pass.tracker.searches_per_footer = 1 + (shape >> 4) % 3;
    limits.overlapping_guesses = 1 + (shape >> 6);
  }
  if (shape & 8) limits.work = 65536;
  (void)sorvel::_carve(dev, "", opts, limits);
  return 0;
}
