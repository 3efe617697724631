/*
 * Builds the results page and keeps it in step with one scan session. Messages reach it through
 * the dispatcher: file messages wait in arriving_ until a flush turns them into one batch in the
 * tile model, while progress, mode and end messages write the scan bar directly. Each filter
 * widget changes its own part of the model's FilterState, and the labels are then written again
 * from the model's counts. Pictures go the other way round: the view moves, a timer collects the
 * jobs, workers read the medium and post their results to the queue, and the handlers put them
 * into the cache, the model or the pane. Tiles are known by their number in the model, and rows
 * are their places after filtering and sorting, so code must not mix the two.
 */
#include "app/results/results_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/results/category_tree.hpp"
#include "app/results/mouse_wheel.hpp"
#include "app/results/preview_pane.hpp"
#include "app/results/tile_delegate.hpp"
#include "app/results/tile_model.hpp"
#include "app/results/tile_view.hpp"
#include "app/shell/elided_label.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/tight_layout.hpp"
#include "engine/catalogue.hpp"
#include "engine/io/reader.hpp"
#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

constexpr int kScale = 1000;  // the determinate bar counts tenths of a percent
constexpr int kTreePanelWidth = 230;

// The status filter's choices, in the order the box lists them.
constexpr std::array<std::pair<std::string_view, StatusFilter>, 3> kStatusChoices = {{
    {"All files", StatusFilter::all},
    {"Deleted only", StatusFilter::deleted},
    {"Existing only", StatusFilter::live},
}};

// The sort box's choices, in the order it lists them.
constexpr std::array<std::pair<std::string_view, SortKey>, 5> kSortChoices = {{
    {"Found order", SortKey::found},
    {"Name", SortKey::name},
    {"Date", SortKey::date},
    {"Size", SortKey::size},
    {"Type", SortKey::type},
}};

// Width of `chars` average characters of the widget's font, as the page's fields are sized.
int chars_wide(const QWidget* w, int chars) { return w->fontMetrics().averageCharWidth() * chars; }

// human_size is handed a signed count here, so n has to stay below 2^63 or it would turn negative.
std::string size_text(std::uint64_t n) { return platform::human_size(static_cast<std::int64_t>(n)); }

}  // namespace

ResultsPage::ResultsPage(SessionId session, const std::string& source_name, PageServices services, QWidget* parent)
    : QFrame(parent), session_(session), source_name_(source_name), services_(std::move(services)) {
  setObjectName("results_page");
  set_style(this, STYLE_CONTENT);
  // The model comes first: the delegate, the breadcrumb and the tile view built below all use it.
  model_ = new TileModel(this);
  delegate_ = new TileDelegate(model_, &cache_, this);

  // The build methods cast layout() back to this QGridLayout, so it must be installed before the
  // first of them runs and must keep its type. Row 0 holds the top bar, row 1 the tree and the
  // centre, row 2 the scan bar; row 1 and column 1 take the spare room.
  auto* grid = tight_layout<QGridLayout>(this);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(1, 1);

  build_top_bar();
  // Needs the label from build_top_bar() and reads the filter from the model; with no category
  // picked yet it shows the source and "All Files".
  show_breadcrumb();
  build_left_panel();
  build_centre();
  build_scan_bar();
  // Registered once the widgets exist, since the handlers write to them without a null check.
  connect_messages();

  // A single shot of zero length gathers the moves of one pass of the event loop: starting a
  // running timer only restarts it, so ten scroll steps in a row lead to one request_previews()
  // instead of ten.
  preview_timer_.setSingleShot(true);
  preview_timer_.setInterval(0);
  connect(&preview_timer_, &QTimer::timeout, this, [this] { request_previews(); });
  connect(canvas, &TileView::view_moved, this, [this] { preview_timer_.start(); });

  // Ctrl+A ticks what is shown; in the search entry it selects the text, as everywhere.
  auto* tick_all = new QShortcut(QKeySequence::SelectAll, this);
  tick_all->setContext(Qt::WidgetWithChildrenShortcut);
  connect(tick_all, &QShortcut::activated, this, [this] {
    selall_var->setChecked(true);
    // setChecked() does not emit clicked, the signal the box is connected by, so the toggle is
    // called by hand. It also runs when the box was ticked already, which ticks again the tiles
    // unticked one by one.
    _toggle_all();
  });

  // The wheel scrolls the tiles wherever the pointer is, for as long as this page lives.
  new MouseWheel(canvas, this);

  // The filters agree with the fresh widgets.
  model_->set_filter(FilterState{});
}

ResultsPage::~ResultsPage() {
  if (details_) {
    details_->stop();
    if (!details_->idle() && services_.keep_until) {
      // A local copy for the lambda to hold: naming details_ there would capture this, and the
      // page is gone by the time done() is asked.
      auto details = details_;
      services_.keep_until(details, [details] { return details->idle(); });
    }
  }
  if (loader_) {
    loader_->stop();
    // A worker may still be reading from a slow card: the App holds the loader until it
    // is done, so leaving the page never waits for the medium.
    if (!loader_->idle() && services_.keep_until) {
      // Copied for the same reason as the detail loader above; the pointer in the lambda also
      // keeps the loader valid for each later idle() call.
      auto loader = loader_;
      services_.keep_until(loader, [loader] { return loader->idle(); });
    }
  }
}

void ResultsPage::build_top_bar() {
  auto* bar = new PlainFrame(this, qcolor(P.bg), qcolor(P.border));
  bar->setObjectName("top_bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  const QFont small = ui_font(9);

  breadcrumb = new ElidedLabel(bar);
  breadcrumb->setFont(small);
  paint_plain(breadcrumb, qcolor(P.bg), qcolor(P.muted));
  breadcrumb->setObjectName("breadcrumb");
  breadcrumb->setContentsMargins(0, 8, 0, 8);
  row->addSpacing(8);
  row->addWidget(breadcrumb, 1);
  row->addSpacing(8 + 10);
  row->addWidget(plain_label(bar, u("Status:"), small, P.muted, P.bg));
  row->addSpacing(4);

  status_filter_var = new QComboBox(bar);
  status_filter_var->setObjectName("status_filter");
  status_filter_var->setEditable(false);
  for (const auto& [text, filter] : kStatusChoices) status_filter_var->addItem(u(text));
  status_filter_var->setMinimumContentsLength(15);
  // Sizes the box for the 15 characters set above instead of for its items; the longest choice,
  // "Existing only", has 13.
  status_filter_var->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Connected only after the items are in. Adding the first item moves the current index from -1
  // to 0 and emits the signal; the handler would then set labels_live_ and write to sel_lbl, which
  // build_scan_bar() has yet to create.
  connect(status_filter_var, &QComboBox::currentTextChanged, this, [this] { _on_status_filter(); });
  row->addWidget(status_filter_var);
  row->addSpacing(12);
  row->addWidget(plain_label(bar, u("Sort:"), small, P.muted, P.bg));
  row->addSpacing(4);
  sort_var = new QComboBox(bar);
  sort_var->setObjectName("sort");
  sort_var->setEditable(false);
  for (const auto& [text, key] : kSortChoices) sort_var->addItem(u(text));
  // After the filling loop for the same reason as the status box: the first item added would
  // already call the handler.
  connect(sort_var, &QComboBox::currentIndexChanged, this, [this] { _on_sort(); });
  row->addWidget(sort_var);
  row->addSpacing(18);

  row->addWidget(plain_label(bar, u("Search:"), small, P.muted, P.bg));
  row->addSpacing(10);
  search_var = new QLineEdit(bar);
  search_var->setObjectName("search");
  // Narrower in a small window, never below a dozen characters.
  search_var->setMinimumWidth(chars_wide(search_var, 12) + 8);
  // With an average character 6 pixels wide, the field ranges from 12 * 6 + 8 = 80 to 26 * 6 + 8 =
  // 164 pixels.
  search_var->setMaximumWidth(chars_wide(search_var, 26) + 8);
  search_var->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Every edit filters again, typed, pasted or cut.
  connect(search_var, &QLineEdit::textChanged, this, [this] { _relayout(); });
  row->addWidget(search_var);
  row->addSpacing(10);

  static_cast<QGridLayout*>(layout())->addWidget(bar, 0, 0, 1, 2);
}

void ResultsPage::build_left_panel() {
  auto* panel = new PlainFrame(this, qcolor(P.panel), qcolor(P.border));
  panel->setObjectName("tree_panel");
  panel->setFixedWidth(kTreePanelWidth);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(1 + 4, 1 + 4, 1 + 4, 1 + 4);
  tree = new CategoryTree(panel);
  tree->setObjectName("tree");
  connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { _on_tree_select(); });
  box->addWidget(tree);
  static_cast<QGridLayout*>(layout())->addWidget(panel, 1, 0);
}

void ResultsPage::build_centre() {
  auto* centre = new QFrame(this);
  centre->setObjectName("centre");
  paint_plain(centre, qcolor(P.canvas));
  auto* grid = tight_layout<QGridLayout>(centre);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);

  auto* selbar = new QFrame(centre);
  paint_plain(selbar, qcolor(P.canvas));
  auto* row = new QHBoxLayout(selbar);
  row->setContentsMargins(10, 8, 10, 2);
  selall_var = new QCheckBox(u("Select All"), selbar);
  selall_var->setObjectName("select_all");
  selall_var->setChecked(true);
  // Only a click of the user changes it, never a tile ticked by hand.
  connect(selall_var, &QCheckBox::clicked, this, [this] { _toggle_all(); });
  row->addWidget(selall_var);
  row->addSpacing(16);
  hide_no_preview_var = new QCheckBox(u("Hide files without a preview"), selbar);
  hide_no_preview_var->setObjectName("hide_no_preview");
  connect(hide_no_preview_var, &QCheckBox::toggled, this, [this] { _on_hide_no_preview(); });
  row->addWidget(hide_no_preview_var);
  row->addSpacing(16);
  // The count gives way to the choices beside it in a narrow window.
  cnt_lbl = new ElidedLabel(selbar);
  cnt_lbl->setFont(ui_font(9));
  paint_plain(cnt_lbl, qcolor(P.canvas), qcolor(P.muted));
  cnt_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  cnt_lbl->setObjectName("count");
  row->addWidget(cnt_lbl, 1);
  row->addSpacing(16);
  pane_var = new QCheckBox(u("Preview"), selbar);
  pane_var->setObjectName("show_pane");
  row->addWidget(pane_var);
  grid->addWidget(selbar, 0, 0, 1, 2);

  canvas = new TileView(model_, delegate_, _cols, centre);
  canvas->setObjectName("tiles");
  // The viewport belongs to the view; this is only a second name for it.
  grid_inner = canvas->viewport();
  connect(canvas, &TileView::open_requested, this,
          [this](int row) { emit open_requested(model_->tile_at_row(row).rec); });
  connect(model_, &TileModel::ticks_changed, this, [this] { _update_sel(); });
  connect(canvas, &TileView::current_moved, this, [this](int row) { show_in_pane(row); });
  grid->addWidget(canvas, 1, 0);

  pane = new PreviewPane(centre);
  grid->addWidget(pane, 1, 1);
  const bool shown = settings::flag("preview_pane", true);
  pane_var->setChecked(shown);
  pane->setVisible(shown);
  // Connected after the stored choice is applied, so that opening a page does not write the
  // setting back or ask for a tile to show.
  connect(pane_var, &QCheckBox::toggled, this, [this](bool on) { set_pane_shown(on); });

  static_cast<QGridLayout*>(layout())->addWidget(centre, 1, 1);
}

void ResultsPage::build_scan_bar() {
  auto* bar = new PlainFrame(this, qcolor(P.bg), qcolor(P.border));
  bar->setObjectName("scan_bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);

  pct_lbl = plain_label(bar, u("0%"), ui_font_semibold(12), P.accent, P.bg);
  pct_lbl->setObjectName("pct");
  // A fixed width of six characters keeps the texts beside it still while the label grows from
  // "0%" to "100%".
  pct_lbl->setFixedWidth(chars_wide(pct_lbl, 6));
  pct_lbl->setContentsMargins(0, 10, 0, 10);
  row->addSpacing(12);
  row->addWidget(pct_lbl);
  row->addSpacing(8);

  auto* status = new QFrame(bar);
  paint_plain(status, qcolor(P.bg));
  auto* lines = tight_layout<QVBoxLayout>(status);
  scan_lbl = plain_label(status, u("Scanning…"), ui_font_semibold(10), P.text, P.bg);
  scan_lbl->setObjectName("scan");
  found_lbl = plain_label(status, u("0 files found"), ui_font(9), P.muted, P.bg);
  found_lbl->setObjectName("found");
  // In a narrow window the lines wrap rather than lose their ends.
  for (QLabel* l : {scan_lbl, found_lbl}) {
    l->setWordWrap(true);
    l->setMinimumWidth(chars_wide(l, 16));
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  lines->addStretch(1);
  lines->addWidget(scan_lbl);
  lines->addWidget(found_lbl);
  lines->addStretch(1);
  row->addWidget(status, 1);

  row->addSpacing(16);
  progress = new QProgressBar(bar);
  progress->setObjectName("progress");
  progress->setOrientation(Qt::Horizontal);
  progress->setTextVisible(false);
  progress->setMinimumWidth(60);
  progress->setMaximumWidth(200);
  // 200 pixels where there is room, shrinking beside the status lines where there is not.
  progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  progress->setRange(0, 0);  // indeterminate: Qt animates it
  row->addWidget(progress, 1);
  row->addSpacing(16);

  sel_lbl = plain_label(bar, u("Selected: 0 files"), ui_font(9), P.muted, P.bg);
  sel_lbl->setObjectName("selected");
  row->addSpacing(14);
  row->addWidget(sel_lbl);
  row->addSpacing(14);

  stop_btn = new QPushButton(u("■ Stop"), bar);
  stop_btn->setObjectName("stop");
  set_style(stop_btn, STYLE_GHOST);
  connect(stop_btn, &QPushButton::clicked, this, &ResultsPage::stop_requested);
  row->addWidget(stop_btn);

  deep_btn = new QPushButton(u("Deep Scan"), bar);
  deep_btn->setObjectName("deep");
  set_style(deep_btn, STYLE_GHOST);
  // Stays off until _on_scandone() reports the end of a quick scan.
  deep_btn->setEnabled(false);
  connect(deep_btn, &QPushButton::clicked, this, &ResultsPage::deep_scan_requested);
  row->addWidget(deep_btn);
  row->addSpacing(6 + 12);

  recover_btn = new QPushButton(u("Recover"), bar);
  recover_btn->setObjectName("recover");
  set_style(recover_btn, STYLE_ACCENT);
  connect(recover_btn, &QPushButton::clicked, this, &ResultsPage::recover_requested);
  auto* recover_cell = new QVBoxLayout();
  recover_cell->setContentsMargins(0, 8, 0, 8);
  recover_cell->addWidget(recover_btn);
  row->addLayout(recover_cell);
  row->addSpacing(12);

  static_cast<QGridLayout*>(layout())->addWidget(bar, 2, 0, 1, 2);
}

void ResultsPage::connect_messages() {
  // handlers is used without a check, so the caller must have set it; keep_until, by contrast, may
  // be left empty.
  Dispatcher& d = *services_.handlers;
  // The dispatcher delivers by message kind, not by page, so each handler compares the session
  // first. Without this, a late message of another session would change this page's tiles or
  // labels.
  const auto mine = [this](SessionId s) { return s == session_; };
  d.on<ProgressMsg>(this, [this, mine](ProgressMsg& m) {
    if (mine(m.session)) _on_progress(m);
  });
  d.on<ModeMsg>(this, [this, mine](ModeMsg& m) {
    if (mine(m.session)) _on_mode(m);
  });
  d.on<ScanDoneMsg>(this, [this, mine](ScanDoneMsg& m) {
    if (!mine(m.session)) return;
    // The tiles of this drain come before the final state, as they were posted.
    _flush_tiles();
    _on_scandone(m);
  });
  d.on<ErrorMsg>(this, [this, mine](ErrorMsg& m) {
    if (!mine(m.session)) return;
    _flush_tiles();
    _on_error(m);
  });
  d.on<FileMsg>(this, [this, mine](FileMsg& m) {
    if (mine(m.session)) _add_tile(m);
  });
  d.on<PreviewMsg>(this, [this, mine](PreviewMsg& m) {
    if (mine(m.session)) _on_preview(m);
  });
  d.on<DetailMsg>(this, [this, mine](DetailMsg& m) {
    if (mine(m.session)) _on_detail(m);
  });
  // The end of a drain is where the gathered work is done once: the new tiles go in as one batch,
  // then the tiles whose pictures came are touched together instead of one at a time.
  d.on_drained(this, [this] {
    _flush_tiles();
    if (!pictures_arrived_.empty()) {
      model_->touch(pictures_arrived_);
      pictures_arrived_.clear();
    }
  });
}

// --- scan bar -------------------------------------------------------------------------

void ResultsPage::_on_progress(const ProgressMsg& m) {
  // The first progress ends the animation by giving the bar a real range. The flag makes this
  // happen once per scan, and continue_deep() clears it for the next one.
  if (!_first_progress) {
    _first_progress = true;
    progress->setRange(0, kScale);
  }
  const double percent = m.total == 0 ? 0.0 : static_cast<double>(m.done) / static_cast<double>(m.total) * 100.0;
  // 333 of 1000 bytes gives 33.3 percent and so 333 on the bar's scale. The clamp keeps a count
  // that runs past the total at the bar's end.
  progress->setValue(std::clamp(static_cast<int>(std::lround(percent * 10.0)), 0, kScale));
  // Nearest whole number, an exact half to the even neighbour: 12.5 shows "12%".
  pct_lbl->setText(QString::number(static_cast<long long>(std::nearbyint(percent))) + "%");
  QString found = counted(m.found, "file", "files") + u(" found · ") + u(size_text(m.done)) + u(" read");
  // The deep scan reads the whole medium: how fast, and so how long it still takes.
  if (phase_ == core::ScanPhase::deep && m.total < kUnknownSize) {
    // The newest reading is added before the estimate is asked for, so that it counts. When the
    // meter has no text to give, the line simply ends after the bytes read.
    rate_.add(m.done, RateMeter::Clock::now());
    if (const auto eta = rate_.text(m.done, m.total)) found += u(" · ") + u(*eta);
  }
  found_lbl->setText(found);
}

void ResultsPage::_on_mode(const ModeMsg& m) {
  phase_ = m.phase;
  scan_lbl->setText(u(core::phase_text(m.phase)));
  // Each phase starts its own measurement, so the reads of the one before do not distort the deep
  // scan's remaining time.
  rate_.restart();
}

void ResultsPage::_on_scandone(const ScanDoneMsg& m) {
  // The range is set here too, because a scan may end without having sent any progress; with the
  // range still 0 to 0 the bar would go on animating.
  progress->setRange(0, kScale);
  progress->setValue(kScale);
  pct_lbl->setText(u("100%"));
  // A stop wins over the kind of scan: a cancelled deep scan reads "Stopped", not "Deep scan
  // complete".
  scan_lbl->setText(m.cancelled ? u("Stopped") : m.deep ? u("Deep scan complete") : u("Quick scan complete"));
  scan_lbl->setToolTip(QString());
  // The listing is short, but the card's free space holds what a format left behind.
  if (!m.cancelled && !m.deep && m.looks_formatted) {
    scan_lbl->setText(u(FORMATTED_HINT));
    // The hint has taken the place of the completion text, which moves to the tooltip. _on_mode()
    // leaves the tooltip alone; continue_deep() clears it.
    scan_lbl->setToolTip(u("Quick scan complete"));
  }
  QString found = counted(m.results.size(), "file", "files") + u(" found — tick what you want, then Recover");
  // On a damaged medium the user should know that the list may not be all there was.
  if (m.unreadable_sectors == 1) found += u(" · 1 sector could not be read");
  if (m.unreadable_sectors > 1)
    found += u(" · ") + QString::number(m.unreadable_sectors) + u(" sectors could not be read");
  found_lbl->setText(found);
  stop_btn->setEnabled(false);
  // A stopped quick scan offers the deep scan as well. After a deep scan the button stays as it
  // was.
  if (!m.deep) deep_btn->setEnabled(true);
}

void ResultsPage::_on_error(const ErrorMsg& m) {
  // The animation stops; a bar still waiting for its first progress stays empty.
  if (progress->maximum() == 0) progress->setRange(0, kScale);
  scan_lbl->setText(u("Failed"));
  emit scan_failed(u(m.text));
}

void ResultsPage::set_recovering(bool on) { recover_btn->setEnabled(!on); }

// --- tiles ----------------------------------------------------------------------------

int ResultsPage::tile_count() const { return static_cast<int>(model_->tile_count()); }

namespace {

// Empties parts of the message: folder, date and rec are moved out, so m must not be read for them
// afterwards. The thumb is left in place, and _flush_tiles() still takes it from the message after
// this call.
Tile tile_of(FileMsg& m) {
  Tile t;
  t.name = std::string(file_name_of(m.rec.path));
  t.name_lower = lower_text(t.name);
  t.folder = std::move(m.folder);
  // The tile keeps a pointer, so category_of() has to return a reference to something that
  // outlives the tiles.
  t.cat = &category_of(m.rec.ext);
  t.previewable = is_image_ext(m.rec.ext);
  t.status = m.status;
  t.date = std::move(m.date);
  t.lost = m.lost;
  // Moved last, because the name, the category and the previewable flag above are read from m.rec.
  t.rec = std::move(m.rec);
  return t;
}

}  // namespace

void ResultsPage::_add_tile(FileMsg& m) {
  if (!m.replaces) {
    // Only stored here; the tile gets its number when the batch is flushed.
    arriving_.push_back(std::move(m));
    return;
  }
  // A change of a tile: the tiles before it are in the model first.
  _flush_tiles();
  // Checked after the flush, since the number may mean a tile that was still waiting: with 3 tiles
  // in the model and 2 in arriving_, number 4 is valid only once there are 5. A number beyond the
  // end is ignored, which also keeps the cast below within the model's range.
  if (*m.replaces >= model_->tile_count()) return;
  const auto index = static_cast<std::uint32_t>(*m.replaces);
  if (m.withdrawn) {
    model_->withdraw(index);
  } else {
    model_->replace(index, tile_of(m));
  }
  // The flush above refreshed the tree for the new tiles at most; this change alters the counts
  // again.
  _refresh_tree();
  _update_sel();
}

void ResultsPage::continue_deep() {
  // Files still waiting from the scan before are added first, while its filters still stand.
  _flush_tiles();
  _first_progress = false;
  progress->setRange(0, 0);
  pct_lbl->setText(QString());
  scan_lbl->setText(u("Scanning…"));
  scan_lbl->setToolTip(QString());
  stop_btn->setEnabled(true);
  deep_btn->setEnabled(false);
  // Every file the deep scan adds is shown: the filters go back to all files.
  tree->setCurrentItem(tree->topLevelItem(0));
  // Index 0 has to remain "All files" in kStatusChoices. These resets work through the widgets'
  // own signals, which update the model's filter; a widget that is already at its first value
  // emits nothing and needs nothing. The sort order is kept.
  status_filter_var->setCurrentIndex(0);
  search_var->clear();
}

std::vector<core::FoundRecord> ResultsPage::listed_records() {
  // Files still in arriving_ have no tile yet; without the flush they would be missing from the
  // list.
  _flush_tiles();
  return model_->listed_records();
}

void ResultsPage::_flush_tiles() {
  // Makes extra calls harmless: the drain, the end of a scan, an error and a changed tile all
  // flush, often with nothing waiting.
  if (arriving_.empty()) return;
  std::vector<Tile> batch;
  batch.reserve(arriving_.size());
  // The number the first new tile will have once appended. With 40 tiles in the model, a batch of
  // three gets 40, 41 and 42, so pictures can be stored under these numbers before the tiles are
  // in the model. The batch must therefore keep the order of arriving_.
  auto next = static_cast<std::uint32_t>(model_->tile_count());
  for (FileMsg& m : arriving_) {
    Tile t = tile_of(m);
    if (m.thumb && !m.thumb->isNull()) {
      keep_picture(next, *m.thumb);
      // Set on the tile itself, as the model cannot be told about a number it does not hold yet.
      t.picture = PictureState::made;
    }
    batch.push_back(std::move(t));
    ++next;
  }
  arriving_.clear();
  model_->append(std::move(batch));
  labels_live_ = true;
  _refresh_tree();
  _update_sel();
}

void ResultsPage::keep_picture(std::uint32_t tile, const QImage& thumb) {
  // Storing one picture can push out others, and put() returns the tiles that lost theirs. Their
  // state has to follow, or the model would go on calling them made.
  for (const std::uint32_t gone : cache_.put(tile, QPixmap::fromImage(thumb))) {
    // During a flush the cache may let go of a picture from the same batch, whose number the model
    // does not have yet; the bound keeps it from being looked up. That tile is still asked for
    // later, because request_previews() looks in the cache and not for the made state.
    if (gone < model_->tile_count() && model_->tile(gone).picture == PictureState::made) {
      // Made again when the tile comes back into view.
      model_->set_picture(gone, PictureState::not_made, std::nullopt);
    }
  }
}

void ResultsPage::_on_preview(PreviewMsg& m) {
  if (m.tile >= model_->tile_count()) return;
  const auto tile = static_cast<std::uint32_t>(m.tile);
  // Done before the result is looked at, so a tile that turned out to have no picture is
  // acknowledged as well.
  if (loader_) loader_->acknowledge(tile);
  if (m.thumb && !m.thumb->isNull()) {
    keep_picture(tile, *m.thumb);
    model_->set_picture(tile, PictureState::made, std::move(m.date));
  } else {
    // The state none makes request_previews() pass this tile over, so a file that gave no picture
    // is not read again at each scroll. The date is handed on either way.
    model_->set_picture(tile, PictureState::none, std::move(m.date));
  }
  // Only noted here; the end of the drain touches all of these tiles in one call.
  pictures_arrived_.push_back(tile);
}

void ResultsPage::_on_detail(DetailMsg& m) {
  // Only the tile still shown; one passed over meanwhile is news for nobody.
  if (!pane_tile_ || *pane_tile_ != m.tile) return;
  pane->set_detail(m.picture, m.head);
}

void ResultsPage::show_in_pane(int row) {
  if (row < 0 || row >= static_cast<int>(model_->visible_count())) {
    // With no tile remembered, a detail still on its way is dropped by _on_detail().
    pane_tile_.reset();
    pane->clear();
    return;
  }
  const std::uint32_t i = model_->tile_of_row(row);
  const Tile& t = model_->tile(i);
  // The tile's number is kept, not its row, because a filter or a new sort order moves rows. It is
  // set before the job is handed over, so that the answer can be matched to it.
  pane_tile_ = i;
  pane->show_tile(t);
  // The pane shows what the tile already holds at once; the larger picture and the head follow in
  // a DetailMsg. Nothing is read for a hidden pane, and set_pane_shown() comes back here when it
  // is opened.
  if (details_ && pane->isVisible())
    details_->want(DetailJob{i, runs_of(t.rec), t.rec.size, t.rec.ext, PreviewPane::PICTURE});
}

void ResultsPage::set_pane_shown(bool shown) {
  settings::set_flag("preview_pane", shown);
  // Made visible before show_in_pane() runs, as that asks for details only if the pane is visible.
  pane->setVisible(shown);
  if (shown) show_in_pane(canvas->currentIndex().isValid() ? canvas->currentIndex().row() : -1);
}

void ResultsPage::start_previews(MediumRead read) {
  if (!read) return;
  // The workers' callbacks hold the session and the queue by value and never the page, since a
  // worker may finish a read after the page has been closed.
  const SessionId session = session_;
  const std::shared_ptr<UiQueue> queue = services_.queue;
  details_ = std::make_shared<DetailLoader>(read, [session, queue](Detail d) {
    queue->post(DetailMsg{session, d.tile, std::move(d.picture), std::move(d.head)});
  });
  // The detail loader took its own copy of read above, so the original can be moved only here.
  loader_ = std::make_shared<ThumbLoader>(std::move(read), [session, queue](std::uint32_t tile, Preview p) {
    queue->post(PreviewMsg{session, tile, std::move(p.thumb), std::move(p.date)});
  });
  // Tiles may be in view already, and without a scroll nothing else would ask for their pictures.
  preview_timer_.start();
}

void ResultsPage::request_previews() {
  if (!loader_) return;
  // Both ranges end one past their last row. With six columns and tiles 12 to 29 on screen, the
  // near range is 12 to 30 and a margin of two grid rows makes the far one 0 to 42: the jobs then
  // run 12 to 29, 30 to 41, and 11 down to 0.
  const auto [near_first, near_last] = canvas->rows_in_view();
  const auto [far_first, far_last] = canvas->rows_in_view(PREVIEW_MARGIN_ROWS);
  std::vector<PreviewJob> jobs;
  const auto consider = [&](int row) {
    const std::uint32_t i = model_->tile_of_row(row);
    const Tile& t = model_->tile(i);
    // Left out are tiles known to have no picture, kinds that cannot have one, and those still in
    // the cache. A tile whose picture was pushed out passes the test and is asked for again.
    if (t.picture == PictureState::none || !t.previewable || cache_.contains(i)) return;
    jobs.push_back(PreviewJob{i, runs_of(t.rec), t.rec.size, t.rec.ext});
  };
  // On screen first, top to bottom; then the rows below, then those above.
  for (int row = near_first; row < near_last; ++row) consider(row);
  for (int row = near_last; row < far_last; ++row) consider(row);
  for (int row = near_first - 1; row >= far_first; --row) consider(row);
  loader_->want(std::move(jobs));
}

// --- filters --------------------------------------------------------------------------

bool ResultsPage::_passes(std::size_t tile) const { return passes(model_->tile(tile), model_->filter()); }

void ResultsPage::_on_status_filter() {
  // The handlers start from a copy of the current filter and change one field, so the choices made
  // in the other widgets stay in force.
  FilterState state = model_->filter();
  const int choice = status_filter_var->currentIndex();
  // The box was filled from the same array, so its index is also the array's: 1 is "Deleted only".
  // With nothing selected the index is -1, which falls back to all files.
  state.status = choice >= 0 && choice < static_cast<int>(kStatusChoices.size())
                     ? kStatusChoices[static_cast<std::size_t>(choice)].second
                     : StatusFilter::all;
  model_->set_filter(std::move(state));
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::_on_sort() {
  FilterState state = model_->filter();
  const int choice = sort_var->currentIndex();
  // Index 3 means SortKey::size, for example; an index outside the array falls back to the order
  // in which the files were found.
  state.sort = choice >= 0 && choice < static_cast<int>(kSortChoices.size())
                   ? kSortChoices[static_cast<std::size_t>(choice)].second
                   : SortKey::found;
  model_->set_filter(std::move(state));
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::_on_hide_no_preview() {
  FilterState state = model_->filter();
  state.hide_no_preview = hide_no_preview_var->isChecked();
  model_->set_filter(std::move(state));
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::_on_tree_select() {
  auto picked = tree->selected_filter();
  // Without a usable selection the filter and the breadcrumb stay as they are.
  if (!picked) return;
  FilterState state = model_->filter();
  state.tree = std::move(*picked);
  model_->set_filter(std::move(state));
  // After set_filter(), because the breadcrumb is read back from the model.
  show_breadcrumb();
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::_relayout() {
  FilterState state = model_->filter();
  // The text goes in as typed, converted to UTF-8; nothing is trimmed or folded to lower case
  // here.
  state.search = search_var->text().toStdString();
  model_->set_filter(std::move(state));
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::show_breadcrumb() {
  // Where the tree stands: the source, then the category and the extension picked.
  QString path = u("  ") + u(source_name_);
  const TreeFilter& at = model_->filter().tree;
  // A category gives one step after the source. An extension gives two, its category and then the
  // extension itself with a dot, such as ".jpg".
  if (at.kind == TreeKind::all || !at.value) {
    path += u("  ›  All Files");
  } else if (at.kind == TreeKind::cat) {
    path += u("  ›  ") + u(*at.value);
  } else {
    path += u("  ›  ") + u(category_of(*at.value)) + u("  ›  .") + u(*at.value);
  }
  breadcrumb->set_full_text(path);
}

void ResultsPage::_refresh_tree() { tree->refresh(model_->counts()); }

void ResultsPage::_toggle_all() {
  model_->set_visible_ticked(selall_var->isChecked());
  labels_live_ = true;
  _update_sel();
}

void ResultsPage::_update_sel() {
  // Once a tile or a filter has set the flag it is not cleared again, so from then on each call
  // writes both labels.
  if (!labels_live_) return;
  sel_lbl->setText(u("Selected: ") + counted(model_->ticked_count(), "file", "files") + u(", ") +
                   u(size_text(model_->ticked_bytes())));
  cnt_lbl->set_full_text(QString::number(model_->visible_count()) + u(" shown · ") +
                         QString::number(model_->found_count()) + u(" found"));
}

std::optional<std::pair<int, int>> ResultsPage::cell_of(std::size_t tile) const {
  // The tile's number is first turned into its row, which it lacks while filtered out, and the
  // view then turns the row into a cell.
  const auto row = model_->row_of(static_cast<std::uint32_t>(tile));
  if (!row) return std::nullopt;
  return canvas->cell_of_row(*row);
}

std::vector<Recovered> ResultsPage::ticked_records() const { return model_->ticked_records(); }

std::vector<core::RecoveryItem> ResultsPage::ticked_items() const { return model_->ticked_items(); }

}  // namespace sorvel::app
