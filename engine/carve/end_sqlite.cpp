#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {

std::optional<std::uint64_t> _sqlite_end(EndSource& src) {
  const auto h = src.get(0, 100);
  if (!h || !h->matches(0, std::string_view("SQLite format 3\0", 16))) return std::nullopt;
  const std::uint32_t raw_page = h->u16be(16);
  const std::uint64_t page = raw_page == 1 ? 65536 : raw_page;
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return std::nullopt;
  // The payload fractions are fixed at 64, 32 and 32 in every valid file.
  if (h->u8(21) != 64 || h->u8(22) != 32 || h->u8(23) != 32) return std::nullopt;
  const std::uint32_t change_counter = h->u32be(24), pages = h->u32be(28), valid_for = h->u32be(92);
  // Older writers left the page count stale; only a count written with the current
  // change counter is the file's size.
  if (pages == 0 || valid_for != change_counter) return std::nullopt;
  const std::uint64_t size = page * pages;
  if (size > src.limit()) return std::nullopt;
  return size;
}

}  // namespace sorvel
