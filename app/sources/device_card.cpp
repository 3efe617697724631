/*
 * Builds a clickable card for one disk or volume in a single pass. The constructor takes over the
 * info, lays out the name row, adds the bar and size line where a total is known, and last hangs
 * click and hover handlers on the finished widgets. Optional parts are not created at all when
 * their data is absent. Clicks on the card and on its button run the same lambda, which emits the
 * source kept in info_.
 */
#include "app/sources/device_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "app/shell/events.hpp"
#include "app/shell/qt_text.hpp"
#include "app/sources/usage_bar.hpp"
#include "platform/devices.hpp"

namespace sorvel::app {
namespace {

constexpr int kNameChars = 42;

// The name as the card shows it: whole up to 42 characters, else 41 and "…".
QString shown_name(const std::string& name) {
  const QString full = QString::fromStdString(name);
  // Counting code points rather than QString's UTF-16 units keeps the cut from splitting a
  // surrogate pair. A name of 43 characters keeps its first 41 and gains the ellipsis, which makes
  // 42.
  const QList<uint> chars = full.toUcs4();
  if (chars.size() <= kNameChars) return full;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kNameChars - 1) + u("…");
}

}  // namespace

DeviceCard::DeviceCard(DeviceCardInfo info, QWidget* parent)
    : PlainFrame(parent, qcolor(P.panel), qcolor(P.border)), info_(std::move(info)) {
  setObjectName("device_card");
  setCursor(Qt::PointingHandCursor);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1 + 14, 1 + 12, 1 + 14, 1 + 12);
  column->setSpacing(0);

  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  top->addWidget(plain_label(this, u("🖴"), ui_font(20), P.muted, P.panel));
  top->addSpacing(10);

  auto* text = new QVBoxLayout();
  text->setSpacing(0);
  auto* name_line = new QHBoxLayout();
  name_line->setSpacing(0);
  auto* name_lbl = plain_label(this, shown_name(info_.source.name), ui_font_semibold(11), P.text, P.panel);
  name_lbl->setObjectName("name");
  name_line->addWidget(name_lbl);
  if (info_.media != MediaKind::unknown) {
    auto* badge =
        plain_label(this, info_.media == MediaKind::ssd ? u(" SSD ") : u(" HDD "), ui_font(7), P.accent, "#eef2ff");
    badge->setObjectName("badge");
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    name_line->addSpacing(6);
    name_line->addWidget(badge, 0, Qt::AlignVCenter);
    name_line->addSpacing(6);
  }
  name_line->addStretch(1);
  text->addLayout(name_line);
  if (!info_.sub.empty()) {
    auto* sub_lbl = plain_label(this, u(info_.sub), ui_font(9), P.muted, P.panel);
    sub_lbl->setObjectName("sub");
    text->addWidget(sub_lbl);
  }
  top->addLayout(text, 1);

  // The signal carries a reference to the card's own member, so a receiver that needs the source
  // after the card is gone must copy it.
  const auto choose = [this] { emit chosen(info_.source); };
  if (info_.scan_button) {
    auto* btn = new QPushButton(u("Scan  ▶"), this);
    btn->setObjectName("scan");
    set_style(btn, STYLE_ACCENT);
    top->addSpacing(8);
    top->addWidget(btn);
    connect(btn, &QPushButton::clicked, this, choose);
  }
  column->addLayout(top);

  if (info_.total != 0) {
    column->addSpacing(6);
    column->addWidget(_draw_bar(info_.used, info_.total));
    column->addSpacing(3);
    auto* size_line = new QHBoxLayout();
    // Without a used figure the line gives the total alone, although the bar above still shows its
    // minimum fill.
    const std::string size_text = info_.used
                                      ? platform::human_size(*info_.used) + " / " + platform::human_size(info_.total)
                                      : platform::human_size(info_.total);
    auto* size_lbl = plain_label(this, u(size_text), ui_font(9), P.muted, P.panel);
    size_lbl->setObjectName("size");
    size_line->addWidget(size_lbl);
    size_line->addStretch(1);
    if (!info_.fs.empty()) {
      auto* fs_lbl = plain_label(this, u(info_.fs), ui_font(9), P.muted, P.panel);
      fs_lbl->setObjectName("fs");
      size_line->addWidget(fs_lbl);
    }
    column->addLayout(size_line);
  }

  // The whole card is one target; its button has its own click.
  std::vector<QWidget*> targets = _all_children(this);
  targets.insert(targets.begin(), this);
  for (QWidget* w : targets) {
    if (qobject_cast<QPushButton*>(w) != nullptr) continue;
    on_click(w, choose);
    // Each handler recolours the card, not the widget under the pointer, so the hover looks the
    // same wherever the pointer enters.
    on_enter(w, [this] { _bgset(this, qcolor(P.hover)); });
    on_leave(w, [this] { _bgset(this, qcolor(P.panel)); });
  }
}

QWidget* DeviceCard::_draw_bar(std::optional<std::int64_t> used, std::int64_t total) {
  auto* bar = new UsageBar(used, total, this);
  bar->setObjectName("usage_bar");
  return bar;
}

}  // namespace sorvel::app
