// Camera raw files (tests/fixtures/raw, cut small from real samples and laid out from
// published formats by scripts/make-raw-fixtures): each found, ended where its structure
// ends and named for what it is, alone and among others on a card.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/carve/carver.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

struct RawCase {
  const char* file;
  const char* ext;
  const char* sig_name;
  std::uint64_t short_of = 0;  // bytes behind the structure's end that no structure points at
  friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.file; }
};

const std::vector<RawCase> kRaw = {
    {"nikon_d1.nef", "nef", "Nikon RAW"},
    {"sony_slt_a55v.arw", "arw", "Sony RAW"},
    {"canon_1ds_mark3.cr2", "cr2", "Canon RAW"},
    {"canon_r6.cr3", "cr3", "Canon RAW 3"},
    {"fujifilm_x_t1.raf", "raf", "Fujifilm RAW"},
    {"olympus_e_m10.orf", "orf", "Olympus RAW"},
    {"panasonic_dmc_gx7.rw2", "rw2", "Panasonic RAW"},
    {"gopro_hero8.gpr", "gpr", "GoPro RAW"},
    // The camera pads its last tile with 58 bytes that no IFD points at: the DNG ends at
    // that tile, a whole file all the same.
    {"blackmagic_pocket_4k.dng", "dng", "Digital negative (DNG)", 58},
};

std::optional<Bytes> raw_bytes(const std::string& name) {
  const auto unpacked = test::unpacked_fixture("raw/" + name + ".xz");
  if (!unpacked) return std::nullopt;
  return test::read_file(*unpacked);
}

CarveOptions defer() {
  CarveOptions o;
  o.deliver = Delivery::defer;
  o.block_size = 65536;
  return o;
}

class RawFile : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawFile, IsFoundWholeAndNamedAlone) {
  const RawCase& c = GetParam();
  const auto file = raw_bytes(c.file);
  if (!file) GTEST_SKIP() << "raw fixture missing";
  constexpr std::uint64_t at = 4096 + 512;
  Bytes medium(at, 0);
  medium.insert(medium.end(), file->begin(), file->end());
  medium.resize(medium.size() + 65536, 0);
  RawDevice dev("card", std::make_unique<test::MemoryMedium>(medium), 512);
  const auto got = carve(dev, "", defer()).files;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].offset, at);
  EXPECT_EQ(got[0].size, file->size() - c.short_of);
  EXPECT_EQ(got[0].ext, c.ext);
  EXPECT_EQ(got[0].sig_name, c.sig_name);
  EXPECT_EQ(got.size(), 1u) << "its previews lie inside it";
}

INSTANTIATE_TEST_SUITE_P(Raw, RawFile, ::testing::ValuesIn(kRaw), [](const auto& i) {
  std::string n = i.param.file;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Every raw file on one card, random bytes between them as a card's free space holds:
// each one exact, and nothing else.
TEST(RawCard, EveryRawFileComesBackExactAndNothingElse) {
  Bytes medium(512, 0);
  std::vector<Recovered> want;
  std::uint64_t seed = 1;
  for (const RawCase& c : kRaw) {
    const auto file = raw_bytes(c.file);
    if (!file) GTEST_SKIP() << "raw fixture missing";
    const Bytes gap = test::random_bytes(1000 + 3000 * seed, seed);
    ++seed;
    medium.insert(medium.end(), gap.begin(), gap.end());
    want.push_back({"", c.sig_name, c.ext, medium.size(), file->size() - c.short_of, {}});
    medium.insert(medium.end(), file->begin(), file->end());
  }
  medium.resize(medium.size() + 65536, 0);
  RawDevice dev("card", std::make_unique<test::MemoryMedium>(medium), 512);
  const auto got = carve(dev, "", defer()).files;
  std::vector<std::string> a, b;
  for (const auto& r : got) a.push_back(r.ext + "@" + std::to_string(r.offset) + "+" + std::to_string(r.size));
  for (const auto& r : want) b.push_back(r.ext + "@" + std::to_string(r.offset) + "+" + std::to_string(r.size));
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace sorvel
