/*
 * Builds the location page once, in its constructor: a header, an empty three-column grid, then
 * the cards that fill puts into it. The mode decides the content: sd and camera list removable
 * volumes, or raw drives when there are none, while the other case lists the remaining volumes and
 * two shortcut cards. Clicks travel from a card's signal to a signal of the page, which acts on
 * none of them. Refresh also only emits, so showing a changed set of devices takes a new page.
 */
#include "app/sources/location_page.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>

#include "app/shell/events.hpp"
#include "app/shell/qt_text.hpp"
#include "app/shell/theme.hpp"
#include "app/sources/location_card.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::app {
namespace {

QString title_for(Mode mode) {
  if (mode == Mode::sd) return u("Connect your SD card to quickly scan and recover files!");
  if (mode == Mode::camera) return u("Select your camera / removable device to recover photos");
  return u("Select a location to start searching");
}

// "Local Disk (E:)" for a drive letter; on Linux the volume is named by the kernel, and
// the card says so: "Local Disk (sdb1)".
std::string volume_title(const std::string& prefix, const std::string& letter) {
  const bool drive_letter =
      letter.size() == 1 && ((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z'));
  return prefix + " (" + letter + (drive_letter ? ":)" : ")");
}

QLabel* muted_line(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  set_style(l, STYLE_MUTED);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A card's place in its grid cell, 6 pixels clear of its neighbours on every side.
void place(QGridLayout* grid, QWidget* card, int row, int col, int span) {
  // The wrapper takes the card's current parent as its own, so this must run before the card is
  // moved into the wrapper. Afterwards the wrapper owns the card, and the card's parentWidget() is
  // no longer the page body.
  auto* cell = new QWidget(card->parentWidget());
  auto* box = new QVBoxLayout(cell);
  box->setContentsMargins(6, 6, 6, 6);
  card->setParent(cell);
  box->addWidget(card);
  grid->addWidget(cell, row, col, 1, span);
}

}  // namespace

LocationPage::LocationPage(Mode mode, const DeviceLists& lists, QWidget* parent) : QFrame(parent) {
  setObjectName("location_page");
  set_style(this, STYLE_CONTENT);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(30, 26, 30, 26);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);

  auto* header = new QFrame(this);
  set_style(header, STYLE_CONTENT);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(title_for(mode), header);
  title->setObjectName("title");
  set_style(title, STYLE_H1);
  // At the window's narrowest the longest title takes two lines rather than losing words.
  title->setWordWrap(true);
  header_row->addWidget(title, 1);
  auto* refresh = new QLabel(u("↻ Refresh"), header);
  refresh->setObjectName("refresh");
  refresh->setFont(ui_font(9));
  paint_plain(refresh, qcolor(P.canvas), qcolor(P.accent));
  refresh->setCursor(Qt::PointingHandCursor);
  on_click(refresh, [this] { emit refresh_requested(); });
  header_row->addWidget(refresh);
  grid->addWidget(header, 0, 0);

  body_ = new QFrame(this);
  body_->setObjectName("body");
  set_style(body_, STYLE_CONTENT);
  cards_ = new QGridLayout(body_);
  cards_->setContentsMargins(0, 18, 0, 0);
  cards_->setSpacing(0);
  // Equal stretch gives three columns of the same width; fill relies on that count when it wraps
  // cards with / 3 and % 3 and when it spans a full row with 3.
  for (int c = 0; c < 3; ++c) cards_->setColumnStretch(c, 1);
  cards_->setAlignment(Qt::AlignTop);
  grid->addWidget(body_, 1, 0);
  grid->setRowStretch(1, 1);

  // Has to come last, since fill adds to body_ and cards_, which are null until the lines above
  // have run.
  fill(mode, lists);
}

// Adds to the grid from row 0 and removes nothing, so it is meant for an empty grid. Every path
// leaves something to see: cards, or a notice saying why there are none.
void LocationPage::fill(Mode mode, const DeviceLists& lists) {
  std::vector<platform::PhysicalDisk> disks;
  std::vector<platform::Volume> volumes;
  // Both lists are fetched before any card is made. If either call throws, the page shows just the
  // error text and not half a list.
  try {
    disks = lists.disks ? lists.disks() : platform::list_physical_disks();
    volumes = lists.volumes ? lists.volumes() : platform::list_volumes();
  } catch (const std::exception& e) {
    auto* notice = muted_line(body_, u("Could not list devices: ") + u(e.what()));
    notice->setObjectName("notice");
    cards_->addWidget(notice, 0, 0);
    return;
  }

  int row = 0;
  // Writes a heading across all three columns and moves row on by one, so after the call row is
  // already the first free row beneath it.
  const auto section = [&](const QString& text, int above) {
    auto* l = muted_line(body_, text);
    l->setObjectName("section");
    l->setContentsMargins(0, above, 0, 8);
    cards_->addWidget(l, row++, 0, 1, 3);
  };
  const auto removable = [](const platform::Volume& v) { return platform::ascii_lower(v.drive_type) == "removable"; };

  if (mode == Mode::sd || mode == Mode::camera) {
    // These pointers refer to elements of the local vectors, which stay unchanged until the
    // function returns. The cards get copies of the values and keep no pointer.
    std::vector<const platform::Volume*> vols;
    for (const auto& v : volumes)
      if (removable(v)) vols.push_back(&v);
    std::vector<const platform::PhysicalDisk*> drives;
    for (const auto& d : disks)
      if (d.is_removable() || d.is_card()) drives.push_back(&d);
    // Volumes take precedence over drives, and the count follows what is shown. Two volumes and
    // three drives give "(2)" and two volume cards; no volumes and three drives give "(3)" and
    // three raw cards.
    section(u("Removable devices (") + QString::number(vols.empty() ? drives.size() : vols.size()) + u(")"), 0);
    if (vols.empty() && drives.empty()) {
      auto* notice = muted_line(body_, u("No SD card or USB device detected. Insert one and click Refresh."));
      notice->setObjectName("notice");
      cards_->addWidget(notice, row++, 0, 1, 3);
      return;
    }
    if (!vols.empty()) {
      for (const platform::Volume* v : vols) {
        std::string name = volume_title("SD / USB", v->letter);
        // The label follows in quotes: letter E with label PHOTOS becomes SD / USB (E:)  "PHOTOS".
        if (!v->label.empty()) name += "  \"" + v->label + "\"";
        DeviceCardInfo info;
        info.source = {SourceKind::vol, v->letter, v->path(), name};
        info.sub = "Removable device — click to scan";
        info.total = v->size_bytes;
        info.used = v->size_bytes - v->free_bytes;
        info.fs = v->fs;
        _device_card(std::move(info), row++, 0, 3);
      }
    } else {
      for (const platform::PhysicalDisk* d : drives) {
        // A drive without a model is named by its index, for example PhysicalDrive2 for index 2.
        const std::string name = d->model.empty() ? "PhysicalDrive" + std::to_string(d->index) : d->model;
        DeviceCardInfo info;
        info.source = {SourceKind::drive, std::to_string(d->index), d->path(), name};
        info.sub = "Raw device (unformatted) — click to scan";
        // A raw drive has no free-space figure, so used stays absent and the size line shows the
        // capacity alone.
        info.total = d->size_bytes;
        info.scan_button = true;
        _device_card(std::move(info), row++, 0, 3);
      }
    }
    // The removable modes end here and so never get the "Common Location" cards.
    return;
  }

  std::vector<const platform::Volume*> locals;
  for (const auto& v : volumes)
    if (!removable(v)) locals.push_back(&v);
  section(u("Local Drives (") + QString::number(locals.size()) + u(")"), 0);
  const int first = row;
  for (std::size_t i = 0; i < locals.size(); ++i) {
    const platform::Volume* v = locals[i];
    DeviceCardInfo info;
    info.source = {SourceKind::vol, v->letter, v->path(), volume_title("Local Disk", v->letter)};
    info.total = v->size_bytes;
    info.used = v->size_bytes - v->free_bytes;
    info.fs = v->fs;
    info.media = media_kind(v->rotational);
    // Cards run left to right, three to a row: index 4 lands in row first + 1, column 1.
    _device_card(std::move(info), first + static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  // Skips the rows the cards took, counting a partly filled one as whole: four volumes take two
  // rows, so the next heading goes to first + 2. With no volumes it directly follows the first
  // heading.
  row = first + static_cast<int>(div_ceil(locals.size(), 3));
  section(u("Common Location"), 16);
  // Both shortcuts use the same row, the one the heading left free, in columns 0 and 1.
  _simple_card(row, 0, u("🧩"), u("Disk Image"), u("Scan a .img / .dd / .iso file"),
               [this] { emit image_requested(); });
  _simple_card(row, 1, u("🗂"), u("Removable / SD"), u("Switch to SD card mode"),
               [this] { emit mode_requested(Mode::sd); });
}

DeviceCard* LocationPage::_device_card(DeviceCardInfo info, int row, int col, int span) {
  auto* card = new DeviceCard(std::move(info), body_);
  place(cards_, card, row, col, span);
  // Signal to signal: the page passes the card's source on unchanged.
  connect(card, &DeviceCard::chosen, this, &LocationPage::source_chosen);
  return card;
}

QFrame* LocationPage::_simple_card(int row, int col, const QString& glyph, const QString& title, const QString& sub,
                                   std::function<void()> action) {
  auto* card = new LocationCard(glyph, title, sub, body_);
  place(cards_, card, row, col, 1);
  // With the page as context object, Qt drops the connection when the page is destroyed, so the
  // action, which captures the page, cannot run after it.
  connect(card, &LocationCard::clicked, this, std::move(action));
  return card;
}

}  // namespace sorvel::app
