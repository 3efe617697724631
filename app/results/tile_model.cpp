/*
 * Holds the tiles and presents the filtered, sorted ones to the views as a flat list. A tile's
 * index in tiles_ is its identity; visible_ maps rows to indices, and row_of_ maps back with -1
 * for a tile not shown, so the two must change together. append, replace, withdraw and the tick
 * setters also keep ticked_ and ticked_bytes_ in step with the tiles, and announce changes through
 * ticks_changed.
 */
#include "app/results/tile_model.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/devices.hpp"

namespace sorvel::app {

TileModel::TileModel(QObject* parent) : QAbstractListModel(parent) {}

int TileModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant TileModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= visible_.size()) return {};
  const Tile& t = tile_at_row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(t.name);
    case Qt::ToolTipRole:
      return tooltip_of(t);
    case Qt::CheckStateRole:
      return t.sel ? Qt::Checked : Qt::Unchecked;
    case TileIndexRole:
      // TileDelegate::paint reads this back to find the record and its picture, which are kept by
      // tile index, not by row.
      return static_cast<qulonglong>(tile_of_row(index.row()));
    default:
      return {};
  }
}

void TileModel::append(std::vector<Tile> batch) {
  if (batch.empty()) return;
  const std::string key = search_key(filter_.search);
  std::vector<std::uint32_t> shown;
  // No reserve to the exact size here: that would move every tile at every drain.
  for (Tile& t : batch) {
    const auto index = static_cast<std::uint32_t>(tiles_.size());
    counts_.add(t);
    if (t.sel) {
      ++ticked_;
      ticked_bytes_ += t.rec.size;
    }
    if (passes(t, filter_, key)) shown.push_back(index);
    tiles_.push_back(std::move(t));
  }
  row_of_.resize(tiles_.size(), -1);
  if (shown.empty()) {
    emit ticks_changed();
    return;
  }
  // New tiles have the highest indices, so in found order they belong at the end and no row moves:
  // 3 shown after 10 become rows 10 to 12.
  if (filter_.sort == SortKey::found) {
    const int first = static_cast<int>(visible_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(shown.size()) - 1);
    for (std::size_t k = 0; k < shown.size(); ++k) row_of_[shown[k]] = first + static_cast<int>(k);
    visible_.insert(visible_.end(), shown.begin(), shown.end());
    endInsertRows();
  } else {
    // The merge below needs both sides in order, so the newcomers are sorted first; the tiles
    // already shown need no new sort. Rows may shift anywhere, hence the reset in show.
    sort_tiles(tiles_, shown, filter_.sort);
    std::vector<std::uint32_t> now;
    now.reserve(visible_.size() + shown.size());
    std::merge(
        visible_.begin(), visible_.end(), shown.begin(), shown.end(), std::back_inserter(now),
        [this](std::uint32_t a, std::uint32_t b) { return sorts_before(tiles_[a], a, tiles_[b], b, filter_.sort); });
    show(std::move(now));
  }
  emit ticks_changed();
}

void TileModel::replace(std::uint32_t index, Tile now) {
  Tile& t = tiles_.at(index);
  if (t.gone) return;
  counts_.remove(t);
  // The tick carries over, so ticked_ stays as it is and only the bytes change: the old size goes
  // off here, the new one on below.
  if (t.sel) ticked_bytes_ -= t.rec.size;
  now.sel = t.sel;
  now.picture = t.picture;
  if (!now.date) now.date = t.date;
  t = std::move(now);
  counts_.add(t);
  if (t.sel) ticked_bytes_ += t.rec.size;
  // Its name, status or category may now pass the filters differently.
  set_filter(filter_);
  // set_filter may have moved or hidden the row, so it is looked up only now; when the list stayed
  // the same, nothing else has told the view.
  if (const auto row = row_of(index)) {
    const QModelIndex i = this->index(*row);
    emit dataChanged(i, i);
  }
  emit ticks_changed();
}

void TileModel::withdraw(std::uint32_t index) {
  Tile& t = tiles_.at(index);
  if (t.gone) return;
  counts_.remove(t);
  // Unticking goes through mark so that the totals lose the tile; it stays in tiles_ with its flag
  // set, as removing it would shift the later indices.
  mark(t, false);
  t.gone = true;
  if (row_of(index)) set_filter(filter_);
  emit ticks_changed();
}

void TileModel::set_filter(FilterState state) {
  std::vector<std::uint32_t> now = visible_tiles(tiles_, state);
  filter_ = std::move(state);
  // A reset makes views drop their selection and current item, so an unchanged list is left alone.
  if (now != visible_) show(std::move(now));
}

void TileModel::show(std::vector<std::uint32_t> now) {
  // The row map is rebuilt inside the reset, so a view asking afterwards finds both directions
  // agreeing.
  beginResetModel();
  visible_ = std::move(now);
  index_rows();
  endResetModel();
}

void TileModel::index_rows() {
  row_of_.assign(tiles_.size(), -1);
  for (std::size_t r = 0; r < visible_.size(); ++r) row_of_[visible_[r]] = static_cast<std::int32_t>(r);
}

std::optional<int> TileModel::row_of(std::uint32_t tile) const {
  if (tile >= row_of_.size() || row_of_[tile] < 0) return std::nullopt;
  return row_of_[tile];
}

// Returns whether the tick changed; a repeated call leaves the totals alone, so no tile is counted
// twice.
bool TileModel::mark(Tile& t, bool on) {
  if (t.sel == on) return false;
  t.sel = on;
  if (on) {
    ++ticked_;
    ticked_bytes_ += t.rec.size;
  } else {
    --ticked_;
    ticked_bytes_ -= t.rec.size;
  }
  return true;
}

void TileModel::set_ticked(std::uint32_t tile, bool on) {
  if (!mark(tiles_.at(tile), on)) return;
  if (const auto row = row_of(tile)) {
    const QModelIndex i = index(*row);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
  emit ticks_changed();
}

void TileModel::toggle_row(int row) {
  const std::uint32_t tile = tile_of_row(row);
  set_ticked(tile, !tiles_[tile].sel);
}

std::vector<core::FoundRecord> TileModel::listed_records() const {
  std::vector<core::FoundRecord> out;
  out.reserve(tiles_.size());
  for (const Tile& t : tiles_) {
    core::FoundRecord r{t.rec, t.status, t.date, t.folder};
    r.lost = t.lost;
    out.push_back(std::move(r));
  }
  return out;
}

void TileModel::set_visible_ticked(bool on) {
  for (const std::uint32_t i : visible_) mark(tiles_[i], on);
  if (!visible_.empty()) emit dataChanged(index(0), index(static_cast<int>(visible_.size()) - 1), {Qt::CheckStateRole});
  emit ticks_changed();
}

std::vector<Recovered> TileModel::ticked_records() const {
  std::vector<Recovered> out;
  out.reserve(ticked_);
  for (const Tile& t : tiles_) {
    // Ticks on tiles the filter hides count too, and the records come in the order of tiles_, not
    // of the view.
    if (t.sel && !t.gone) out.push_back(t.rec);
  }
  return out;
}

std::vector<core::RecoveryItem> TileModel::ticked_items() const {
  std::vector<core::RecoveryItem> out;
  out.reserve(ticked_);
  for (const Tile& t : tiles_) {
    if (t.sel && !t.gone) out.push_back(core::RecoveryItem{t.rec, t.folder, t.date});
  }
  return out;
}

void TileModel::set_picture(std::uint32_t tile, PictureState state, std::optional<std::string> photo_date) {
  Tile& t = tiles_.at(tile);
  t.picture = state;
  if (photo_date && !photo_date->empty()) t.date = std::move(photo_date);
  // Only hide_no_preview looks at the picture, and only none fails it, so the sweep over the tiles
  // is spared otherwise.
  if (state == PictureState::none && filter_.hide_no_preview && row_of(tile)) set_filter(filter_);
}

void TileModel::touch(std::span<const std::uint32_t> tiles) {
  for (const std::uint32_t tile : tiles) {
    if (const auto row = row_of(tile)) {
      const QModelIndex i = index(*row);
      emit dataChanged(i, i);
    }
  }
}

QString tooltip_of(const Tile& tile) {
  QString text = QString::fromStdString(tile.name);
  if (!tile.folder.empty()) text += QString::fromUtf8("\nFolder: ") + QString::fromStdString(tile.folder);
  text += QString::fromUtf8("\nSize: ") +
          QString::fromStdString(platform::human_size(static_cast<std::int64_t>(tile.rec.size)));
  return text;
}

}  // namespace sorvel::app
