#include <algorithm>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {

std::optional<std::uint64_t> _raf_end(EndSource& src) {
  // The header: magic, version, camera id and name, then from byte 84 three big-endian
  // (offset, length) pairs: the JPEG preview, the CFA header, the CFA (the sensor data).
  constexpr std::uint64_t kPairs = 84, kHeader = 108;
  const auto h = src.get(0, kHeader);
  if (!h || !h->matches(0, "FUJIFILMCCD-RAW ")) return std::nullopt;
  std::uint64_t end = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint64_t at = h->u32be(kPairs + 8 * k), length = h->u32be(kPairs + 8 * k + 4);
    // The preview and the sensor data are in every RAF; a CFA header may be absent.
    if (length == 0 && k != 1) return std::nullopt;
    if (length == 0) continue;
    if (at < kHeader || at > src.limit() || length > src.limit() - at) return std::nullopt;
    end = std::max(end, at + length);
  }
  return end;
}

}  // namespace sorvel
