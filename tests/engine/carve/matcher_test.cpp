// The one-pass header search must give exactly what one search per table row gives.

#include "engine/carve/matcher_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/carve/header_pass_internal.hpp"
#include "engine/carve/jpeg_walk_internal.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::bmp_head;
using test::join;
using test::memory_device;
using test::plant;
using test::put_u32le;
using test::textb;

std::vector<MatcherKind> built_kinds() {
  std::vector<MatcherKind> k = {MatcherKind::portable};
  if (vectorscan_available()) k.push_back(MatcherKind::vectorscan);
  return k;
}
const char* kind_name(MatcherKind k) {
  if (k == MatcherKind::portable) return "portable";
  return k == MatcherKind::vectorscan || vectorscan_available() ? "vectorscan" : "portable";
}

// Every occurrence of every row, one std::search per row, overlapping ones included.
std::vector<HeaderMatch> per_row(ByteView buf) {
  std::vector<HeaderMatch> out;
  const auto& table = SIGNATURES();
  const auto b = buf.span();
  for (std::size_t row = 0; row < table.size(); ++row) {
    const Bytes& h = table[row].header;
    auto it = b.begin();
    while ((it = std::search(it, b.end(), h.begin(), h.end())) != b.end()) {
      out.push_back({static_cast<std::size_t>(it - b.begin()), row});
      ++it;
    }
  }
  return out;
}

void sort_matches(std::vector<HeaderMatch>& m) {
  std::sort(m.begin(), m.end(),
            [](const auto& a, const auto& b) { return std::tie(a.pos, a.row) < std::tie(b.pos, b.row); });
}

Bytes every_header_at_random(std::size_t size, std::uint64_t seed) {
  Bytes m = test::random_bytes(size, seed);
  const auto& table = SIGNATURES();
  Bytes positions = test::random_bytes(table.size() * 64 * 4, seed + 1);
  for (std::size_t i = 0; i < table.size() * 64; ++i) {
    const std::size_t row = i % table.size();
    std::uint32_t at = 0;
    for (int k = 0; k < 4; ++k) at = (at << 8) | positions[i * 4 + k];
    at %= static_cast<std::uint32_t>(size - 16);
    plant(m, at, table[row].header);
  }
  // Overlapping and back-to-back occurrences.
  plant(m, 100, test::hexb({0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD8, 0xFF}));
  plant(m, 200, textb("RIFFRIFFftypheicftypqtftypBMBM"));
  return m;
}

struct MatcherCase {
  const char* name;
  std::size_t size;
  std::uint64_t seed;
  friend void PrintTo(const MatcherCase& c, std::ostream* os) { *os << c.name; }
};

class OnePassMatcher : public ::testing::TestWithParam<MatcherCase> {};

TEST_P(OnePassMatcher, FindsWhatOneSearchPerRowFinds) {
  const auto& c = GetParam();
  const Bytes data = c.size >= 300 ? every_header_at_random(c.size, c.seed) : test::random_bytes(c.size, c.seed);
  auto want = per_row(ByteView(data));
  sort_matches(want);
  for (MatcherKind kind : built_kinds()) {
    SCOPED_TRACE(kind_name(kind));
    auto m = make_header_matcher(SIGNATURES(), kind);
    std::vector<HeaderMatch> got;
    m->find(ByteView(data), got);
    sort_matches(got);
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, OnePassMatcher,
                         ::testing::Values(MatcherCase{"empty", 0, 1}, MatcherCase{"one_byte", 1, 1},
                                           MatcherCase{"shorter_than_headers", 3, 2},
                                           MatcherCase{"planted_64k", 65536, 3}, MatcherCase{"planted_1m", 1 << 20, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

// Headers every few bytes, a flood: past a few thousand matches in a buffer the search
// goes another way, and still finds every one, in a buffer of them alone and in one of
// random bytes with a dense run in the middle.
TEST(FloodMatcher, FindsEveryHeaderOfADenseBuffer) {
  Bytes gzip;
  while (gzip.size() < 300000) gzip.insert(gzip.end(), {0x1F, 0x8B, 0x08});
  Bytes mixed = every_header_at_random(1 << 20, 9);
  plant(mixed, 400000, gzip);
  for (const Bytes* data : {&gzip, &mixed}) {
    auto want = per_row(ByteView(*data));
    sort_matches(want);
    ASSERT_GT(want.size(), 90000u);
    for (MatcherKind kind : built_kinds()) {
      SCOPED_TRACE(kind_name(kind));
      auto m = make_header_matcher(SIGNATURES(), kind);
      std::vector<HeaderMatch> got = {{7, 7}};  // what the caller had: kept
      m->find(ByteView(*data), got);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), (HeaderMatch{7, 7}));
      got.erase(got.begin());
      sort_matches(got);
      EXPECT_EQ(got, want);
    }
  }
}

// The header pass as the rules state it: the carry in front of each block, one search
// per row, a set of (start, row) already seen, hits kept only when their 64-byte head
// (read from the medium) passes their row's size field and head check, JPEG starts only
// when their segments are a JPEG's, then the sort and one hit per offset.
std::vector<ScanHit> reference_pass(RawDevice& dev, std::uint64_t start, std::uint64_t end, std::uint64_t bs) {
  const auto& table = SIGNATURES();
  const std::size_t overlap = max_header_len();
  std::vector<Hit> hits;
  std::set<std::pair<std::uint64_t, std::size_t>> seen;
  Bytes carry;
  std::uint64_t carry_base = start;
  dev.iter_blocks(bs, start, end, [&](std::uint64_t, std::span<const std::uint8_t> block) {
    Bytes buf = carry;
    buf.insert(buf.end(), block.begin(), block.end());
    const std::uint64_t base = carry_base;
    for (const auto& m : [&] {
           auto v = per_row(ByteView(buf));
           std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
           return v;
         }()) {
      if (base + m.pos < table[m.row].header_offset) continue;
      const std::uint64_t fs = base + m.pos - table[m.row].header_offset;
      if (fs >= start && seen.insert({fs, m.row}).second) hits.push_back({fs, m.row});
    }
    const std::size_t cl = std::min(overlap, buf.size());
    carry.assign(buf.end() - static_cast<std::ptrdiff_t>(cl), buf.end());
    carry_base = base + buf.size() - cl;
    return true;
  });
  std::vector<ScanHit> kept;
  for (const auto& h : hits) {
    const Signature& s = table[h.sig_index];
    ScanHit hit{h.offset, 0, static_cast<std::uint16_t>(h.sig_index)};
    const Bytes head = dev.read(h.offset, 64);
    if (s.head_check && !s.head_check(ByteView(head))) continue;
    if (s.end == EndRule::jpeg_walk) {
      const auto walk = _walk_jpeg(dev, h.offset, s.max_size, dev.size_or_unknown());
      if (walk && walk->kind == JpegWalk::Kind::refused) continue;
    }
    if (s.sizer) {
      const auto size = s.sizer(ByteView(head), 0);
      if (!size) continue;
      hit.known = Known::length;
      hit.length = static_cast<std::uint32_t>(std::min(*size, s.max_size));
    }
    kept.push_back(hit);
  }
  auto key = [&](std::size_t r) { return table[r].header.size() + table[r].header_offset; };
  std::stable_sort(kept.begin(), kept.end(), [&](const ScanHit& a, const ScanHit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    return key(a.row) > key(b.row);
  });
  std::vector<ScanHit> out;
  for (const auto& h : kept)
    if (out.empty() || out.back().offset != h.offset) out.push_back(h);
  return out;
}

struct PassCase {
  const char* name;
  std::uint64_t block_size;
  std::uint64_t start;
  std::uint64_t end_less;  // the scan ends this many bytes before the medium's end
  std::uint64_t seed;
  friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

class OnePassHeaderPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(OnePassHeaderPass, EqualsTheRowByRowDefinitionAcrossBlockBoundaries) {
  const auto& c = GetParam();
  const std::size_t size = 1 << 20;
  Bytes m = every_header_at_random(size, c.seed);
  const auto& table = SIGNATURES();
  // Every row's header planted across block boundaries at every shift that straddles
  // or touches one, and real BMP and RIFF heads whose 64 bytes straddle.
  const std::uint64_t bs = (c.block_size + 511) / 512 * 512;
  std::size_t row = 0;
  for (std::uint64_t b = bs; b + 64 < size; b += bs) {
    const std::int64_t shift = -static_cast<std::int64_t>(row % 20);
    plant(m, b + shift, table[row % table.size()].header);
    plant(m, b - 40 - row % 30, bmp_head(1000 + static_cast<std::uint32_t>(row)));
    Bytes riff = join({textb("RIFF"), Bytes(4, 0)});
    put_u32le(riff, 4, 5000);
    plant(m, b + 16 + row % 40, riff);
    ++row;
  }
  RawDevice dev = memory_device(m);
  const std::uint64_t end = size - c.end_less;
  const auto want = reference_pass(dev, c.start, end, c.block_size);
  ASSERT_GT(want.size(), 50u);
  // Over memory one thread reads; over an image file several read at once.
  test::TempDir dir;
  test::write_file(dir / "m.img", m);
  RawDevice file_dev((dir / "m.img").string());
  for (auto [kind, medium] : {std::pair{MatcherKind::portable, &dev}, std::pair{MatcherKind::best, &dev},
                              std::pair{MatcherKind::best, &file_dev}}) {
    SCOPED_TRACE(std::string(kind_name(kind)) + (medium == &dev ? " over memory" : " over a file"));
    const auto got = _header_pass(*medium, c.start, end, c.block_size, {}, {}, kind).hits;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].offset, want[i].offset) << i;
      ASSERT_EQ(got[i].row, want[i].row) << i;
      if (table[got[i].row].sizer) {
        ASSERT_EQ(got[i].known, want[i].known) << i;
        ASSERT_EQ(got[i].length, want[i].length) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, OnePassHeaderPass,
                         ::testing::Values(PassCase{"block_4k", 4096, 0, 0, 11},
                                           PassCase{"block_64k_from_start", 65536, 12288, 0, 12},
                                           PassCase{"block_odd_size", 1000, 0, 300, 13},
                                           PassCase{"block_256k_end_mid_sector", 1 << 18, 0, 1234, 14}),
                         [](const auto& i) { return std::string(i.param.name); });

// A run of gzip magic back to back, a few of its heads sound: the heads that fail are
// left out on the reading threads, the dense run is searched another way, and the hits are
// still the row-by-row definition's.
TEST(FloodHeads, EveryFewBytesGiveTheRowByRowDefinition) {
  Bytes m = every_header_at_random(1 << 20, 21);
  Bytes run;
  while (run.size() < 400000) run.insert(run.end(), {0x1F, 0x8B, 0x08});
  for (std::size_t at = 0; at + 10 < run.size(); at += 3 * 997)
    plant(run, at, test::hexb({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3}));
  plant(m, 300001, run);
  RawDevice dev = memory_device(m);
  const auto want = reference_pass(dev, 0, m.size(), 65536);
  ASSERT_GT(want.size(), 100u);
  test::TempDir dir;
  test::write_file(dir / "m.img", m);
  RawDevice file_dev((dir / "m.img").string());
  for (auto [kind, medium] : {std::pair{MatcherKind::portable, &dev}, std::pair{MatcherKind::best, &dev},
                              std::pair{MatcherKind::best, &file_dev}}) {
    SCOPED_TRACE(std::string(kind_name(kind)) + (medium == &dev ? " over memory" : " over a file"));
    const auto got = _header_pass(*medium, 0, m.size(), 65536, {}, {}, kind).hits;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].offset, want[i].offset) << i;
      ASSERT_EQ(got[i].row, want[i].row) << i;
    }
  }
}

}  // namespace
}  // namespace sorvel
