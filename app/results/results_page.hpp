#pragma once
// The results page: the top bar (breadcrumb, status filter, search), the category tree,
// the selection bar and the tile grid, and the scan bar with its progress and buttons.
// It handles the scan messages of its own session, turns each drain's "file" messages
// into one batch of tiles, and asks for the pictures of the tiles in view.

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/results/thumb_cache.hpp"
#include "app/results/thumb_loader.hpp"
#include "app/results/tile_filter.hpp"
#include "app/shell/messages.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sorvel::app {

class App;
class CategoryTree;
class TileDelegate;
class TileModel;
class TileView;

class ResultsPage : public QFrame {
 public:
  // Pictures are asked for this many grid rows above and below the visible ones.
  static constexpr int PREVIEW_MARGIN_ROWS = 2;

  ResultsPage(App* app, SessionId session, const std::string& source_name, QWidget* parent);
  ~ResultsPage() override;
  ResultsPage(const ResultsPage&) = delete;
  ResultsPage& operator=(const ResultsPage&) = delete;

  [[nodiscard]] SessionId session() const { return session_; }

  // Starts the three preview workers on the session's medium; until then tiles show
  // their placeholders (or the picture their "file" message brought).
  void start_previews(MediumRead read);
  [[nodiscard]] ThumbLoader* loader() const { return loader_.get(); }

  // Handlers of the scan bar's messages.
  void _on_progress(const ProgressMsg& m);
  void _on_mode(const ModeMsg& m);
  void _on_scandone(const ScanDoneMsg& m);
  void _on_error(const ErrorMsg& m);
  // One "file" message: its tile joins the batch that the end of the drain adds.
  void _add_tile(FileMsg& m);
  // Adds the drain's batch of tiles: one insertion, one tree refresh, one label update.
  void _flush_tiles();
  void _on_preview(PreviewMsg& m);

  // The filters.
  [[nodiscard]] bool _passes(std::size_t tile) const;
  void _on_status_filter();
  void _on_tree_select();
  void _relayout();
  void _refresh_tree();
  void _toggle_all();
  void _update_sel();

  // The grid cell (row, column) of a tile; absent while it is filtered out.
  [[nodiscard]] std::optional<std::pair<int, int>> cell_of(std::size_t tile) const;
  // The records of every ticked tile, in tile order: what Recover saves.
  [[nodiscard]] std::vector<Recovered> ticked_records() const;
  // Asks the workers for the pictures of the tiles in view and around them.
  void request_previews();

  [[nodiscard]] TileModel* model() const { return model_; }
  [[nodiscard]] ThumbCache& cache() { return cache_; }
  [[nodiscard]] int tile_count() const;

  // The page's widgets.
  QLabel* breadcrumb = nullptr;
  QComboBox* status_filter_var = nullptr;
  QLineEdit* search_var = nullptr;
  CategoryTree* tree = nullptr;
  QCheckBox* selall_var = nullptr;
  QLabel* cnt_lbl = nullptr;
  TileView* canvas = nullptr;
  QWidget* grid_inner = nullptr;  // where the tiles are painted: the grid's viewport
  QLabel* pct_lbl = nullptr;
  QLabel* scan_lbl = nullptr;
  QLabel* found_lbl = nullptr;
  QProgressBar* progress = nullptr;
  QPushButton* recover_btn = nullptr;
  QPushButton* deep_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QLabel* sel_lbl = nullptr;

  // State of the page, made anew with it.
  bool _first_progress = false;
  const int _cols = 6;

 private:
  void build_top_bar();
  void build_left_panel();
  void build_centre();
  void build_scan_bar();
  void connect_messages();
  // Holds a picture for a tile and forgets the pictures the cache let go.
  void keep_picture(std::uint32_t tile, const QImage& thumb);

  QPointer<App> app_;  // a page put aside by _clear_content can outlive its App
  SessionId session_;
  TileModel* model_ = nullptr;
  TileDelegate* delegate_ = nullptr;
  ThumbCache cache_;
  std::shared_ptr<ThumbLoader> loader_;
  std::vector<FileMsg> arriving_;
  std::vector<std::uint32_t> pictures_arrived_;
  QTimer preview_timer_;
  bool labels_live_ = false;  // the labels read "Selected: 0 files" and "" until the first tile or filter
};

}  // namespace sorvel::app
