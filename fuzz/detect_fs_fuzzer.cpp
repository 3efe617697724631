// One boot sector of anything: classified or not, never read past.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/fsscan/fsscan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sorvel::detect_fs_bytes(std::span(data, size));
  return 0;
}
