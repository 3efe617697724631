/*
 * Chooses which header matcher searches for a signature table, from the kind asked for and what
 * this build contains.
 */
#include "engine/carve_matcher.hpp"

#include <stdexcept>

namespace sorvel {

bool vectorscan_available() {
#ifdef SORVEL_HAVE_VECTORSCAN
  return true;
#else
  return false;
#endif
}

std::unique_ptr<HeaderMatcher> make_header_matcher(const std::vector<Signature>& table, MatcherKind kind) {
  if (kind == MatcherKind::portable) return _make_portable_matcher(table);
  // Only an explicit request fails; other kinds fall back to the portable matcher.
  if (kind == MatcherKind::vectorscan && !vectorscan_available())
    throw std::runtime_error("this build has no Vectorscan matcher");
  return vectorscan_available() ? _make_vectorscan_matcher(table) : _make_portable_matcher(table);
}

}  // namespace sorvel
