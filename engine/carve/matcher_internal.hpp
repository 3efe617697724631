#pragma once
// One pass over a buffer that finds every occurrence of every row's header, so the deep
// scan reads each byte once however many rows the table has.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/carve/signatures.hpp"
#include "engine/io/bytes.hpp"

namespace sorvel {

// An occurrence of pattern `row` (for a header matcher: the table row) starting at
// buffer index `pos`.
struct HeaderMatch {
  std::size_t pos;
  std::size_t row;
  friend bool operator==(const HeaderMatch&, const HeaderMatch&) = default;
};

enum class MatcherKind { best, portable, vectorscan };

class HeaderMatcher {
 public:
  virtual ~HeaderMatcher() = default;
  // Appends every occurrence (overlapping ones included, rows with equal headers each
  // once) to `out`, in no particular order. Not safe to call from two threads at once.
  virtual void find(ByteView buf, std::vector<HeaderMatch>& out) = 0;
};

// True when this build carries the Vectorscan matcher.
bool vectorscan_available();

// A matcher over the headers of `table`. MatcherKind::vectorscan throws
// std::runtime_error in builds without it; best picks it when present.
std::unique_ptr<HeaderMatcher> make_header_matcher(const std::vector<Signature>& table,
                                                   MatcherKind kind = MatcherKind::best);
// The same over any list of literals; a match's `row` is the index in `patterns`.
std::unique_ptr<HeaderMatcher> make_literal_matcher(const std::vector<Bytes>& patterns,
                                                    MatcherKind kind = MatcherKind::best);

std::unique_ptr<HeaderMatcher> _make_portable_matcher(const std::vector<Bytes>& patterns);
std::unique_ptr<HeaderMatcher> _make_vectorscan_matcher(const std::vector<Bytes>& patterns);

}  // namespace sorvel
