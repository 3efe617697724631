// The results page's filters and counts as pure functions of the tiles: no Qt, no window.
#include "app/results/tile_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/results/tile_counts.hpp"
#include "engine/catalogue.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel::app {
namespace {

// Fills by hand the fields the filters and counts work on. The tile keeps only the address of its
// category, so category_of() has to return a reference to something that lasts.
Tile tile(const std::string& path, const std::string& ext, TileStatus status) {
  Tile t;
  t.rec = Recovered{path, "fs", ext, 0, 10, {{0, 10}}};
  t.name = std::string(file_name_of(path));
  t.name_lower = platform::unicode_lower(t.name);
  t.cat = &category_of(ext);
  t.status = status;
  return t;
}

// Built once and shared. The expected lists below name tiles by their position here, so a tile
// inserted in the middle shifts the numbers after it.
const std::vector<Tile>& sample() {
  static const std::vector<Tile> tiles = {
      tile("DCIM/IMG_0001.JPG", "jpg", TileStatus::live),                // 0
      tile("DCIM/IMG_0002.JPG", "jpg", TileStatus::deleted),             // 1
      tile("holiday photo.png", "png", TileStatus::deleted),             // 2
      tile("clip.mp4", "mp4", TileStatus::live),                         // 3
      tile("jpg_000123456.jpg", "jpg", TileStatus::unknown),             // 4: carved
      tile("notes.txt", "txt", TileStatus::live),                        // 5: outside the table
      tile("README", "", TileStatus::deleted),                           // 6: no extension
      tile("ΦΩΤΟΓΡΑΦΙΑ_very_long_name.heic", "heic", TileStatus::live),  // 7
  };
  return tiles;
}

// The sort key stays at its default in these cases, so the result comes in found order.
std::vector<std::uint32_t> shown(const FilterState& s) { return visible_tiles(sample(), s); }

struct FilterCase {
  const char* name;
  FilterState state;
  std::vector<std::uint32_t> visible;
};

TEST(TileFilter, TreeStatusAndSearchCombine) {
  // The filters narrow each other: Photo gives 0, 1, 2, 4, 7, of which 1 and 2 are deleted, and
  // the search for "0002" leaves only 1.
  const std::vector<FilterCase> cases = {
      {"everything", {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"photo category", {{TreeKind::cat, "Photo"}, StatusFilter::all, ""}, {0, 1, 2, 4, 7}},
      {"jpg extension only", {{TreeKind::ext, "jpg"}, StatusFilter::all, ""}, {0, 1, 4}},
      {"others takes txt and no extension", {{TreeKind::cat, "Others"}, StatusFilter::all, ""}, {5, 6}},
      {"empty extension item", {{TreeKind::ext, ""}, StatusFilter::all, ""}, {6}},
      {"deleted only", {{}, StatusFilter::deleted, ""}, {1, 2, 6}},
      {"existing only leaves carved out", {{}, StatusFilter::live, ""}, {0, 3, 5, 7}},
      {"photo and deleted", {{TreeKind::cat, "Photo"}, StatusFilter::deleted, ""}, {1, 2}},
      {"photo, deleted and a search", {{TreeKind::cat, "Photo"}, StatusFilter::deleted, "0002"}, {1}},
      {"all three, nothing passes", {{TreeKind::ext, "png"}, StatusFilter::live, "holiday"}, {}},
      {"search matches the whole name, not the caption's 16", {{}, StatusFilter::all, "long_name"}, {7}},
      {"search is case blind", {{}, StatusFilter::all, "img_000"}, {0, 1}},
      {"search is trimmed", {{}, StatusFilter::all, "  JPG \t"}, {0, 1, 4}},
      {"inner spaces count", {{}, StatusFilter::all, "y p"}, {2}},
      {"spaces only filter nothing", {{}, StatusFilter::all, "   "}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"search lower-cases beyond ASCII", {{}, StatusFilter::all, "ΦΩΤΟ"}, {7}},
      {"a category that has no tiles", {{TreeKind::cat, "Audio"}, StatusFilter::all, ""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.state), c.visible) << c.name;
    // Asks passes() about each tile as well, including those left out, so the test for one tile
    // and the sweep over the list cannot drift apart.
    for (std::size_t i = 0; i < sample().size(); ++i) {
      const bool in = std::find(c.visible.begin(), c.visible.end(), i) != c.visible.end();
      EXPECT_EQ(passes(sample()[i], c.state), in) << c.name << " tile " << i;
    }
  }
}

// The key loses the white space at its ends but keeps inner spaces. A text of nothing but white
// space gives an empty key, which is why such a search hides nothing.
TEST(TileFilter, SearchKeys) {
  EXPECT_EQ(search_key("  MiXeD Case  "), "mixed case");
  EXPECT_EQ(search_key("\t\n "), "");
  // The ASCII shortcut and the full mapping agree.
  for (const char* text : {"IMG_0001.JPG", "Mixed Case 42", "ΦΩΤΟ.JPG", "İSTANBUL", "ǅ", ""}) {
    EXPECT_EQ(lower_text(text), platform::unicode_lower(text)) << text;
  }
}

// Both kinds of slash end a folder part, and a path without either is returned whole.
TEST(TileFilter, FileNames) {
  EXPECT_EQ(file_name_of("DCIM/100CANON/IMG_1.JPG"), "IMG_1.JPG");
  EXPECT_EQ(file_name_of("C:\\x\\y.doc"), "y.doc");
  EXPECT_EQ(file_name_of("plain"), "plain");
}

// Categories are looked up by their bare name and extensions with "ext:" in front, so "ext:" alone
// stands for files without an extension.
TEST(TileCounts, CountEveryTileAndRememberFirstArrival) {
  TileCounts counts;
  for (const char* ext : {"mp4", "jpg", "txt", "png", "jpg", "", "mov", "gz"}) {
    counts.add(tile(std::string("f.") + ext, ext, TileStatus::live));
  }
  // The three categories add up to the total: 2 videos, 3 photos and 3 others.
  EXPECT_EQ(counts.total(), 8u);
  EXPECT_EQ(counts.count("Video"), 2u);
  EXPECT_EQ(counts.count("Photo"), 3u);
  EXPECT_EQ(counts.count("Others"), 3u);  // txt, none, gz
  EXPECT_EQ(counts.count("ext:jpg"), 2u);
  EXPECT_EQ(counts.count("ext:txt"), 1u);
  EXPECT_EQ(counts.count("ext:"), 1u);
  // A name that was never counted gives zero rather than an error.
  EXPECT_EQ(counts.count("System File"), 0u);
  EXPECT_EQ(counts.category_order(), (std::vector<std::string>{"Video", "Photo", "Others"}));
  // The second jpg raises the count but does not list the extension again, so jpg stays ahead of
  // png.
  EXPECT_EQ(counts.listed_exts("Photo"), (std::vector<std::string>{"jpg", "png"}));
  EXPECT_EQ(counts.listed_exts("Video"), (std::vector<std::string>{"mp4", "mov"}));
  // Only the category's own extensions get items: txt and the empty one do not.
  EXPECT_EQ(counts.listed_exts("Others"), (std::vector<std::string>{"gz"}));
}

}  // namespace
}  // namespace sorvel::app
