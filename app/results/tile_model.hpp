#pragma once
// The list model of a session's tiles. It holds every tile in arrival order and shows as
// its rows only those that pass the filters: row s is grid slot s. Tiles come in batches
// (one insertion per drain of the UI queue), counts and ticked totals are kept as they
// change, so no operation walks all tiles except a change of filter.

#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/results/tile.hpp"
#include "app/results/tile_counts.hpp"
#include "app/results/tile_filter.hpp"
#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"

namespace sorvel::app {

class TileModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The tile index of a row, for views and tests.
  static constexpr int TileIndexRole = Qt::UserRole + 1;

  explicit TileModel(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  // Appends tiles in arrival order (ticked, counted): in found order the visible ones as
  // one insertion at the end, in another order merged into their places.
  void append(std::vector<Tile> batch);
  // Tile `index` now stands for what `now` tells (its picture state and tick kept): the
  // deep scan found it to be a file an entry names, or with another end.
  void replace(std::uint32_t index, Tile now);
  // Tile `index` is a part of another file: no longer shown, counted, ticked or saved.
  void withdraw(std::uint32_t index);
  // Tiles that are files of their own.
  [[nodiscard]] std::size_t found_count() const { return counts_.total(); }
  // Applies the filters and the order in one sweep; the rows change only when the shown
  // list does.
  void set_filter(FilterState state);
  [[nodiscard]] const FilterState& filter() const { return filter_; }

  [[nodiscard]] std::size_t tile_count() const { return tiles_.size(); }
  [[nodiscard]] std::size_t visible_count() const { return visible_.size(); }
  [[nodiscard]] const Tile& tile(std::size_t index) const { return tiles_.at(index); }
  [[nodiscard]] std::span<const Tile> tiles() const { return tiles_; }
  [[nodiscard]] std::uint32_t tile_of_row(int row) const { return visible_.at(static_cast<std::size_t>(row)); }
  [[nodiscard]] const Tile& tile_at_row(int row) const { return tiles_[tile_of_row(row)]; }
  // The grid slot of a tile; absent when it is filtered out.
  [[nodiscard]] std::optional<int> row_of(std::uint32_t tile) const;
  [[nodiscard]] const TileCounts& counts() const { return counts_; }

  void set_ticked(std::uint32_t tile, bool on);
  void toggle_row(int row);
  // Every visible tile takes `on`; hidden tiles keep their state.
  void set_visible_ticked(bool on);
  [[nodiscard]] std::size_t ticked_count() const { return ticked_; }
  [[nodiscard]] std::uint64_t ticked_bytes() const { return ticked_bytes_; }
  // The records of every ticked tile, visible or not, in tile order.
  [[nodiscard]] std::vector<Recovered> ticked_records() const;
  // The same as what a recovery saves: with each tile's folder and date (a photo's own
  // where its picture brought one).
  [[nodiscard]] std::vector<core::RecoveryItem> ticked_items() const;
  // Every tile's record in tile order, withdrawn ones too: the list a deep scan on this
  // page joins its files to (a record's number is its tile's index).
  [[nodiscard]] std::vector<core::FoundRecord> listed_records() const;

  // A picture arrived or left: the tile's state and, from a photo, its date. A tile found
  // to have no picture leaves a grid that hides those; a photo's date does not move a
  // tile sorted by date (the grid does not jump under the pointer).
  void set_picture(std::uint32_t tile, PictureState state, std::optional<std::string> photo_date);
  // Repaints the rows of these tiles.
  void touch(std::span<const std::uint32_t> tiles);

 signals:
  // A tile was ticked or cleared, or tiles arrived ticked.
  void ticks_changed();

 private:
  // Ticks or unticks one tile and keeps the counts; false when it already was so.
  bool mark(Tile& t, bool on);
  std::vector<Tile> tiles_;
  // Shows `now` in place of the rows there were.
  void show(std::vector<std::uint32_t> now);
  void index_rows();

  std::vector<std::uint32_t> visible_;
  std::vector<std::int32_t> row_of_;  // per tile: its row, or -1 while hidden
  FilterState filter_;
  TileCounts counts_;
  std::size_t ticked_ = 0;
  std::uint64_t ticked_bytes_ = 0;
};

// The tooltip of a tile: its whole name, its folder where the filesystem gave one, and its size.
[[nodiscard]] QString tooltip_of(const Tile& tile);

}  // namespace sorvel::app
