#include <zlib.h>

#include <algorithm>
#include <array>

#include "engine/carve/end_walk_internal.hpp"

namespace sorvel {
namespace {

constexpr std::size_t kChunk = 65536;
// Inflated bytes a walk may produce over all members: far above what a carve's files
// hold, and a bound on the time a stream of a hostile ratio can take.
constexpr std::uint64_t kMaxInflated = 4294967296ull;

bool member_starts(EndSource& src, std::uint64_t pos) {
  const auto h = src.get(pos, 3);
  return h && h->u8(0) == 0x1F && h->u8(1) == 0x8B && h->u8(2) == 0x08;
}

// zlib's stream, ended on every way out.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; }  // 16: a gzip wrapper, checked
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  z_stream& zs() { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace

bool _gzip_sound(EndSource& src) {
  constexpr std::size_t kFirstIn = 16384, kFirstOut = 65536;
  if (!member_starts(src, 0)) return false;
  Inflater inf;
  if (!inf.ok()) return false;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kFirstIn, src.limit()));
  const auto in = src.get(0, n);
  if (!in) return false;
  std::array<std::uint8_t, kFirstOut> out{};
  z_stream& zs = inf.zs();
  zs.next_in = const_cast<Bytef*>(in->data());  // zlib's interface; it only reads them
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&zs, Z_NO_FLUSH);
  // Through the stream, or stopped for want of input or room: the blocks so far hold.
  return ret == Z_STREAM_END || ret == Z_OK || ret == Z_BUF_ERROR;
}

std::optional<std::uint64_t> _gzip_end(EndSource& src) {
  if (!member_starts(src, 0)) return std::nullopt;
  Inflater inf;
  if (!inf.ok()) return std::nullopt;
  z_stream& zs = inf.zs();
  std::array<std::uint8_t, kChunk> out{};
  std::uint64_t chunk_at = 0;  // where the bytes zlib is given begin
  std::size_t chunk_len = 0;
  std::uint64_t inflated = 0;
  for (;;) {
    if (zs.avail_in == 0) {
      chunk_at += chunk_len;
      chunk_len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, src.limit() - chunk_at));
      const auto in = src.get(chunk_at, chunk_len);
      if (!in || chunk_len == 0) return std::nullopt;  // the stream runs past the limit
      zs.next_in = const_cast<Bytef*>(in->data());     // zlib's interface; it only reads them
      zs.avail_in = static_cast<uInt>(chunk_len);
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::uint64_t produced = out.size() - zs.avail_out;
    inflated += produced;
    if (inflated > kMaxInflated || !src.spend(produced)) return std::nullopt;
    if (ret == Z_STREAM_END) {
      const std::uint64_t end = chunk_at + (chunk_len - zs.avail_in);
      if (!member_starts(src, end)) return end;
      // The next member: its bytes are read afresh (the check above moved the window).
      if (inflateReset(&zs) != Z_OK) return std::nullopt;
      chunk_at = end;
      chunk_len = 0;
      zs.avail_in = 0;
      continue;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) return std::nullopt;  // damaged data, a bad checksum or length
  }
}

}  // namespace sorvel
