// The deep scan on a damaged card and on one that goes away while it runs: sectors that
// cannot be read inside carved files, and a medium whose reads start failing or coming
// back short part of the way through. The carve always ends, counts what it could not
// read once a sector, and still delivers what it found.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/carve/carver.hpp"
#include "tests/engine/carve/corpus.hpp"
#include "tests/engine/carve/test_media.hpp"
#include "tests/support/memory_medium.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

CarveOptions defer_opts(std::uint64_t block_size) {
  CarveOptions o;
  o.deliver = Delivery::defer;
  o.block_size = block_size;
  return o;
}

bool has_ext(const test::Placed& p, const std::string& ext) {
  return std::find(p.file->exts.begin(), p.file->exts.end(), ext) != p.file->exts.end();
}

// Where in a file its bad sector lies.
enum class Where { head, middle, last };

struct DamageCase {
  const char* name;
  std::size_t every;  // every n-th corpus file is damaged
  Where where;        // in which of its sectors
  std::uint64_t block_size;
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedCorpus : public ::testing::TestWithParam<DamageCase> {};

// The sector of `p` that `where` names; never one that another file shares.
std::optional<std::uint64_t> sector_in(const test::Placed& p, Where where) {
  const std::uint64_t first = (p.offset + 511) / 512, last = (p.offset + p.size) / 512;  // whole sectors only
  if (last <= first || (where != Where::head && last - first < 2)) return std::nullopt;
  switch (where) {
    case Where::head:
      return first;
    case Where::middle:
      return first + (last - first) / 2;
    case Where::last:
      return last - 1;
  }
  return std::nullopt;
}

// Every file whose bytes all read comes back exact, even behind a damaged one whose
// structure, read with zeros, would claim more than the file holds; nearly every damaged
// file is still found at its offset unless its first sector is the bad one; and each bad sector counts once
// although the header pass and the end walks both meet it.
TEST_P(DamagedCorpus, FinishesCountsEachSectorOnceAndDeliversTheFiles) {
  const DamageCase& c = GetParam();
  const auto img = test::lay_corpus(test::Gap::zeros);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  std::set<std::uint64_t> bad;
  std::set<std::size_t> damaged;
  for (std::size_t i = 0; i < img->placed.size(); i += c.every)
    if (const auto s = sector_in(img->placed[i], c.where)) bad.insert(*s), damaged.insert(i);
  ASSERT_GT(bad.size(), 4u);

  RawDevice dev("mem", std::make_unique<test::MemoryMedium>(img->bytes, nullptr, bad), 512);
  const CarveResult r = carve(dev, "", defer_opts(c.block_size));
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(dev.unreadable_sectors(), bad.size());
  EXPECT_GE(dev.bad_sectors(), bad.size());

  std::map<std::uint64_t, const Recovered*> at;
  std::string missing;
  for (const Recovered& f : r.files) at[f.offset] = &f;
  for (std::size_t i = 0; i < img->placed.size(); ++i) {
    const test::Placed& p = img->placed[i];
    const auto it = at.find(p.offset);
    if (!damaged.count(i)) {
      ASSERT_NE(it, at.end()) << p.file->name << " is not delivered";
      EXPECT_EQ(it->second->size, p.size) << p.file->name;
      EXPECT_TRUE(has_ext(p, it->second->ext)) << p.file->name << " as " << it->second->ext;
    } else if (c.where != Where::head && it == at.end()) {
      missing += std::string(" ") + p.file->name;
    }
  }
  // A damaged file falls back to its row's cruder rule, which may make it too short to
  // keep (a gzip member whose stream broke ends at the next member's header).
  EXPECT_LE(std::count(missing.begin(), missing.end(), ' '), static_cast<long>(damaged.size() / 4))
      << "damaged files not delivered:" << missing;
}

INSTANTIATE_TEST_SUITE_P(Carve, DamagedCorpus,
                         ::testing::Values(DamageCase{"every_fifth_in_its_middle", 5, Where::middle, 65536},
                                           DamageCase{"every_fourth_in_its_last_sector", 4, Where::last, 65536},
                                           DamageCase{"every_sixth_in_its_header", 6, Where::head, 65536},
                                           DamageCase{"every_third_in_its_middle_small_blocks", 3, Where::middle,
                                                      4096}),
                         [](const auto& i) { return std::string(i.param.name); });

// Copied out, a damaged file keeps its length with zeros where the sector was, and the
// sector still counts once though the scan, the walk and the copy each read it.
TEST(DamagedCarveToFiles, ADamagedFileIsCopiedWithZerosInPlace) {
  const auto img = test::lay_corpus(test::Gap::zeros);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  const auto jpeg = std::find_if(img->placed.begin(), img->placed.end(),
                                 [](const test::Placed& p) { return std::string(p.file->kind) == "JPEG"; });
  ASSERT_NE(jpeg, img->placed.end());
  const std::uint64_t bad = *sector_in(*jpeg, Where::middle);
  RawDevice dev("mem", std::make_unique<test::MemoryMedium>(img->bytes, nullptr, std::set<std::uint64_t>{bad}), 512);
  test::TempDir dir;
  CarveOptions o;
  o.only_exts = {"jpg"};
  const auto files = carve(dev, (dir / "out").string(), o).files;
  const auto got =
      std::find_if(files.begin(), files.end(), [&](const Recovered& f) { return f.offset == jpeg->offset; });
  ASSERT_NE(got, files.end());
  ASSERT_EQ(got->size, jpeg->size);
  Bytes want(img->bytes.begin() + static_cast<std::ptrdiff_t>(jpeg->offset),
             img->bytes.begin() + static_cast<std::ptrdiff_t>(jpeg->offset + jpeg->size));
  std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(bad * 512 - jpeg->offset), 512, std::uint8_t{0});
  EXPECT_EQ(test::read_file(got->path), want);
  EXPECT_EQ(dev.unreadable_sectors(), 1u);
}

// ---------------------------------------------------------------- a medium that goes away

// How the medium fails once it has gone: as a pulled card's reads do, or as an image
// file cut short does.
enum class Gone { eio, enodev, short_reads };

// A medium that goes away once a read reaches `at`: every read from then on fails (or
// brings nothing), whatever its offset. The size it reports stays what it was.
class VanishingMedium final : public platform::RawFile {
 public:
  VanishingMedium(Bytes data, std::uint64_t at, Gone how) : data_(std::move(data)), at_(at), how_(how) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
    if (offset + buf.size() > at_) gone_ = true;
    if (gone_) {
      if (how_ == Gone::short_reads) return 0;
      throw std::system_error(how_ == Gone::eio ? EIO : ENODEV, std::system_category(), "medium gone");
    }
    const std::size_t n = std::min<std::size_t>(buf.size(), data_.size() - std::min<std::size_t>(offset, data_.size()));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), n, buf.begin());
    return n;
  }
  std::optional<std::uint64_t> size() override { return data_.size(); }

 private:
  Bytes data_;
  std::uint64_t at_;
  Gone how_;
  std::atomic<bool> gone_{false};
};

struct VanishCase {
  const char* name;
  Gone how;
  double at;  // the fraction of the medium the reads reach before it goes
  std::uint64_t block_size;
  friend void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }
};

class VanishingCorpus : public ::testing::TestWithParam<VanishCase> {};

// The carve ends, reports what could not be read, and delivers, in order, files found
// before the medium went and nothing from beyond where its reads had come; a device that
// is gone (ENODEV) ends it with that error.
TEST_P(VanishingCorpus, EndsWithTheFilesFoundSoFar) {
  const VanishCase& c = GetParam();
  const auto img = test::lay_corpus(test::Gap::mixed);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  const auto at = static_cast<std::uint64_t>(static_cast<double>(img->bytes.size()) * c.at);
  RawDevice dev("mem", std::make_unique<VanishingMedium>(img->bytes, at, c.how), 512);
  const auto t0 = std::chrono::steady_clock::now();
  if (c.how == Gone::enodev) {
    // A device that is gone ends the carve with its error where the reader knows the
    // error for one (Linux's ENODEV), or with the files so far where it does not.
    try {
      (void)carve(dev, "", defer_opts(c.block_size));
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENODEV);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "it ends, and soon";
    return;
  }
  const CarveResult r = carve(dev, "", defer_opts(c.block_size));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60)) << "it ends, and soon";
  EXPECT_FALSE(r.cancelled);
  if (c.how == Gone::short_reads) {
    EXPECT_EQ(dev.unreadable_sectors(), 0u) << "bytes that are not there are not bad sectors";
  } else {
    EXPECT_GT(dev.unreadable_sectors(), 0u);
    EXPECT_EQ(dev.last_read_error().value(), EIO);
  }
  std::uint64_t last = 0;
  for (const Recovered& f : r.files) {
    EXPECT_GE(f.offset, last) << "in offset order";
    last = f.offset;
    EXPECT_LT(f.offset, at + c.block_size + (1u << 20)) << "found only where the reads had come";
    EXPECT_LE(f.offset + f.size, img->bytes.size());
  }
  // The first files lay well before the point: their headers were seen.
  if (c.at > 0.2) {
    EXPECT_FALSE(r.files.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Carve, VanishingCorpus,
                         ::testing::Values(VanishCase{"eio_at_the_start", Gone::eio, 0.0, 65536},
                                           VanishCase{"eio_half_way", Gone::eio, 0.5, 65536},
                                           VanishCase{"enodev_half_way_small_blocks", Gone::enodev, 0.5, 4096},
                                           VanishCase{"short_reads_half_way", Gone::short_reads, 0.5, 65536},
                                           VanishCase{"short_reads_near_the_end", Gone::short_reads, 0.9, 262144}),
                         [](const auto& i) { return std::string(i.param.name); });

#ifndef _WIN32
// An image file cut short while it is carved: the first read past its new end fails the
// carve with what happened; the files delivered before it stand.
TEST(VanishingImage, AnImageTruncatedMidScanEndsTheCarve) {
  const auto img = test::lay_corpus(test::Gap::zeros);
  if (!img) GTEST_SKIP() << "the corpus under tests/fixtures/corpus is missing";
  test::TempDir dir;
  const fs::path path = dir / "card.img";
  test::write_file(path, img->bytes);
  const std::uint64_t cut = img->bytes.size() / 3 / 512 * 512;
  CarveOptions o = defer_opts(65536);
  bool cut_done = false;
  o.progress = [&](std::uint64_t done, std::uint64_t, std::uint64_t) {
    if (!cut_done && done >= cut / 2) {
      fs::resize_file(path, cut);
      cut_done = true;
    }
  };
  std::vector<Recovered> files;
  o.on_file = [&](const Recovered& f) { files.push_back(f); };
  try {
    (void)carve(path.string(), "", o);
    ADD_FAILURE() << "the carve ended as if the image were whole";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("shrank"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(cut_done);
  ASSERT_FALSE(files.empty());
  for (const Recovered& f : files) EXPECT_LE(f.offset + f.size, cut);
  // What lay wholly before the cut and was read before it comes back exact.
  const test::Placed& first = img->placed.front();
  ASSERT_LT(first.offset + first.size, cut / 2);
  EXPECT_EQ(files.front().offset, first.offset);
}
#endif

}  // namespace
}  // namespace sorvel
