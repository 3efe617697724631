#include <algorithm>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::size_t kChunk = 1048576;
constexpr std::string_view kEof = "%%EOF";

}  // namespace

std::optional<std::uint64_t> _pdf_end(EndSource& src, std::uint64_t stop) {
  stop = std::min(stop, src.limit());
  const auto head = src.get(0, 5);
  if (!head || !head->matches(0, "%PDF-")) return std::nullopt;
  const std::span<const std::uint8_t> marker(reinterpret_cast<const std::uint8_t*>(kEof.data()), kEof.size());
  std::optional<std::uint64_t> last;
  // Overlapping chunks by len - 1 bytes find a marker that straddles two of them.
  for (std::uint64_t pos = 5; pos < stop;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stop - pos));
    const auto chunk = src.get(pos, n);
    if (!chunk) break;
    for (std::size_t from = 0; from < n;) {
      const auto i = _find_literal(chunk->span().subspan(from), marker);
      if (!i) break;
      last = pos + from + *i;
      from += *i + 1;
    }
    if (pos + n >= stop) break;
    pos += n - (kEof.size() - 1);
  }
  if (!last) return std::nullopt;
  std::uint64_t end = *last + kEof.size();
  // The line end after the marker belongs to the file: CR LF, LF or CR.
  if (const auto cr = src.get(end, 1); cr && end < stop && cr->u8(0) == '\r') ++end;
  if (const auto lf = src.get(end, 1); lf && end < stop && lf->u8(0) == '\n') ++end;
  return end;
}

}  // namespace sorvel
