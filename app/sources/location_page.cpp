// The location page of the modes "hard", "sd" and "camera", the image picker, and the
// choice of a source. The page is built from nothing every time it is shown, devices
// enumerated anew.
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <exception>

#include "app/shell/app.hpp"
#include "app/shell/events.hpp"
#include "app/shell/theme.hpp"
#include "engine/io/align.hpp"
#include "platform/text.hpp"

namespace sorvel::app {
namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

QString title_for(const std::string& mode) {
  if (mode == "sd") return u("Connect your SD card to quickly scan and recover files!");
  if (mode == "camera") return u("Select your camera / removable device to recover photos");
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

}  // namespace

void App::_show_location_page() {
  _clear_content();

  auto* page = new QFrame(_content);
  page->setObjectName("location_page");
  set_style(page, STYLE_CONTENT);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(30, 26, 30, 26);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);

  auto* header = new QFrame(page);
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
  on_click(refresh, [this] { _show_location_page(); });
  header_row->addWidget(refresh);
  grid->addWidget(header, 0, 0);

  auto* body = new QFrame(page);
  body->setObjectName("body");
  set_style(body, STYLE_CONTENT);
  auto* cards = new QGridLayout(body);
  cards->setContentsMargins(0, 18, 0, 0);
  cards->setSpacing(0);
  for (int c = 0; c < 3; ++c) cards->setColumnStretch(c, 1);
  cards->setAlignment(Qt::AlignTop);
  grid->addWidget(body, 1, 0);
  grid->setRowStretch(1, 1);
  _set_page(page);

  std::vector<platform::PhysicalDisk> disks;
  std::vector<platform::Volume> volumes;
  try {
    disks = hooks().list_disks ? hooks().list_disks() : platform::list_physical_disks();
    volumes = hooks().list_volumes ? hooks().list_volumes() : platform::list_volumes();
  } catch (const std::exception& e) {
    auto* notice = muted_line(body, u("Could not list devices: ") + QString::fromUtf8(e.what()));
    notice->setObjectName("notice");
    cards->addWidget(notice, 0, 0);
    return;
  }

  int row = 0;
  const auto section = [&](const QString& text, int above) {
    auto* l = muted_line(body, text);
    l->setObjectName("section");
    l->setContentsMargins(0, above, 0, 8);
    cards->addWidget(l, row++, 0, 1, 3);
  };

  if (mode == "sd" || mode == "camera") {
    std::vector<const platform::Volume*> vols;
    for (const auto& v : volumes)
      if (platform::ascii_lower(v.drive_type) == "removable") vols.push_back(&v);
    std::vector<const platform::PhysicalDisk*> drives;
    for (const auto& d : disks)
      if (d.is_removable() || d.is_card()) drives.push_back(&d);
    section(u("Removable devices (") + QString::number(vols.empty() ? drives.size() : vols.size()) + u(")"), 0);
    if (vols.empty() && drives.empty()) {
      auto* notice = muted_line(body, u("No SD card or USB device detected. Insert one and click Refresh."));
      notice->setObjectName("notice");
      cards->addWidget(notice, row++, 0, 1, 3);
      return;
    }
    if (!vols.empty()) {
      for (const platform::Volume* v : vols) {
        std::string name = volume_title("SD / USB", v->letter);
        if (!v->label.empty()) name += "  \"" + v->label + "\"";
        _device_card(body, cards, row++, 0, "vol", v->letter, v->path(), name, "Removable device — click to scan",
                     v->size_bytes, v->size_bytes - v->free_bytes, v->fs, false, false, 3);
      }
    } else {
      for (const platform::PhysicalDisk* d : drives) {
        const std::string name = d->model.empty() ? "PhysicalDrive" + std::to_string(d->index) : d->model;
        _device_card(body, cards, row++, 0, "drive", std::to_string(d->index), d->path(), name,
                     "Raw device (unformatted) — click to scan", d->size_bytes, std::nullopt, "", false, true, 3);
      }
    }
    return;
  }

  std::vector<const platform::Volume*> locals;
  for (const auto& v : volumes)
    if (platform::ascii_lower(v.drive_type) != "removable") locals.push_back(&v);
  section(u("Local Drives (") + QString::number(locals.size()) + u(")"), 0);
  const int first = row;
  for (std::size_t i = 0; i < locals.size(); ++i) {
    const platform::Volume* v = locals[i];
    _device_card(body, cards, first + static_cast<int>(i / 3), static_cast<int>(i % 3), "vol", v->letter, v->path(),
                 volume_title("Local Disk", v->letter), "", v->size_bytes, v->size_bytes - v->free_bytes, v->fs, true);
  }
  row = first + static_cast<int>(div_ceil(locals.size(), 3));
  section(u("Common Location"), 16);
  _simple_card(body, cards, row, 0, u("🧩"), u("Disk Image"), u("Scan a .img / .dd / .iso file"),
               [this] { _pick_image(); });
  _simple_card(body, cards, row, 1, u("🗂"), u("Removable / SD"), u("Switch to SD card mode"),
               [this] { select_mode("sd"); });
}

void App::_pick_image() {
  if (!hooks().dialogs.open_file) return;
  const auto chosen = hooks().dialogs.open_file(this, u("Select a raw disk image"),
                                                u("Disk images (*.img *.dd *.bin *.iso *.raw);;All files (*)"));
  if (!chosen) return;
  const std::string path = chosen->toStdString();
  _choose_source("image", path, path, QFileInfo(*chosen).fileName().toStdString());
}

void App::_choose_source(const std::string& kind, const std::string& ident, const std::string& path,
                         const std::string& name) {
  // Replaced before the rights check: a refused choice still replaces the last one.
  source = Source{kind, ident, path, name};
  if (kind != "image" && !_is_admin()) {
    if (hooks().dialogs.error)
      hooks().dialogs.error(this, u("Administrator required"),
                            u("Reading a real disk or card needs Administrator rights.\n\nClose this window, "
                              "right-click the program and choose 'Run as administrator', then try again."));
    return;
  }
  _open_type_modal();
}

}  // namespace sorvel::app
