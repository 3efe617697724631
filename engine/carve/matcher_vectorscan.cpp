#include "engine/carve/matcher_internal.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#ifdef SORVEL_HAVE_VECTORSCAN
#include <hs/hs.h>
#endif

namespace sorvel {

#ifdef SORVEL_HAVE_VECTORSCAN
namespace {

// All headers compiled as literals into one block-mode database: one pass per buffer
// reports the end of every occurrence of every row, overlapping ones included.
class VectorscanMatcher final : public HeaderMatcher {
 public:
  explicit VectorscanMatcher(const std::vector<Bytes>& table) {
    // Each literal as an expression of \xHH escapes: the literal API takes a pattern
    // whose first byte is 00 (the GIF footer) for an empty one.
    std::vector<std::string> escaped;
    std::vector<unsigned> flags, ids;
    for (std::size_t row = 0; row < table.size(); ++row) {
      const Bytes& h = table[row];
      if (h.empty()) continue;
      std::string e;
      for (std::uint8_t b : h) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        e += hex;
      }
      escaped.push_back(std::move(e));
      flags.push_back(0);
      ids.push_back(static_cast<unsigned>(row));
    }
    len_of_.resize(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) len_of_[row] = table[row].size();
    if (escaped.empty()) return;
    std::vector<const char*> exprs;
    for (const auto& e : escaped) exprs.push_back(e.c_str());
    hs_compile_error_t* err = nullptr;
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK,
                         nullptr, &db_, &err) != HS_SUCCESS) {
      const std::string msg = err && err->message ? err->message : "unknown error";
      hs_free_compile_error(err);
      throw std::runtime_error("cannot compile the header patterns: " + msg);
    }
    if (hs_alloc_scratch(db_, &scratch_) != HS_SUCCESS) {
      hs_free_database(db_);
      throw std::runtime_error("cannot allocate the matcher's scratch space");
    }
    dense_ = _make_portable_matcher(table);
  }
  ~VectorscanMatcher() override {
    if (scratch_) hs_free_scratch(scratch_);
    if (db_) hs_free_database(db_);
  }
  VectorscanMatcher(const VectorscanMatcher&) = delete;
  VectorscanMatcher& operator=(const VectorscanMatcher&) = delete;

  void find(ByteView buf, std::vector<HeaderMatch>& out) override {
    if (!db_ || buf.empty()) return;
    // Vectorscan takes a few hundred instructions a match: a buffer of headers every few
    // bytes (a flood) is searched by the portable matcher instead, which costs a few a byte.
    const std::size_t before = out.size();
    Context ctx{&out, &len_of_};
    ctx.stop_after = before + kDenseBase + buf.size() / kDenseEvery;
    // hs_scan takes a 32-bit length: feed larger buffers in pieces that overlap by the
    // longest header less one byte, keeping only matches that end in the new part.
    const std::size_t kPiece = std::size_t{1} << 30;
    std::size_t longest = 0;
    for (std::size_t l : len_of_) longest = std::max(longest, l);
    std::size_t from = 0;
    while (from < buf.size()) {
      const std::size_t lead = from == 0 ? 0 : std::min(from, longest - 1);
      const std::size_t begin = from - lead;
      const std::size_t len = std::min(kPiece, buf.size() - begin);
      ctx.base = begin;
      ctx.min_end = lead;
      const ByteView piece = buf.sub(begin, len);
      const hs_error_t rc = hs_scan(db_, reinterpret_cast<const char*>(piece.data()), static_cast<unsigned>(len), 0,
                                    scratch_, &VectorscanMatcher::on_match, &ctx);
      if (rc == HS_SCAN_TERMINATED) {
        out.resize(before);
        dense_->find(buf, out);
        return;
      }
      if (rc != HS_SUCCESS) throw std::runtime_error("header search failed (" + std::to_string(rc) + ")");
      from = begin + len;
    }
  }

 private:
  struct Context {
    std::vector<HeaderMatch>* out;
    const std::vector<std::size_t>* len_of;
    std::size_t base = 0;
    unsigned long long min_end = 0;
    std::size_t stop_after = 0;  // matches in `out` past which the search stops
  };
  // Matches in a buffer past which it counts as dense: more than one in kDenseEvery bytes,
  // beyond kDenseBase. Random bytes and real media hold far fewer.
  static constexpr std::size_t kDenseBase = 4096;
  static constexpr std::size_t kDenseEvery = 256;

  static int on_match(unsigned id, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/, void* raw) {
    auto& ctx = *static_cast<Context*>(raw);
    if (to <= ctx.min_end) return 0;  // already reported from the previous piece
    const std::size_t len = (*ctx.len_of)[id];
    ctx.out->push_back({ctx.base + static_cast<std::size_t>(to) - len, id});
    return ctx.out->size() > ctx.stop_after ? 1 : 0;  // non-zero: the scan ends
  }

  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
  std::vector<std::size_t> len_of_;
  std::unique_ptr<HeaderMatcher> dense_;
};

}  // namespace

std::unique_ptr<HeaderMatcher> _make_vectorscan_matcher(const std::vector<Bytes>& table) {
  return std::make_unique<VectorscanMatcher>(table);
}

#else

std::unique_ptr<HeaderMatcher> _make_vectorscan_matcher(const std::vector<Bytes>&) {
  throw std::runtime_error("this build has no Vectorscan matcher");
}

#endif

}  // namespace sorvel
