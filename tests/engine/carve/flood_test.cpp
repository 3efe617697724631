// The bounds of the deep scan: a header pass that holds a bounded number of hits and
// hands them out as it goes, a footer tracker that keeps a bounded number of walks and
// searches, at most kOverlappingGuesses guessed files over any byte, and a work budget
// for end resolution. The bounds must change nothing on real media, and floods of
// crafted headers must finish with what the rules give.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/carve/end_internal.hpp"
#include "engine/carve/end_reads_internal.hpp"
#include "engine/carve/extraction_internal.hpp"
#include "engine/carve/footer_tracker_internal.hpp"
#include "tests/engine/carve/corpus.hpp"
#include "tests/engine/carve/floods.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::hexb;
using test::join;
using test::memory_device;
using test::plant;
using test::textb;

// One line a file, so that a difference reads at a glance.
std::string listing(const std::vector<Recovered>& files) {
  std::string out;
  for (const Recovered& f : files)
    out += f.ext + " @" + std::to_string(f.offset) + " +" + std::to_string(f.size) + "\n";
  return out;
}

CarveOptions defer(std::uint64_t block_size = 65536) {
  CarveOptions o;
  o.deliver = Delivery::defer;
  o.block_size = block_size;
  return o;
}

struct Bounds {
  const char* name;
  std::size_t held_hits;
  std::size_t walks;
  std::size_t searches;
  friend void PrintTo(const Bounds& b, std::ostream* os) { *os << b.name; }
};

CarveLimits limits_of(const Bounds& b) {
  CarveLimits l;
  l.pass.held_hits = b.held_hits;
  l.pass.tracker.walks = b.walks;
  l.pass.tracker.searches_per_footer = b.searches;
  return l;
}

// From a pause at every piece and nothing tracked to bounds a little above what a few
// files need.
const Bounds kTight[] = {
    {"pause_every_piece_track_nothing", 1, 0, 0},
    {"pause_every_piece", 1, 1024, 4096},
    {"pause_often_track_one", 7, 1, 1},
    {"pause_sometimes_track_few", 50, 3, 5},
};

// A medium of random bytes with files and broken starts planted across piece boundaries:
// JPEGs with thumbnails, JPEG starts without segments, PNGs, PDFs, ZIPs, GIFs, BMPs.
Bytes planted_medium(std::size_t size, std::uint64_t seed) {
  Bytes m = test::random_bytes(size, seed);
  std::size_t k = 0;
  for (std::uint64_t b = 65536; b + 20000 < size; b += 65536, ++k) {
    switch (k % 5) {
      case 0:
        plant(m, b - 30 - k % 50, test::jpeg_head());
        plant(m, b + 7000 + k % 9, hexb({0xFF, 0xD9}));
        break;
      case 1:
        plant(m, b - 200, test::jpeg_damaged());
        plant(m, b + 900 + k % 7, hexb({0xFF, 0xD9}));
        break;
      case 2:
        plant(m, b - 5, test::png_head());
        plant(m, b + 3000, hexb({0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));
        break;
      case 3:
        plant(m, b - 1, textb("%PDF-1.7"));
        plant(m, b + 900, textb("%%EOF"));
        break;
      case 4:
        plant(m, b - 3, test::bmp_head(5000));
        plant(m, b + 6000, textb("GIF89a"));
        break;
    }
  }
  return m;
}

class BoundsOnRealMedia : public ::testing::TestWithParam<Bounds> {};

// The bounds only decide when the extraction pass runs and what it reads again; the files
// are those of a carve that holds everything.
TEST_P(BoundsOnRealMedia, DeliverTheFilesOfAnUnboundedCarve) {
  const CarveLimits tight = limits_of(GetParam());
  CarveLimits unbounded;
  unbounded.pass.held_hits = static_cast<std::size_t>(-1);

  const Bytes planted = planted_medium(1 << 21, 3);
  {
    RawDevice a = memory_device(planted), b = memory_device(planted);
    const auto want = _carve(a, "", defer(), unbounded).files;
    EXPECT_GT(want.size(), 30u);
    EXPECT_EQ(listing(_carve(b, "", defer(), tight).files), listing(want)) << "planted medium";
  }
  const auto corpus = test::lay_corpus(test::Gap::mixed);
  if (!corpus) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  // An image file, read by several threads; blocks smaller than pieces.
  test::TempDir dir;
  test::write_file(dir / "corpus.img", corpus->bytes);
  RawDevice a((dir / "corpus.img").string()), b((dir / "corpus.img").string());
  const auto want = _carve(a, "", defer(262144), unbounded).files;
  EXPECT_GE(want.size(), corpus->placed.size());
  EXPECT_EQ(listing(_carve(b, "", defer(262144), tight).files), listing(want)) << "corpus";
}

// On a medium that cannot tell its size, a pause comes before the stream has found the
// end: a file that runs past it is still cut where the medium's bytes end.
TEST_P(BoundsOnRealMedia, FindTheEndOfAMediumOfUnknownSizeAsTheStreamWould) {
  Bytes m = planted_medium(1 << 20, 5);
  // Last, a RIFF whose size runs far past the end: its walk cannot tell, so its end is
  // cut where the bytes end.
  plant(m, m.size() - 20000,
        join({textb("RIFF"), hexb({0xF0, 0xFF, 0xFF, 0x00}), textb("AVI LIST"), test::u32le_bytes(100)}));
  // Footer searches of damaged starts end here, not in the zeros past the end.
  plant(m, m.size() - 50, hexb({0x00, 0x3B, 0xFF, 0xD9}));
  auto unknown = [&] {
    auto medium = std::make_unique<test::MemoryMedium>(m);
    medium->report_size(std::nullopt);
    return RawDevice("mem", std::move(medium), 512);
  };
  CarveLimits unbounded;
  unbounded.pass.held_hits = static_cast<std::size_t>(-1);
  auto whole = unknown();
  const auto want = _carve(whole, "", defer(), unbounded).files;
  auto dev = unknown();
  const auto got = _carve(dev, "", defer(), limits_of(GetParam())).files;
  EXPECT_EQ(listing(got), listing(want));
  ASSERT_GT(got.size(), 10u);
  EXPECT_EQ(got.back().ext, "avi");
  EXPECT_EQ(got.back().offset + got.back().size, m.size()) << "the last file ends with the medium";
}

INSTANTIATE_TEST_SUITE_P(Tight, BoundsOnRealMedia, ::testing::ValuesIn(kTight),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BoundedCarve, ACancelAfterAPauseKeepsWhatTheBatchesBeforeDelivered) {
  // Real files first, then a flood, then more files: the first batch delivers, the
  // cancel comes while the flood streams.
  Bytes m = planted_medium(1 << 20, 7);
  const Bytes flood = test::flood_bytes(test::floods().front(), 1 << 19);
  plant(m, 1 << 19, flood);
  RawDevice dev = memory_device(m);
  CarveOptions o = defer(65536);
  int blocks = 0;
  o.cancel = [&] { return ++blocks > 12; };
  CarveLimits l;
  l.pass.held_hits = 1000;
  const CarveResult r = _carve(dev, "", o, l);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.files.empty());
  for (const Recovered& f : r.files) EXPECT_LT(f.offset, 12u * 65536) << "only what lay before the cancel";
}

// ---------------------------------------------------------------- floods

struct FloodCase {
  const char* name;   // a flood of test::floods()
  std::size_t files;  // what a carve of 256 KiB of it delivers
  friend void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }
};

class Floods : public ::testing::TestWithParam<FloodCase> {};

const test::Flood& flood_named(const std::string& name) {
  for (const auto& f : test::floods())
    if (f.name == name) return f;
  throw std::runtime_error("no flood " + name);
}

TEST_P(Floods, FinishWithTheFilesTheRulesGiveUnderAnyBound) {
  const FloodCase& c = GetParam();
  const Bytes m = test::flood_bytes(flood_named(c.name), 1 << 18);
  RawDevice dev = memory_device(m);
  const auto files = carve(dev, "", defer(16384)).files;
  EXPECT_EQ(files.size(), c.files);
  for (const Bounds& b : {kTight[0], kTight[2]}) {
    RawDevice again = memory_device(m);
    EXPECT_EQ(listing(_carve(again, "", defer(16384), limits_of(b)).files), listing(files)) << b.name;
  }
}

const FloodCase kFloodCases[] = {
    {"header_jpg", 0},
    {"header_footer_jpg", 0},
    {"header_png", 0},
    {"header_footer_png", 0},
    {"header_gif", 0},
    {"header_footer_gif", 0},
    {"header_gif_2", 0},
    {"header_footer_gif_2", 0},
    {"header_bmp", 0},
    {"header_tif", 0},
    {"header_tif_2", 0},
    {"header_cr2", 0},
    {"header_heic", 0},
    {"header_mp4", 0},
    {"header_mov", 0},
    {"header_avi", 0},
    {"header_mp3", 0},
    {"header_pdf", 0},
    {"header_footer_pdf", 0},
    {"header_zip", 0},
    {"header_footer_zip", 0},
    {"header_rar", 0},
    {"header_7z", 0},
    {"header_gz", 0},
    {"header_sqlite", 0},
    {"header_ole", 0},
    {"header_raf", 0},
    {"header_orf", 0},
    {"header_orf_2", 0},
    {"header_orf_3", 0},
    {"header_rw2", 0},
    {"header_mov_2", 0},
    {"header_mov_3", 0},
    {"header_mov_4", 0},
    {"header_mov_5", 0},
    {"header_mov_6", 0},
    {"every_header", 0},
    {"every_header_and_footer", 0},
    {"riff_past_the_end", kOverlappingGuesses},
    {"riff_4gib_every_512_bytes", kOverlappingGuesses},
    {"jpeg_app0_then_garbage", kOverlappingGuesses},
    {"jpeg_app1_chains_through_the_next_starts", 0},
    {"gzip_magic_back_to_back", 0},
    {"jpeg_long_segments", 0},
    {"id3_tag_then_a_frame", 0},
    {"gzip_member_heads", 0},
    {"zip_end_records_that_fail", 0},
    {"sevenzip_far_next_header", 0},
    {"tiff_far_ifd", 0},
    {"pdf_markers_with_bodies", 1},
};

// RIFF heads claiming 4 GiB every 512 bytes: the files they give overlap, and together
// hold no more than kOverlappingGuesses times the medium (16 overlapping copies of it once).
TEST(GuessedEnds, OverlappingRiffClaimsCoverTheMediumAFewTimesAtMost) {
  const Bytes m = test::flood_bytes(flood_named("riff_4gib_every_512_bytes"), 4 << 20);
  RawDevice dev = memory_device(m);
  std::uint64_t covered = 0;
  const auto files = carve(dev, "", defer()).files;
  for (const Recovered& r : files) covered += r.size;
  EXPECT_EQ(files.size(), kOverlappingGuesses);
  EXPECT_LE(covered, kOverlappingGuesses * m.size());
}

// RIFF heads claiming 2 GiB every 24 bytes: every start gives a guess that reaches past
// the bytes streamed, and all but a few are turned away by the bound on overlapping
// guesses. The medium is asked whether it shrank only for the files delivered, not once
// for each start turned away (a size query is a system call on a real medium).
TEST(GuessedEnds, RiffClaimsPastTheEndAskTheMediumsSizeOnlyForFilesDelivered) {
  const Bytes m = test::flood_bytes(flood_named("riff_past_the_end"), 4 << 20);
  std::size_t queries = 0;
  auto medium = std::make_unique<test::MemoryMedium>(m);
  medium->count_size_queries(&queries);
  RawDevice dev("riff flood", std::move(medium), 512);
  const std::size_t before = queries;
  const auto files = carve(dev, "", defer()).files;
  const std::size_t starts = m.size() / flood_named("riff_past_the_end").unit.size();
  EXPECT_GE(files.size(), 1u);
  // The opening of the scan and its readers ask a few times more, whatever the medium holds.
  EXPECT_LE(queries - before, files.size() + 64) << "of " << starts << " starts";
}

// The JPEG starts every 3 KiB whose segments run on through the starts after them: each
// walk would read 2 MiB of the chain before it gives up. A walk that meets the chain of
// one before it follows that one instead of reading it again: the walks together go
// through the medium a few times at most, and every start is still refused.
TEST(FloodTracker, StartsInsideAChainWalkItOnce) {
  const Bytes m = test::flood_bytes(flood_named("jpeg_app1_chains_through_the_next_starts"), 8 << 20);
  const auto& table = SIGNATURES();
  std::size_t row = 0;
  while (table[row].end != EndRule::jpeg_walk) ++row;
  FooterTracker tracker(table, m.size());
  std::vector<ScanHit> hits;
  std::vector<FooterAt> found;
  Bytes carry;
  constexpr std::size_t kPiece = 65536;
  std::size_t starts = 0;
  for (std::size_t off = 0; off < m.size(); off += kPiece) {
    const std::span<const std::uint8_t> piece(m.data() + off, std::min(kPiece, m.size() - off));
    for (std::size_t at = off; at < off + piece.size() && at + 1 < m.size(); ++at)
      if (m[at] == 0xFF && m[at + 1] == 0xD8) {
        hits.push_back({at, 0, static_cast<std::uint16_t>(row)});
        tracker.open(hits, hits.size() - 1, off);
        ++starts;
      }
    tracker.advance(carry, piece, off, found, hits);
    carry.assign(piece.end() - 16, piece.end());
  }
  tracker.finish(m.size(), hits);
  EXPECT_GT(starts, 2000u);
  EXPECT_LE(tracker.walked(), 4 * m.size());
  EXPECT_EQ(tracker.followers(), 0u);
  for (const ScanHit& h : hits) EXPECT_EQ(h.known, Known::refused) << h.offset;
}

// The same chain, then a quantisation table, a scan and an end: every start is a JPEG's.
// The walks that followed another are read again from the medium; the files are those of a
// carve that tracks nothing.
TEST(FloodTracker, StartsInsideAChainThatTurnsSoundGiveTheFilesOfAnUntrackedCarve) {
  const test::Flood& flood = flood_named("jpeg_app1_chains_through_the_next_starts");
  const std::size_t units = 40;
  Bytes m = test::flood_bytes(flood, units * flood.unit.size());
  Bytes dqt = hexb({0xFF, 0xDB, 0x00, 0x43, 0x00});
  dqt.resize(dqt.size() + 64, 0x01);
  const Bytes scan = hexb({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  m.resize(m.size() + 2, 0x00);  // the last segment's two bytes in the unit after
  m = join({m, dqt, scan, Bytes(5000, 0x22), hexb({0xFF, 0xD9}), test::random_bytes(70000, 7)});
  RawDevice dev = memory_device(m);
  const auto files = carve(dev, "", defer(16384)).files;
  EXPECT_FALSE(files.empty());
  RawDevice again = memory_device(m);
  EXPECT_EQ(listing(_carve(again, "", defer(16384), limits_of(kTight[0])).files), listing(files));
}

TEST(FloodCases, CoverEveryFlood) {
  for (const auto& f : test::floods())
    EXPECT_TRUE(std::any_of(std::begin(kFloodCases), std::end(kFloodCases),
                            [&](const FloodCase& c) { return f.name == c.name; }))
        << f.name << " has no case";
}

INSTANTIATE_TEST_SUITE_P(Carve, Floods, ::testing::ValuesIn(kFloodCases),
                         [](const auto& i) { return std::string(i.param.name); });

// What a plain search of the whole medium finds: offset -> row, the longest header then
// the earlier row at each offset, the heads checked as the header pass checks them.
std::map<std::uint64_t, std::size_t> plain_search(const Bytes& m) {
  const auto& table = SIGNATURES();
  std::map<std::uint64_t, std::size_t> want;
  for (std::size_t row = 0; row < table.size(); ++row) {
    const Signature& s = table[row];
    for (std::size_t i = 0; i + s.header.size() <= m.size(); ++i) {
      if (!std::equal(s.header.begin(), s.header.end(), m.begin() + static_cast<std::ptrdiff_t>(i))) continue;
      if (i < s.header_offset) continue;
      Bytes head(m.begin() + static_cast<std::ptrdiff_t>(i - s.header_offset),
                 m.begin() + static_cast<std::ptrdiff_t>(std::min(m.size(), i - s.header_offset + 64)));
      head.resize(64, 0);  // zeros past the medium's end, as the pass reads them
      if (s.sizer && !s.sizer(ByteView(head), 0)) continue;
      if (s.head_check && !s.head_check(ByteView(head))) continue;
      const std::uint64_t at = i - s.header_offset;
      const auto it = want.find(at);
      auto len = [&](std::size_t r) { return table[r].header.size() + table[r].header_offset; };
      if (it == want.end() || len(row) > len(it->second)) want[at] = row;
    }
  }
  return want;
}

// A flood of every header with blocks of one sector: the header pass finds what a plain
// search of the whole medium finds, however the headers fall across the blocks.
TEST(FloodHeaderPass, FindsWhatAPlainSearchFindsWithBlocksOfOneSector) {
  const Bytes m = test::flood_bytes(flood_named("every_header_and_footer"), 200000);
  const auto want = plain_search(m);
  for (const std::uint64_t block : {512u, 1000u, 4096u}) {
    RawDevice dev = memory_device(m);
    const auto hits = _header_pass(dev, 0, m.size(), block, {}, {}).hits;
    std::map<std::uint64_t, std::size_t> got;
    for (const ScanHit& h : hits) got[h.offset] = h.row;
    EXPECT_EQ(got, want) << "blocks of " << block;
  }
}

// Floods of a header that several rows share (both byte orders of TIFF and the raw files
// built on them, Olympus' and Panasonic's variants): every offset holds a hit of each row,
// put in order among themselves alone when the piece's hits come in offset order. The pass
// keeps one hit an offset, the row a plain search picks, and no two at one offset.
TEST(FloodHeaderPass, RowsSharingAHeaderAtEveryOffsetKeepThePlainSearchsRow) {
  for (const char* name : {"header_tif", "header_tif_2", "header_orf", "header_rw2", "header_gif"}) {
    const Bytes m = test::flood_bytes(flood_named(name), 100000);
    const auto want = plain_search(m);
    for (const std::uint64_t block : {512u, 65536u}) {
      RawDevice dev = memory_device(m);
      const auto hits = _header_pass(dev, 0, m.size(), block, {}, {}).hits;
      std::map<std::uint64_t, std::size_t> got;
      for (const ScanHit& h : hits) got[h.offset] = h.row;
      EXPECT_EQ(got.size(), hits.size()) << name << ": two hits at one offset, blocks of " << block;
      EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(),
                                 [](const ScanHit& a, const ScanHit& b) { return a.offset < b.offset; }))
          << name << ", blocks of " << block;
      EXPECT_EQ(got, want) << name << ", blocks of " << block;
    }
  }
}

// ---------------------------------------------------------------- guesses

TEST(GuessedEnds, AtMostSoManyOverlapAnyByteAndSeparateOnesAllCome) {
  // 40 damaged JPEG starts, each with its own end marker: no two overlap.
  Bytes apart = test::random_bytes(40 * 4096, 1);
  for (std::size_t k = 0; k < 40; ++k) {
    plant(apart, k * 4096, test::jpeg_damaged());
    plant(apart, k * 4096 + 3000, hexb({0xFF, 0xD9}));
  }
  for (std::size_t i = 0; i + 1 < apart.size(); ++i)
    if (apart[i] == 0xFF && (apart[i + 1] == 0xD9 || apart[i + 1] == 0xD8) && i % 4096 != 0 && i % 4096 != 3000)
      apart[i] = 0;
  RawDevice a = memory_device(apart);
  EXPECT_EQ(carve(a, "", defer()).files.size(), 40u);

  // 40 damaged starts before one end marker: every one of them would hold the rest.
  Bytes nested = apart;
  for (std::size_t k = 0; k < 40; ++k) nested[k * 4096 + 3000] = 0;
  plant(nested, nested.size() - 2, hexb({0xFF, 0xD9}));
  RawDevice b = memory_device(nested);
  const auto files = carve(b, "", defer()).files;
  ASSERT_EQ(files.size(), kOverlappingGuesses);
  for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(files[k].offset, k * 4096) << "the first ones in order";

  // An exact file inside them comes all the same.
  Bytes with_exact = nested;
  plant(with_exact, 30 * 4096 + 100, join({test::bmp_head(600), Bytes(582, 7)}));
  RawDevice c = memory_device(with_exact);
  const auto more = carve(c, "", defer()).files;
  EXPECT_EQ(more.size(), kOverlappingGuesses + 1);
  EXPECT_EQ(more.back().ext, "bmp");
}

// ---------------------------------------------------------------- shared reads

TEST(EndReadsFooterSearch, RemembersWithoutChangingAnyAnswer) {
  // Footers here and there, queries in order, out of order, with caps of every size: the
  // carve's one search gives what a fresh search gives for each.
  Bytes m = test::random_bytes(3 << 20, 11);
  for (std::size_t i = 0; i + 1 < m.size(); ++i)
    if (m[i] == 0xFF && m[i + 1] == 0xD9) m[i + 1] = 0;
  for (const std::size_t at : {1000u, 1001u, 70000u, 1048575u, 1048576u, 2500000u}) plant(m, at, hexb({0xFF, 0xD9}));
  RawDevice dev = memory_device(m);
  EndReads shared(dev);
  const Signature& jpg = SIGNATURES()[0];
  std::uint64_t x = 5;
  for (int q = 0; q < 400; ++q) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t start = (x >> 20) % m.size();
    const std::uint64_t from = start + (x >> 10) % 5000;
    const std::uint64_t cap = q % 3 == 0 ? 48u << 20 : (x >> 40) % 200000;
    const auto want = _find_footer_from(dev, start, from, jpg, cap);
    EXPECT_EQ(shared.find_footer(start, from, jpg, cap), want) << "query " << q << ": " << start << " " << from;
  }
}

// On a medium that cannot tell its size, a search for a footer that is not there stops at
// the first read past the end instead of reading zeros up to the row's cap; a footer
// before the end is found as ever.
TEST(EndReadsFooterSearch, StopsWhereAMediumOfUnknownSizeEnds) {
  Bytes m = test::random_bytes(300000, 4);
  for (std::size_t i = 0; i + 1 < m.size(); ++i)
    if (m[i] == 0xFF && m[i + 1] == 0xD9) m[i + 1] = 0;
  plant(m, 200000, hexb({0xFF, 0xD9}));
  std::vector<test::ReadRecord> log;
  auto medium = std::make_unique<test::MemoryMedium>(m, &log);
  medium->report_size(std::nullopt);
  RawDevice dev("mem", std::move(medium), 512);
  EndReads reads(dev);
  const Signature& jpg = SIGNATURES()[0];
  EXPECT_EQ(reads.find_footer(0, 100, jpg, jpg.max_size), 200002u);
  EXPECT_EQ(reads.find_footer(200010, 200010, jpg, jpg.max_size), std::nullopt);
  std::uint64_t past = 0;
  for (const auto& r : log)
    if (r.offset >= m.size()) past += r.length;
  EXPECT_LE(past, 1u << 20) << "read past the end";
}

TEST(EndReadsBudget, ASpentBudgetRefusesEveryStepUntilRaised) {
  RawDevice dev = memory_device(Bytes(4096, 1));
  EndReads reads(dev, 100);
  EXPECT_TRUE(reads.spend(60));
  EXPECT_FALSE(reads.spend(41)) << "more than is left";
  EXPECT_TRUE(reads.spent());
  EXPECT_FALSE(reads.spend(1)) << "once refused, nothing further runs";
  reads.allow(1000);
  EXPECT_TRUE(reads.spend(500));
  EndReads unbounded(dev);
  EXPECT_TRUE(unbounded.spend(UINT64_MAX));
}

TEST(EndReadsBudget, WhenSpentTheWalksFallBackAndTheCarveEnds) {
  const auto corpus = test::lay_corpus(test::Gap::none);
  if (!corpus) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  RawDevice dev = memory_device(corpus->bytes);
  CarveLimits broke;
  broke.work = 0;
  const auto files = _carve(dev, "", defer(), broke).files;
  // Only ends the header pass settled, sizes from heads and the cruder rules are left.
  RawDevice again = memory_device(corpus->bytes);
  const auto rich = carve(again, "", defer()).files;
  EXPECT_LT(files.size(), rich.size() + 200);
  EXPECT_FALSE(files.empty());
}

}  // namespace
}  // namespace sorvel
