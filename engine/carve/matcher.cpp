/*
 * Chooses between two implementations of one multi-pattern search; a signature table is first
 * reduced to its header bytes, so both entry points share the choice.
 */
#include "engine/carve/matcher_internal.hpp"

#include <stdexcept>

namespace sorvel {

bool vectorscan_available() {
#ifdef SORVEL_HAVE_VECTORSCAN
  return true;
#else
  return false;
#endif
}

std::unique_ptr<HeaderMatcher> make_literal_matcher(const std::vector<Bytes>& patterns, MatcherKind kind) {
  if (kind == MatcherKind::portable) return _make_portable_matcher(patterns);
  if (kind == MatcherKind::vectorscan && !vectorscan_available())
    throw std::runtime_error("this build has no Vectorscan matcher");
  // Only best, or vectorscan in a build that has it, gets this far.
  return vectorscan_available() ? _make_vectorscan_matcher(patterns) : _make_portable_matcher(patterns);
}

std::unique_ptr<HeaderMatcher> make_header_matcher(const std::vector<Signature>& table, MatcherKind kind) {
  std::vector<Bytes> headers;
  // Table order is kept, so a match's row indexes the table too.
  for (const auto& s : table) headers.push_back(s.header);
  return make_literal_matcher(headers, kind);
}

}  // namespace sorvel
