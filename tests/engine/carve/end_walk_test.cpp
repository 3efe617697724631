// The structure walks that give a carved file its exact end: on every real corpus file
// of their kinds, alone, followed by other bytes, cut short and damaged, read from
// memory or from a medium; and on hand-made hostile structures, which must end in
// absent (or a shorter end) without reading past the limit.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/carve/end_walk_internal.hpp"
#include "tests/engine/carve/corpus.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

using test::hexb;
using test::join;
using test::textb;

using Walk = std::function<std::optional<std::uint64_t>(EndSource&)>;

std::optional<std::uint64_t> riff_size(EndSource& s) {
  const auto r = _riff_end(s);
  if (!r) return std::nullopt;
  return r->size;
}

// The walk of each kind that has one.
const std::map<std::string, Walk>& walks() {
  static const std::map<std::string, Walk> m = {
      {"GIF", _gif_end},
      {"TIFF", _tiff_end},
      {"MP3", _mp3_end},
      {"OLE", _ole_end},
      {"7z", _7z_end},
      {"SQLite", _sqlite_end},
      {"gzip", _gzip_end},
      {"ZIP", [](EndSource& s) { return _zip_end(s); }},
      {"PDF", [](EndSource& s) { return _pdf_end(s); }},
      {"AVI", riff_size},
      {"WAV", riff_size},
      {"RAR", _rar_end},
  };
  return m;
}

std::optional<std::uint64_t> walk_bytes(const std::string& kind, const Bytes& b) {
  MemorySource src(b);
  return walks().at(kind)(src);
}

// Every corpus file whose kind has a walk, as a test parameter.
std::vector<test::CorpusFile> walked_files() {
  std::vector<test::CorpusFile> out;
  for (const auto& f : test::corpus_files())
    if (walks().count(f.kind)) out.push_back(f);
  return out;
}

class CorpusEnd : public ::testing::TestWithParam<test::CorpusFile> {
 protected:
  void SetUp() override {
    const auto b = test::corpus_bytes(GetParam().name);
    if (!b) GTEST_SKIP() << "corpus file " << GetParam().name << " missing";
    file_ = *b;
  }
  Bytes file_;
};

std::string param_name(const ::testing::TestParamInfo<test::CorpusFile>& i) {
  std::string n = i.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

TEST_P(CorpusEnd, EndsExactlyAloneAndBeforeWhatFollows) {
  const std::string kind = GetParam().kind;
  EXPECT_EQ(walk_bytes(kind, file_), file_.size()) << "alone";
  const std::vector<std::pair<const char*, Bytes>> after = {
      {"zeros", Bytes(70000, 0)},
      {"random bytes", test::random_bytes(70000, 5)},
      // The next file of the image, whatever kind it is.
      {"a JPEG", *test::corpus_bytes("jpeg_baseline.jpg")},
      {"a ZIP", *test::corpus_bytes("zip_plain.zip")},
  };
  for (const auto& [what, tail] : after) {
    EXPECT_EQ(walk_bytes(kind, join({file_, tail})), file_.size()) << "followed by " << what;
  }
}

TEST_P(CorpusEnd, FromAMediumAtAnOddOffsetWithoutReadingPastTheCap) {
  const std::string kind = GetParam().kind;
  constexpr std::uint64_t at = 3 * 512 + 77;
  Bytes medium(at, 0xEE);
  const Bytes noise = test::random_bytes(1 << 20, 9);
  medium.insert(medium.end(), file_.begin(), file_.end());
  medium.insert(medium.end(), noise.begin(), noise.end());
  std::vector<test::ReadRecord> log;
  RawDevice dev("mem", std::make_unique<test::MemoryMedium>(medium, &log), 512);

  // A cap of the file's own length and one far beyond it give the same end.
  for (const std::uint64_t cap : {std::uint64_t{file_.size()}, std::uint64_t{file_.size()} + 300000}) {
    log.clear();
    DeviceSource src(dev, at, cap);
    EXPECT_EQ(walks().at(kind)(src), file_.size()) << "cap " << cap;
    const std::uint64_t bound = (at + cap + 511) / 512 * 512;  // reads are whole sectors
    for (const auto& r : log) EXPECT_LE(r.offset + r.length, bound) << "cap " << cap;
  }
  // A cap one byte short: the file is not all there, and no end beyond the cap comes out.
  DeviceSource cut(dev, at, file_.size() - 1);
  const auto end = walks().at(kind)(cut);
  if (end) {
    EXPECT_LT(*end, file_.size());
  }
}

TEST_P(CorpusEnd, CutShortGivesAbsentOrAnEndWithinTheCut) {
  const std::string kind = GetParam().kind;
  for (const double part : {0.02, 0.3, 0.5, 0.9, 0.999}) {
    const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(file_.size()) * part));
    const Bytes cut(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(n));
    const auto end = walk_bytes(kind, cut);
    if (end) {
      EXPECT_LE(*end, n) << "cut at " << n;
    }
  }
}

TEST_P(CorpusEnd, DamagedBytesNeverLeadPastTheLimit) {
  const std::string kind = GetParam().kind;
  // Deterministic damage: runs of random bytes over the head, where the structure
  // lives, and anywhere in the file.
  std::uint64_t x = 0x5EED + file_.size();
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 48; ++round) {
    Bytes bad = file_;
    const std::size_t span = round % 2 ? bad.size() : std::min<std::size_t>(bad.size(), 600);
    for (int k = 0; k < 1 + round % 4; ++k) {
      const std::size_t at = next() % span;
      const std::size_t len = std::min<std::size_t>(1 + next() % 8, bad.size() - at);
      for (std::size_t i = 0; i < len; ++i) bad[at + i] = static_cast<std::uint8_t>(next());
    }
    bad.resize(bad.size() + 4096, 0);
    const auto end = walk_bytes(kind, bad);
    if (end) {
      EXPECT_LE(*end, bad.size()) << "round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Carve, CorpusEnd, ::testing::ValuesIn(walked_files()), param_name);

// A walk takes only files of its own kind: handed any other corpus file it gives absent.
TEST(CorpusWalks, EveryWalkRefusesTheOtherKinds) {
  auto family = [](const std::string& kind) { return kind == "WAV" ? std::string("AVI") : kind; };
  for (const auto& f : test::corpus_files()) {
    const auto b = test::corpus_bytes(f.name);
    if (!b) GTEST_SKIP() << "corpus missing";
    for (const auto& [kind, walk] : walks()) {
      if (family(kind) == family(f.kind)) continue;
      MemorySource src(*b);
      EXPECT_EQ(walk(src), std::nullopt) << kind << " walk on " << f.name;
    }
  }
}

// A hand-made file, and what a walk must make of it.
template <class T>
struct EndCase {
  const char* what;
  Bytes bytes;
  std::optional<T> want;
};

template <class T, class WalkFn>
void expect_ends(const std::vector<EndCase<T>>& cases, WalkFn walk) {
  for (const EndCase<T>& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_EQ(walk(src), c.want) << c.what;
  }
}

// ---------------------------------------------------------------------------------
// RIFF: the form names the file.

TEST(RiffEnd, TheFormTypeNamesTheExtension) {
  for (const auto& [name, ext] : std::vector<std::pair<const char*, const char*>>{{"wav_sox_pcm16.wav", "wav"},
                                                                                  {"wav_ffmpeg_list.wav", "wav"},
                                                                                  {"avi_mjpeg.avi", "avi"},
                                                                                  {"avi_mpeg4_pcm.avi", "avi"}}) {
    const auto b = test::corpus_bytes(name);
    if (!b) GTEST_SKIP() << "corpus missing";
    MemorySource src(*b);
    EXPECT_EQ(_riff_end(src), (RiffEnd{b->size(), ext})) << name;
  }
}

Bytes riff(std::string_view form, std::uint32_t body) {
  Bytes b = join({textb("RIFF"), Bytes(4, 0), textb(form), Bytes(body - 4, 0x11)});
  test::put_u32le(b, 4, body);
  return b;
}

TEST(RiffEnd, OtherFormsAndBrokenHeads) {
  Bytes zero_size = riff("WAVE", 100);
  test::put_u32le(zero_size, 4, 0);
  Bytes too_long = riff("WAVE", 100);
  test::put_u32le(too_long, 4, 101);
  const std::vector<EndCase<RiffEnd>> cases = {
      {"WebP", riff("WEBP", 64), RiffEnd{72, "webp"}},
      {"form with padding", riff("CDR ", 40), RiffEnd{48, "cdr"}},
      {"form with a control byte", riff("WA\x01V", 40), std::nullopt},
      {"size 0 leaves no form", zero_size, std::nullopt},
      {"size past the limit", too_long, std::nullopt},
      {"no RIFF", join({textb("RIFX"), Bytes(60, 0)}), std::nullopt},
      // OpenDML: the AVIX chunks that follow belong to the AVI, any other RIFF does not.
      {"AVI with AVIX", join({riff("AVI ", 100), riff("AVIX", 50), riff("AVIX", 30)}), RiffEnd{108 + 58 + 38, "avi"}},
      {"AVI then a WAV", join({riff("AVI ", 100), riff("WAVE", 50)}), RiffEnd{108, "avi"}},
      {"WAV then AVIX-shaped bytes", join({riff("WAVE", 100), riff("AVIX", 50)}), RiffEnd{108, "wav"}},
  };
  expect_ends(cases, _riff_end);
}

// ---------------------------------------------------------------------------------
// GIF

// A GIF89a of one 1x1 image: screen descriptor with a 2-colour table, then `body`.
Bytes gif(const Bytes& body) { return join({textb("GIF89a"), hexb({1, 0, 1, 0, 0x80, 0, 0}), Bytes(6, 0x33), body}); }
const Bytes kImage = hexb({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});

// The header pass leaves a GIF's footer to the extraction pass when its head already shows
// that _gif_sound refuses it: the head never says so of a GIF _gif_sound takes, and says
// so of every one it refuses whose first block lies in the head's 64 bytes.
TEST(GifEnd, TheHeadRefusesOnlyWhatTheSoundCheckRefuses) {
  Bytes big_table = join({textb("GIF89a"), hexb({1, 0, 1, 0, 0x87, 0, 0})});  // 768 bytes of colour table
  big_table.resize(13 + 768, 0x33);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"one image", join({gif(join({kImage, hexb({0x3B})})), Bytes(10, 0)})},
      {"a comment first", gif(join({hexb({0x21, 0xFE, 1, 0x41, 0}), kImage, hexb({0x3B})}))},
      {"graphic control first", gif(join({hexb({0x21, 0xF9, 4, 0, 0, 0, 0, 0}), kImage}))},
      {"unknown block", gif(hexb({0x99, 0x3B}))},
      {"unknown extension", gif(hexb({0x21, 0x77, 0, 0x3B}))},
      {"no table, image", join({textb("GIF87a"), hexb({1, 0, 1, 0, 0x00, 0, 0}), kImage})},
      {"no table, junk", join({textb("GIF87a"), hexb({1, 0, 1, 0, 0x00, 0, 0}), Bytes(40, 0x42)})},
      {"the GIF flood",
       [] {
         Bytes b;
         for (int i = 0; i < 100; ++i) b = join({b, textb("GIF89a")});
         return b;
       }()},
      {"a table past the head", join({big_table, Bytes(20, 0x42)})},
  };
  for (const auto& [name, bytes] : cases) {
    MemorySource src(bytes);
    const bool sound = _gif_sound(src);
    Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, bytes.size())));
    const bool may = _gif_head_may_be_sound(ByteView(head));
    if (sound) {
      EXPECT_TRUE(may) << name;
    }
    const std::uint64_t first = 13 + ((bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0);
    if (first + 2 <= head.size()) {
      EXPECT_EQ(may, sound) << name;
    } else {
      EXPECT_TRUE(may) << name << ": its first block lies past the head";
    }
  }
}

TEST(GifEnd, BlocksUpToTheTrailer) {
  const Bytes comment_with_trailer_bytes = hexb({0x21, 0xFE, 4, 0x00, 0x3B, 0x00, 0x3B, 0});
  const std::vector<EndCase<std::uint64_t>> cases = {
      {"one image", join({gif(join({kImage, hexb({0x3B})})), Bytes(10, 0)}), 13 + 6 + 15 + 1},
      // 00 3B inside a comment is data, not the end.
      {"00 3B in a comment", gif(join({comment_with_trailer_bytes, kImage, hexb({0x3B})})), 13 + 6 + 8 + 15 + 1},
      {"no image before the trailer", gif(hexb({0x3B})), std::nullopt},
      {"unknown block", gif(join({kImage, hexb({0x99, 0x3B})})), std::nullopt},
      {"LZW code size 0", gif(join({hexb({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0x44, 0x01, 0}), hexb({0x3B})})),
       std::nullopt},
      {"sub-blocks run to the limit", gif(join({hexb({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2}), Bytes(200, 0x05)})),
       std::nullopt},
      {"no trailer", gif(kImage), std::nullopt},
      {"GIF88a", join({textb("GIF88a"), Bytes(30, 0)}), std::nullopt},
  };
  expect_ends(cases, _gif_end);
}

// ---------------------------------------------------------------------------------
// TIFF: hand-made little-endian files.

struct TiffEntry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
void put_u16le(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes an IFD at `at` of `b` (grown to fit) with `next` as its next-IFD pointer.
void put_ifd(Bytes& b, std::size_t at, const std::vector<TiffEntry>& entries, std::uint32_t next) {
  b.resize(std::max(b.size(), at + 2 + 12 * entries.size() + 4), 0);
  put_u16le(b, at, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = at + 2 + 12 * i;
    put_u16le(b, e, entries[i].tag);
    put_u16le(b, e + 2, entries[i].type);
    test::put_u32le(b, e + 4, entries[i].count);
    test::put_u32le(b, e + 8, entries[i].value);
  }
  test::put_u32le(b, at + 2 + 12 * entries.size(), next);
}
Bytes tiff_head(std::uint32_t first_ifd, std::size_t size) {
  Bytes b(size, 0);
  b[0] = 'I';
  b[1] = 'I';
  b[2] = 42;
  test::put_u32le(b, 4, first_ifd);
  return b;
}

TEST(TiffEnd, TheFurthestPieceOfEveryIfd) {
  Bytes strip = tiff_head(8, 4000);  // one strip at 1000 of 2000 bytes, the IFD before it
  put_ifd(strip, 8, {{273, 4, 1, 1000}, {279, 4, 1, 2000}}, 0);
  Bytes loop = strip;  // the IFD names itself as the next: walked once
  put_ifd(loop, 8, {{273, 4, 1, 1000}, {279, 4, 1, 2000}}, 8);
  Bytes chain = tiff_head(8, 5000);  // IFD0 -> IFD1 at 4000, whose out-of-line value ends last
  put_ifd(chain, 8, {{273, 4, 1, 100}, {279, 4, 1, 50}}, 4000);
  put_ifd(chain, 4000, {{270, 2, 40, 4500}}, 0);
  Bytes sub = tiff_head(8, 9000);  // SubIFDs: an array of two out of line, the second's strips ending last
  put_ifd(sub, 8, {{330, 4, 2, 200}}, 0);
  test::put_u32le(sub, 200, 300);
  test::put_u32le(sub, 204, 400);
  put_ifd(sub, 300, {{273, 4, 1, 1000}, {279, 4, 1, 10}}, 0);
  put_ifd(sub, 400, {{273, 4, 2, 500}, {279, 4, 2, 520}}, 0);
  test::put_u32le(sub, 500, 2000);
  test::put_u32le(sub, 504, 8000);
  test::put_u32le(sub, 520, 100);
  test::put_u32le(sub, 524, 777);
  Bytes exif = tiff_head(8, 3000);  // EXIF IFD with a maker note blob
  put_ifd(exif, 8, {{34665, 4, 1, 100}}, 0);
  put_ifd(exif, 100, {{37500, 7, 1500, 1200}}, 0);
  Bytes unknown_type = strip;  // readers skip entries of types they do not know
  put_ifd(unknown_type, 8, {{273, 4, 1, 1000}, {279, 4, 1, 2000}, {999, 77, 0xFFFFFFFF, 0xFFFFFFFF}}, 0);
  Bytes strip_past = strip;
  put_ifd(strip_past, 8, {{273, 4, 1, 1000}, {279, 4, 1, 3001}}, 0);
  Bytes counts_disagree = strip;
  put_ifd(counts_disagree, 8, {{273, 4, 1, 1000}, {279, 4, 2, 2000}}, 0);
  Bytes huge_count = strip;
  put_ifd(huge_count, 8, {{273, 3, 0x40000000, 16}, {279, 3, 0x40000000, 16}}, 0);
  Bytes next_past = strip;
  put_ifd(next_past, 8, {{273, 4, 1, 1000}, {279, 4, 1, 2000}}, 3999);
  Bytes empty_ifd = tiff_head(8, 100);
  put_ifd(empty_ifd, 8, {}, 0);
  Bytes many_subifds = tiff_head(8, 100);
  put_ifd(many_subifds, 8, {{330, 4, 100000, 40}}, 0);
  const std::vector<EndCase<std::uint64_t>> cases = {
      {"one strip", strip, 3000},
      {"an IFD that loops onto itself", loop, 3000},
      {"an IFD chain", chain, 4540},
      {"SubIFDs", sub, 8777},
      {"an EXIF IFD's maker note", exif, 2700},
      {"an entry of unknown type", unknown_type, 3000},
      {"a strip past the limit", strip_past, std::nullopt},
      {"offsets and counts of different lengths", counts_disagree, std::nullopt},
      {"a count past the limit", huge_count, std::nullopt},
      {"a next IFD past the limit", next_past, std::nullopt},
      {"an IFD of no entries", empty_ifd, std::nullopt},
      {"SubIFDs past any bound", many_subifds, std::nullopt},
      {"IFD0 inside the header", tiff_head(4, 100), std::nullopt},
  };
  expect_ends(cases, _tiff_end);
}

// ---------------------------------------------------------------------------------
// MP3: tag, frames, ID3v1.

// An ID3v2.3 tag whose body is `size` bytes.
Bytes id3(std::uint32_t size) {
  Bytes b = join({textb("ID3"), hexb({3, 0, 0}), Bytes(4, 0), Bytes(size, 0)});
  for (int k = 0; k < 4; ++k) b[6 + k] = static_cast<std::uint8_t>((size >> (7 * (3 - k))) & 0x7F);
  return b;
}
// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes.
Bytes frame(std::uint8_t fill = 0x55) { return join({hexb({0xFF, 0xFB, 0x90, 0x00}), Bytes(413, fill)}); }

TEST(Mp3End, TagFramesAndId3v1) {
  Bytes not_syncsafe = join({id3(20), frame()});
  not_syncsafe[9] = 0x80;
  Bytes other_rate = frame();
  other_rate[2] = 0x94;  // 48 kHz: another stream
  const Bytes v1 = join({textb("TAG"), Bytes(125, 0x20)});
  const Bytes f = frame();
  const Bytes big_tag = id3(100000);
  const std::vector<EndCase<std::uint64_t>> cases = {
      {"tag and three frames", join({id3(300), frame(), frame(), frame(), Bytes(500, 0)}), 310 + 3 * 417},
      {"then ID3v1", join({id3(300), frame(), frame(), v1, Bytes(10, 0)}), 310 + 2 * 417 + 128},
      {"a frame of another stream ends it", join({id3(30), frame(), other_rate, frame()}), 40 + 417},
      {"a frame cut by the limit is left out", join({id3(30), frame(), frame(), Bytes(100, 0)}), 40 + 417 + 417},
      {"cut inside the second frame", join({id3(30), frame(), Bytes(f.begin(), f.begin() + 200)}), 40 + 417},
      {"a tag without frames", join({id3(30), Bytes(1000, 0)}), std::nullopt},
      {"a size that is not syncsafe", not_syncsafe, std::nullopt},
      {"ID3 version 9", join({textb("ID3"), hexb({9, 0, 0, 0, 0, 0, 0}), frame()}), std::nullopt},
      {"a tag size past the limit", Bytes(big_tag.begin(), big_tag.begin() + 40), std::nullopt},
  };
  expect_ends(cases, _mp3_end);
}

// ---------------------------------------------------------------------------------
// PDF

// A marker ends the file unless the PDF's body goes on behind it (an incremental update,
// the rest of a linearised file); whatever else follows is not the PDF's.
TEST(PdfEnd, TheLastMarkerOfTheBodyThatGoesOn) {
  const Bytes rev1 = textb("%PDF-1.4\n1 0 obj\nendobj\n%%EOF\n");
  const Bytes rev2 = textb("2 0 obj\nendobj\ntrailer\n%%EOF\r\n");
  const Bytes rev3 = textb("\r\nxref\n0 1\ntrailer\n%%EOF");
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::uint64_t> want;
    std::uint64_t from = 5;
  };
  const std::vector<Case> cases = {
      {"an update after the first marker", join({rev1, rev2, textb("\x89PNG and what follows")}),
       rev1.size() + rev2.size()},
      {"a cross-reference table after it", join({rev1, rev3, Bytes(100, 0)}), rev1.size() + rev3.size()},
      {"two updates", join({rev1, rev2, rev3}), rev1.size() + rev2.size() + rev3.size()},
      {"another PDF behind it", join({rev1, textb("%PDF-1.5\n1 0 obj\n%%EOF\n")}), rev1.size()},
      {"zeros behind it", join({rev1, Bytes(500, 0), rev2}), rev1.size()},
      {"random bytes behind it", join({rev1, test::random_bytes(4000, 3), rev2}), rev1.size()},
      {"no object keyword", join({rev1, textb("12 0 obx\n%%EOF\n")}), rev1.size()},
      {"an update whose marker is missing", join({rev1, textb("3 0 obj\nendobj\n")}), rev1.size()},
      {"the search begins at a later marker", join({rev1, Bytes(10, ' '), rev1}), 2 * rev1.size() + 10, rev1.size()},
      {"a marker at the very end", textb("%PDF-1.7 x %%EOF"), 16},
      {"a marker and a lone CR", textb("%PDF-1.7 x %%EOF\r"), 17},
      {"no marker", textb("%PDF-1.7 1 0 obj endobj"), std::nullopt},
      {"no PDF", textb("%PDX-1.4 %%EOF\n"), std::nullopt},
  };
  for (const Case& c : cases) {
    MemorySource src(c.bytes);
    EXPECT_EQ(_pdf_end(src, c.from), c.want) << c.what;
  }
}

TEST(PdfEnd, AMarkerAcrossReadChunks) {
  // The walk reads in 1 MiB pieces; a marker over the seam is still found.
  Bytes pdf = join({textb("%PDF-1.4\n"), Bytes(1048576 - 9 + 3, ' '), textb("%%EOF\n"), Bytes(5000, ' ')});
  MemorySource src(pdf);
  EXPECT_EQ(_pdf_end(src), 1048576 + 3 + 6);
}

// ---------------------------------------------------------------------------------
// ZIP

TEST(ZipEnd, TheRecordThatClosesTheArchiveWithItsComment) {
  const auto plain = test::corpus_bytes("zip_plain.zip");
  const auto comment = test::corpus_bytes("zip_comment.zip");
  if (!plain || !comment) GTEST_SKIP() << "corpus missing";
  // The comment is there to be kept: its end record lies before it.
  const ByteView cv(*comment);
  EXPECT_GT(cv.u16le(comment->size() - 22 - cv.u16le(comment->size() - 2) + 20), 0u);

  // An archive holding another one stored: the inner end record comes first and must
  // not end the outer archive.
  Bytes inner = *plain;
  Bytes outer = join({hexb({0x50, 0x4B, 0x03, 0x04}), Bytes(26, 0), inner});
  const std::uint64_t cd_at = outer.size();
  outer = join({outer, hexb({0x50, 0x4B, 0x01, 0x02}), Bytes(42, 0)});
  const std::uint64_t eocd_at = outer.size();
  Bytes eocd = join({hexb({0x50, 0x4B, 0x05, 0x06}), Bytes(18, 0)});
  eocd[8] = eocd[10] = 1;
  test::put_u32le(eocd, 12, static_cast<std::uint32_t>(eocd_at - cd_at));
  test::put_u32le(eocd, 16, static_cast<std::uint32_t>(cd_at));
  outer = join({outer, eocd, Bytes(100, 0)});
  MemorySource src(outer);
  EXPECT_EQ(_zip_end(src), eocd_at + 22);

  struct Case {
    const char* what;
    std::size_t field;  // offset in the end record
    std::uint32_t value;
    int width;
  };
  for (const Case& c :
       std::vector<Case>{{"a spanned archive", 4, 1, 2},
                         {"entries disagree", 8, 2, 2},
                         {"directory size off by one", 12, static_cast<std::uint32_t>(eocd_at - cd_at) + 1, 4},
                         {"a comment past the limit", 20, 5000, 2}}) {
    Bytes bad = outer;
    const std::size_t at = static_cast<std::size_t>(eocd_at + c.field);
    if (c.width == 2) {
      put_u16le(bad, at, static_cast<std::uint16_t>(c.value));
    } else {
      test::put_u32le(bad, at, c.value);
    }
    MemorySource s(bad);
    // The inner record is no fallback: its offsets count from the inner archive.
    EXPECT_EQ(_zip_end(s), std::nullopt) << c.what;
  }
}

TEST(ZipEnd, Zip64RecordsMustLeadToTheDirectory) {
  const auto z = test::corpus_bytes("zip64_stored.zip");
  if (!z) GTEST_SKIP() << "corpus missing";
  const ByteView v(*z);
  const std::size_t eocd = z->size() - 22;
  ASSERT_EQ(v.u32le(eocd - 20), 0x07064B50u) << "the fixture must carry ZIP64 records";
  Bytes bad = *z;
  bad[eocd - 20 + 8] ^= 0x01;  // the locator points one byte off
  MemorySource src(bad);
  EXPECT_EQ(_zip_end(src), std::nullopt);
}

// ---------------------------------------------------------------------------------
// 7z, SQLite, OLE, gzip: damaged fields of real files.

struct FieldCase {
  const char* what;
  const char* file;
  std::function<void(Bytes&)> damage;
  // Absent, or the end of the damaged file when it stays whole.
  std::optional<std::uint64_t> want;
};

class DamagedField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(DamagedField, GivesTheEndOrAbsent) {
  const FieldCase& c = GetParam();
  const auto b = test::corpus_bytes(c.file);
  if (!b) GTEST_SKIP() << "corpus missing";
  Bytes bad = *b;
  c.damage(bad);
  const std::string kind = [&] {
    for (const auto& f : test::corpus_files())
      if (std::string(f.name) == c.file) return std::string(f.kind);
    return std::string();
  }();
  EXPECT_EQ(walk_bytes(kind, bad), c.want);
}

void put_u32be(Bytes& b, std::size_t at, std::uint32_t v) { test::put_u32be(b, at, v); }

INSTANTIATE_TEST_SUITE_P(
    Carve, DamagedField,
    ::testing::Values(
        FieldCase{"7z_start_header_crc", "7z_lzma2.7z", [](Bytes& b) { b[8] ^= 1; }, std::nullopt},
        FieldCase{"7z_next_header_past_limit", "7z_lzma2.7z",
                  [](Bytes& b) {
                    b[12 + 3] = 0x7F;  // a larger offset, with the start header's checksum made to fit
                    const uLong crc = crc32(0, b.data() + 12, 20);
                    test::put_u32le(b, 8, static_cast<std::uint32_t>(crc));
                  },
                  std::nullopt},
        FieldCase{"7z_next_header_bytes_damaged", "7z_lzma2.7z", [](Bytes& b) { b[b.size() - 3] ^= 0x10; },
                  std::nullopt},
        FieldCase{"sqlite_stale_page_count", "sqlite_rows.sqlite", [](Bytes& b) { b[92 + 3] ^= 1; }, std::nullopt},
        FieldCase{"sqlite_page_size_not_power_of_two", "sqlite_rows.sqlite",
                  [](Bytes& b) {
                    b[16] = 0x0F;
                    b[17] = 0x00;
                  },
                  std::nullopt},
        FieldCase{"sqlite_count_past_limit", "sqlite_rows.sqlite",
                  [](Bytes& b) { put_u32be(b, 28, ByteView(b).u32be(28) + 1); }, std::nullopt},
        FieldCase{"sqlite_page_size_one_means_64k", "sqlite_small_pages.sqlite",
                  [](Bytes& b) {
                    b[16] = 0;
                    b[17] = 1;
                    put_u32be(b, 28, 1);
                    b.resize(65536 + 100, 0);
                  },
                  65536},
        FieldCase{"ole_fat_sector_past_limit", "ole_writer_letter.doc",
                  [](Bytes& b) { test::put_u32le(b, 76, 0x00100000); }, std::nullopt},
        FieldCase{"ole_difat_loop", "ole_writer_letter.doc",
                  [](Bytes& b) {
                    // More FAT sectors than the header and one DIFAT sector hold, in a
                    // file long enough for them, and a DIFAT chain that loops on itself.
                    b.resize(400 * 512, 0);
                    test::put_u32le(b, 44, 300);
                    test::put_u32le(b, 68, 0);
                    test::put_u32le(b, 512 + 508, 0);
                  },
                  std::nullopt},
        FieldCase{"ole_wrong_sector_shift", "ole_gnumeric_small.xls", [](Bytes& b) { b[30] = 12; }, std::nullopt},
        FieldCase{"ole_directory_past_used_sectors", "ole_gnumeric_small.xls",
                  [](Bytes& b) { test::put_u32le(b, 48, 5000); }, std::nullopt},
        FieldCase{"gzip_crc", "gzip_single.gz", [](Bytes& b) { b[b.size() - 6] ^= 1; }, std::nullopt},
        FieldCase{"gzip_length", "gzip_single.gz", [](Bytes& b) { b[b.size() - 2] ^= 1; }, std::nullopt},
        FieldCase{"gzip_second_member_damaged", "gzip_members.gz", [](Bytes& b) { b[b.size() - 100] ^= 0x41; },
                  std::nullopt},
        FieldCase{"gzip_garbage_after_members", "gzip_members.gz",
                  [](Bytes& b) {
                    const Bytes junk = {0x1F, 0x8B, 0x09, 0, 0};
                    b.insert(b.end(), junk.begin(), junk.end());
                  },
                  3463}),
    [](const auto& i) { return std::string(i.param.what); });

TEST(GzipEnd, MembersThatFollowAreJoined) {
  const auto one = test::corpus_bytes("gzip_single.gz");
  if (!one) GTEST_SKIP() << "corpus missing";
  // Another gzip file right behind is, to the stream, one more member.
  const Bytes two = join({*one, *one, test::random_bytes(1000, 3)});
  MemorySource src(two);
  EXPECT_EQ(_gzip_end(src), 2 * one->size());
}

TEST(OleEnd, SectorsOf4KiB) {
  // A version-4 compound file: a 4096-byte header sector, one FAT sector, one directory
  // sector, one stream sector; the FAT marks sectors 0 to 2 used.
  Bytes b(4096 * 4, 0);
  const Bytes sig = hexb({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  std::copy(sig.begin(), sig.end(), b.begin());
  put_u16le(b, 24, 0x3E);
  put_u16le(b, 26, 4);
  put_u16le(b, 28, 0xFFFE);
  put_u16le(b, 30, 12);
  put_u16le(b, 32, 6);
  test::put_u32le(b, 44, 1);  // one FAT sector
  test::put_u32le(b, 48, 1);  // directory at sector 1
  test::put_u32le(b, 60, 0xFFFFFFFE);
  test::put_u32le(b, 68, 0xFFFFFFFE);
  test::put_u32le(b, 76, 0);  // the FAT in sector 0
  for (std::size_t i = 1; i < 109; ++i) test::put_u32le(b, 76 + 4 * i, 0xFFFFFFFF);
  for (std::size_t i = 0; i < 1024; ++i) test::put_u32le(b, 4096 + 4 * i, 0xFFFFFFFF);
  test::put_u32le(b, 4096 + 0, 0xFFFFFFFD);
  test::put_u32le(b, 4096 + 4, 0xFFFFFFFE);
  test::put_u32le(b, 4096 + 8, 0xFFFFFFFE);
  b.resize(b.size() + 4096, 0x77);  // what follows the file
  MemorySource src(b);
  EXPECT_EQ(_ole_end(src), 4096u * 4);
}

// ---------------------------------------------------------------------------------
// The source itself.

TEST(EndSource, ServesNothingAtOrPastTheLimit) {
  const Bytes data = test::random_bytes(200000, 4);
  MemorySource src(data);
  EXPECT_TRUE(src.get(0, 200000));
  EXPECT_TRUE(src.get(199999, 1));
  EXPECT_FALSE(src.get(199999, 2));
  EXPECT_FALSE(src.get(200000, 1));
  EXPECT_TRUE(src.get(200000, 0));
  EXPECT_FALSE(src.get(UINT64_MAX, 2));
  // Views of both ends of the window are the medium's bytes.
  const auto a = src.get(70000, 4);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->u32le(0), ByteView(data).u32le(70000));
  const auto b = src.get(3, 8);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->u64le(0), ByteView(data).u64le(3));
}

TEST(EndSource, AMediumsEndLowersTheLimit) {
  RawDevice dev = test::memory_device(Bytes(10000, 1));
  DeviceSource src(dev, 4000, 1 << 20);
  EXPECT_EQ(src.limit(), 6000u);
  DeviceSource past(dev, 20000, 1 << 20);
  EXPECT_EQ(past.limit(), 0u);
  // A medium that cannot tell its size: the cap alone bounds the walk.
  auto medium = std::make_unique<test::MemoryMedium>(Bytes(10000, 1));
  medium->report_size(std::nullopt);
  RawDevice blind("mem", std::move(medium), 512);
  DeviceSource capped(blind, 4000, 1 << 20);
  EXPECT_EQ(capped.limit(), 1u << 20);
}

}  // namespace
}  // namespace sorvel
