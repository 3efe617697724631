// The grid's orders as a pure function of the tiles, and the model that keeps them while
// tiles arrive.
#include "app/results/tile_sort.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/results/tile_filter.hpp"
#include "app/results/tile_model.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel::app {
namespace {

Tile tile(const std::string& name, const std::string& ext, std::uint64_t size, std::optional<std::string> date) {
  Tile t;
  t.rec = Recovered{name, "fs", ext, 0, size, {{0, size}}};
  t.name = name;
  t.name_lower = platform::unicode_lower(name);
  t.date = std::move(date);
  return t;
}

const std::vector<Tile> kTiles = {
    tile("b.jpg", "jpg", 300, "2021-06-02 10:00"),  // 0
    tile("A.png", "png", 100, std::nullopt),        // 1
    tile("c.jpg", "jpg", 300, "2023-01-01 09:30"),  // 2
    tile("a.mp4", "mp4", 900, "2021-06-02 10:00"),  // 3
    tile("B.JPG", "jpg", 50, std::nullopt),         // 4
};

TEST(TileSort, EachKeyOrdersAndEqualsKeepTheirFoundOrder) {
  const std::vector<std::pair<SortKey, std::vector<std::uint32_t>>> cases = {
      {SortKey::found, {0, 1, 2, 3, 4}},
      // Case blind; "b.jpg" and "B.JPG" are equal and keep their order.
      {SortKey::name, {3, 1, 0, 4, 2}},
      // Newest first, equal dates in found order, undated last in found order.
      {SortKey::date, {2, 0, 3, 1, 4}},
      {SortKey::size, {3, 0, 2, 1, 4}},
      // By extension, then by name.
      {SortKey::type, {0, 4, 2, 3, 1}},
  };
  for (const auto& [key, want] : cases) {
    std::vector<std::uint32_t> shown = {0, 1, 2, 3, 4};
    sort_tiles(kTiles, shown, key);
    EXPECT_EQ(shown, want) << static_cast<int>(key);
  }
  // The filter and the order in one sweep.
  FilterState state;
  state.search = "jpg";
  state.sort = SortKey::size;
  EXPECT_EQ(visible_tiles(kTiles, state), (std::vector<std::uint32_t>{0, 2, 4}));
}

TEST(TileSort, TilesArrivingInBatchesLandWhereOneSortPutsThem) {
  std::mt19937 rng(5);
  std::vector<Tile> all;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "f" + std::to_string(rng() % 500) + ".jpg";
    const std::optional<std::string> date =
        rng() % 3 == 0 ? std::nullopt : std::optional<std::string>("2020-01-" + std::to_string(10 + rng() % 20));
    all.push_back(tile(name, rng() % 2 ? "jpg" : "png", rng() % 100, date));
  }
  for (const SortKey key : {SortKey::name, SortKey::date, SortKey::size, SortKey::type}) {
    SCOPED_TRACE(static_cast<int>(key));
    TileModel model;
    FilterState state;
    state.sort = key;
    state.search = "1";  // some tiles hidden, so rows and tiles differ
    model.set_filter(state);
    for (std::size_t at = 0; at < all.size(); at += 137) {
      std::vector<Tile> batch(all.begin() + static_cast<long>(at),
                              all.begin() + static_cast<long>(std::min(all.size(), at + 137)));
      model.append(std::move(batch));
    }
    const std::vector<std::uint32_t> want = visible_tiles(all, state);
    ASSERT_EQ(model.visible_count(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(model.tile_of_row(static_cast<int>(r)), want[r]) << "row " << r;
      ASSERT_EQ(model.row_of(want[r]), static_cast<int>(r));
    }
  }
}

}  // namespace
}  // namespace sorvel::app
