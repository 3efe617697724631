#include <algorithm>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::string_view kEof = "%%EOF";
constexpr std::size_t kLookAhead = 64;

// The first "%%EOF" at or after `from`.
std::optional<std::uint64_t> next_marker(EndSource& src, std::uint64_t from) {
  return _find_in(src, from,
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kEof.data()), kEof.size()));
}

bool is_space(std::uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Whether the bytes at `pos` go on with the body of a PDF, as an incremental update or the
// rest of a linearised file does: an object ("12 0 obj") or a cross-reference table.
bool body_follows(EndSource& src, std::uint64_t pos) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead, src.limit() - pos));
  const auto v = src.get(pos, n);
  if (!v) return false;
  std::size_t i = 0;
  while (i < n && is_space(v->u8(i))) ++i;
  if (v->matches(i, "xref")) return true;
  for (int field = 0; field < 2; ++field) {
    const std::size_t digits = i;
    while (i < n && is_digit(v->u8(i))) ++i;
    if (i == digits || i - digits > 10) return false;
    const std::size_t gap = i;
    while (i < n && is_space(v->u8(i))) ++i;
    if (i == gap) return false;
  }
  return v->matches(i, "obj");
}

}  // namespace

std::optional<std::uint64_t> _pdf_end(EndSource& src, std::uint64_t from) {
  const auto head = src.get(0, 5);
  if (!head || !head->matches(0, "%PDF-")) return std::nullopt;
  auto eof = next_marker(src, std::max<std::uint64_t>(from, 5));
  if (!eof) return std::nullopt;
  for (;;) {
    std::uint64_t end = *eof + kEof.size();
    // The line end after the marker belongs to the file: CR LF, LF or CR.
    if (const auto cr = src.get(end, 1); cr && cr->u8(0) == '\r') ++end;
    if (const auto lf = src.get(end, 1); lf && lf->u8(0) == '\n') ++end;
    if (!body_follows(src, end)) return end;
    const auto more = next_marker(src, end);
    if (!more) return end;
    eof = more;
  }
}

}  // namespace sorvel
