#pragma once
// The results page: the top bar (breadcrumb, status filter, search), the category tree,
// the selection bar and the tile grid, and the scan bar with its progress and buttons.
// It handles the scan messages of its own session, turns each drain's "file" messages
// into one batch of tiles, and asks for the pictures of the tiles in view. Its buttons and
// a double-click say what the user asked for; the App decides what follows.

#include <QFrame>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/results/detail_loader.hpp"
#include "app/results/rate_meter.hpp"
#include "app/results/thumb_cache.hpp"
#include "app/results/thumb_loader.hpp"
#include "app/results/tile_filter.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/elided_label.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/ui_queue.hpp"
#include "core/recovery/recovery.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sorvel::app {

class CategoryTree;

class PreviewPane;
class TileDelegate;
class TileModel;
class TileView;

// What a results page needs of the shell around it.
struct PageServices {
  Dispatcher* handlers = nullptr;  // where it registers the message kinds it shows
  std::shared_ptr<UiQueue> queue;  // where its preview workers post
  // Keeps `what` alive until `done()` holds, so that leaving the page never waits for a
  // worker still on the medium.
  std::function<void(std::shared_ptr<void> what, std::function<bool()> done)> keep_until;
};

// What the scan bar says after a quick scan of a card that looks formatted.
inline constexpr const char* FORMATTED_HINT =
    "This card may have been formatted — run Deep Scan to look for the files it held";

class ResultsPage : public QFrame {
  Q_OBJECT

 public:
  // Pictures are asked for this many grid rows above and below the visible ones.
  static constexpr int PREVIEW_MARGIN_ROWS = 2;

  ResultsPage(SessionId session, const std::string& source_name, PageServices services, QWidget* parent);
  ~ResultsPage() override;
  ResultsPage(const ResultsPage&) = delete;
  ResultsPage& operator=(const ResultsPage&) = delete;

  [[nodiscard]] SessionId session() const { return session_; }
  // While a recovery of this page runs, Recover cannot be pressed again.
  void set_recovering(bool on);

  // Starts the three preview workers on the session's medium; until then tiles show
  // their placeholders (or the picture their "file" message brought).
  void start_previews(MediumRead read);
  [[nodiscard]] ThumbLoader* loader() const { return loader_.get(); }

  // Handlers of the scan bar's messages.
  void _on_progress(const ProgressMsg& m);
  void _on_mode(const ModeMsg& m);
  void _on_scandone(const ScanDoneMsg& m);
  void _on_error(const ErrorMsg& m);
  // One "file" message: its tile joins the batch that the end of the drain adds; one that
  // replaces or withdraws a tile changes that tile at once.
  void _add_tile(FileMsg& m);
  // A deep scan of the same source goes on on this page: the scan bar starts again, the
  // tiles stay, and the deep scan's files join them.
  void continue_deep();
  // The records of the page's tiles, numbered by tile: what that deep scan joins.
  [[nodiscard]] std::vector<core::FoundRecord> listed_records();
  // Adds the drain's batch of tiles: one insertion, one tree refresh, one label update.
  void _flush_tiles();
  void _on_preview(PreviewMsg& m);
  void _on_detail(DetailMsg& m);
  // The preview pane shows the tile in slot `row` (-1: none).
  void show_in_pane(int row);
  void set_pane_shown(bool shown);

  // The filters.
  [[nodiscard]] bool _passes(std::size_t tile) const;
  void _on_status_filter();
  void _on_sort();
  void _on_hide_no_preview();
  void _on_tree_select();
  void _relayout();
  void _refresh_tree();
  void _toggle_all();
  void _update_sel();

  // The grid cell (row, column) of a tile; absent while it is filtered out.
  [[nodiscard]] std::optional<std::pair<int, int>> cell_of(std::size_t tile) const;
  // The records of every ticked tile, in tile order: what Recover saves.
  [[nodiscard]] std::vector<Recovered> ticked_records() const;
  [[nodiscard]] std::vector<core::RecoveryItem> ticked_items() const;
  // Asks the workers for the pictures of the tiles in view and around them.
  void request_previews();

  [[nodiscard]] TileModel* model() const { return model_; }
  [[nodiscard]] ThumbCache& cache() { return cache_; }
  [[nodiscard]] int tile_count() const;

  // The page's widgets.
  ElidedLabel* breadcrumb = nullptr;
  QComboBox* status_filter_var = nullptr;
  QComboBox* sort_var = nullptr;
  QLineEdit* search_var = nullptr;
  CategoryTree* tree = nullptr;
  QCheckBox* selall_var = nullptr;
  QCheckBox* hide_no_preview_var = nullptr;
  QCheckBox* pane_var = nullptr;  // "Preview": the pane shown
  PreviewPane* pane = nullptr;
  ElidedLabel* cnt_lbl = nullptr;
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

 signals:
  void stop_requested();
  void deep_scan_requested();
  void recover_requested();
  void open_requested(const sorvel::Recovered& rec);
  // The session failed: the text for the user.
  void scan_failed(const QString& text);

 private:
  void build_top_bar();
  void build_left_panel();
  void build_centre();
  void build_scan_bar();
  void show_breadcrumb();
  void connect_messages();
  // Holds a picture for a tile and forgets the pictures the cache let go.
  void keep_picture(std::uint32_t tile, const QImage& thumb);

  SessionId session_;
  std::string source_name_;
  core::ScanPhase phase_ = core::ScanPhase::quick;
  RateMeter rate_;  // of the deep scan's reads
  PageServices services_;
  TileModel* model_ = nullptr;
  TileDelegate* delegate_ = nullptr;
  ThumbCache cache_;
  std::shared_ptr<ThumbLoader> loader_;
  std::shared_ptr<DetailLoader> details_;
  std::optional<std::uint32_t> pane_tile_;  // the tile the pane shows
  std::vector<FileMsg> arriving_;
  std::vector<std::uint32_t> pictures_arrived_;
  QTimer preview_timer_;
  bool labels_live_ = false;  // the labels read "Selected: 0 files" and "" until the first tile or filter
};

}  // namespace sorvel::app
