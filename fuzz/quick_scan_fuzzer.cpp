// A whole medium of anything, read as the quick scan reads a card: partition tables,
// boot sectors, tables and folders. Seeded with the heads of the real filesystem images,
// where all of their metadata lie. Bytes past the input read as zeros.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/fsscan/fsscan.hpp"
#include "tests/support/memory_medium.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvel::RawDevice dev("fuzz", std::make_unique<sorvel::test::MemoryMedium>(sorvel::Bytes(data, data + size)));
  sorvel::QuickScanOptions opts;
  std::size_t seen = 0;
  opts.on_file = [&seen](const sorvel::FoundFile&) { ++seen; };
  (void)sorvel::quick_scan(dev, opts);
  return 0;
}
