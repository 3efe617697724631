/*
 * Colours widgets in two ways that must not mix. Themed widgets follow the application style
 * sheet, either through their class or through the name that set_style puts in a property; plain
 * ones get a palette of their own from paint_plain. is_themed tells the two apart, and _bgset
 * relies on it to recolour a whole card without touching themed parts. apply_theme installs the
 * shared style, palette, font and sheet, all drawn from the one palette P.
 */
#include "app/shell/theme.hpp"

#include <QLabel>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyleFactory>
#include <QWidget>

namespace sorvel::app {
namespace {

// Must match the attribute name written out in the selectors of style_sheet(); if the two differ,
// no named style is found.
constexpr const char* kStyleProperty = "tstyle";

// Where the first family lacks a character, Qt tries the next: the Noto families carry
// the sidebar's emoji (in colour), 🖴 and the geometric marks on Linux, the Segoe
// companions on Windows.
const QStringList& fallback_families() {
  static const QStringList families = {"Noto Sans",          "Segoe UI Emoji",    "Noto Color Emoji", "Segoe UI Symbol",
                                       "Noto Sans Symbols2", "Noto Sans Symbols", "Noto Sans Math"};
  return families;
}

// Family names contain spaces, so each is quoted for the sheet; the regular list begins "Segoe
// UI", "Noto Sans".
QString css_families(bool semibold) {
  QStringList quoted;
  for (const QString& f : font_families(semibold)) quoted << '"' + f + '"';
  return quoted.join(", ");
}

// The length is passed along because a string_view need not end in a null character. set_style
// also uses this for style names.
QString hex(std::string_view v) { return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size())); }

}  // namespace

// A colour added to Palette needs an entry here, and the array size raised both here and in the
// header.
std::array<std::pair<std::string_view, std::string_view>, 15> palette_entries(const Palette& p) {
  return {{{"bg", p.bg},
           {"canvas", p.canvas},
           {"sidebar", p.sidebar},
           {"panel", p.panel},
           {"hover", p.hover},
           {"sel", p.sel},
           {"border", p.border},
           {"text", p.text},
           {"muted", p.muted},
           {"accent", p.accent},
           {"accent2", p.accent2},
           {"ok", p.ok},
           {"danger", p.danger},
           {"warn", p.warn},
           {"track", p.track}}};
}

// Text that Qt cannot read as a colour gives an invalid QColor, which paint_plain takes as "no
// foreground given".
QColor qcolor(std::string_view v) { return QColor(hex(v)); }

// Order is preference: the regular list has 8 families, and the semibold one puts "Segoe UI
// Semibold" in front of those same 8.
QStringList font_families(bool semibold) {
  QStringList families;
  if (semibold) families << "Segoe UI Semibold";
  families << "Segoe UI" << fallback_families();
  return families;
}

QFont ui_font(double points, bool bold) {
  QFont f;
  f.setFamilies(font_families(false));
  f.setPointSizeF(points);
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}

QFont ui_font_semibold(double points) {
  QFont f;
  f.setFamilies(font_families(true));
  f.setPointSizeF(points);
  // Where "Segoe UI Semibold" is missing the fallback family is drawn at the same weight.
  f.setWeight(QFont::DemiBold);
  return f;
}

// Where two matching rules are equally specific the later one wins, so the order of the appended
// rules matters. A rule with a tstyle selector outranks the bare class rule, which is how Accent
// and Ghost buttons override QPushButton. Colours written out as literals, such as the disabled
// Accent background and the scroll bar handle, do not follow a changed palette.
QString style_sheet(const Palette& p) {
  const QString regular = css_families(false);
  const QString semibold = css_families(true);
  QString s;
  s += QString("QFrame[tstyle=\"Frame\"], QFrame[tstyle=\"Content\"] { background: %1; border: none; }\n")
           .arg(hex(p.canvas));
  s += QString("QLabel[tstyle=\"Label\"] { background: %1; color: %2; }\n").arg(hex(p.canvas), hex(p.text));
  s += QString("QLabel[tstyle=\"Muted\"] { background: %1; color: %2; }\n").arg(hex(p.canvas), hex(p.muted));
  s += QString(
           "QLabel[tstyle=\"H1\"] { background: %1; color: %2; font-family: %3; font-size: 20pt; font-weight: 600; }\n")
           .arg(hex(p.canvas), hex(p.text), semibold);
  s += QString(
           "QLabel[tstyle=\"Group\"] { background: %1; color: %2; font-family: %3; font-size: 8pt; font-weight: bold; "
           "}\n")
           .arg(hex(p.sidebar), hex(p.muted), regular);
  s += QString("QPushButton { background: %1; color: %2; border: 1px solid %3; font-family: %4; font-size: 10pt; }\n")
           .arg(hex(p.canvas), hex(p.text), hex(p.border), regular);
  s += QString(
           "QPushButton[tstyle=\"Accent\"] { background: %1; color: #ffffff; font-family: %2; font-size: 10pt; "
           "font-weight: 600; padding: 8px 16px; border: 0px; }\n")
           .arg(hex(p.accent), semibold);
  s += QString("QPushButton[tstyle=\"Accent\"]:hover { background: %1; }\n").arg(hex(p.accent2));
  // A disabled button never looks active, so this rule comes after the hover rule.
  s += "QPushButton[tstyle=\"Accent\"]:disabled { background: #b9c6e6; }\n";
  s +=
      QString("QPushButton[tstyle=\"Ghost\"] { background: %1; color: %2; padding: 6px 12px; border: 1px solid %3; }\n")
          .arg(hex(p.panel), hex(p.text), hex(p.border));
  s += QString("QPushButton[tstyle=\"Ghost\"]:hover { background: %1; }\n").arg(hex(p.hover));
  // A disabled button reads as such (Stop after a scan, Deep Scan during one).
  s += QString("QPushButton[tstyle=\"Ghost\"]:disabled { color: %1; }\n").arg(hex(p.muted));
  s += QString("QTreeView { background: %1; color: %2; border: 0px; }\n").arg(hex(p.panel), hex(p.text));
  s += "QTreeView::item { height: 28px; }\n";
  s += QString("QTreeView::item:selected { background: %1; color: %2; }\n").arg(hex(p.sel), hex(p.text));
  s += QString("QHeaderView::section { background: %1; color: %2; border: 0px; }\n").arg(hex(p.panel), hex(p.muted));
  s += QString("QCheckBox { background: %1; color: %2; }\n").arg(hex(p.panel), hex(p.text));
  s += QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; }\n")
           .arg(hex(p.panel), hex(p.text), hex(p.border));
  s += QString("QProgressBar { background: %1; border: 1px solid %2; max-height: 8px; min-height: 8px; }\n")
           .arg(hex(p.track), hex(p.track));
  s += QString("QProgressBar::chunk { background: %1; }\n").arg(hex(p.accent));
  s += QString("QScrollBar:vertical { background: %1; border: 1px solid %1; width: 12px; }\n").arg(hex(p.canvas));
  s += QString("QScrollBar:horizontal { background: %1; border: 1px solid %1; height: 12px; }\n").arg(hex(p.canvas));
  // One rule serves both directions, hence both minimums: the handle stays at least 24 pixels long
  // however much there is to scroll.
  s += "QScrollBar::handle { background: #d1d5db; min-height: 24px; min-width: 24px; }\n";
  // Zero size removes the arrow buttons at the ends of the bar.
  s += "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n";
  s += "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n";
  return s;
}

void apply_theme(QWidget* window) {
  // A missing Fusion style is no failure: the default style stays and the sheet applies.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);

  // The palette is set after the style, since switching the application style can put the palette
  // back to its defaults. Starting from the current palette keeps the roles not named below.
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Window, qcolor(P.canvas));
  pal.setColor(QPalette::WindowText, qcolor(P.text));
  pal.setColor(QPalette::Base, qcolor(P.panel));
  pal.setColor(QPalette::AlternateBase, qcolor(P.canvas));
  pal.setColor(QPalette::Text, qcolor(P.text));
  pal.setColor(QPalette::Button, qcolor(P.panel));
  pal.setColor(QPalette::ButtonText, qcolor(P.text));
  pal.setColor(QPalette::Highlight, qcolor(P.sel));
  pal.setColor(QPalette::HighlightedText, qcolor(P.text));
  pal.setColor(QPalette::PlaceholderText, qcolor(P.muted));
  pal.setColor(QPalette::ToolTipBase, qcolor(P.panel));
  pal.setColor(QPalette::ToolTipText, qcolor(P.text));
  QApplication::setPalette(pal);
  QApplication::setFont(ui_font(10));
  qApp->setStyleSheet(style_sheet(P));

  // The window has no named style, so it is coloured as a plain widget.
  paint_plain(window, qcolor(P.canvas));
}

// The name must equal one used in a style_sheet() selector. Any other non-empty name matches no
// rule there, yet still makes is_themed() true, so _bgset passes the widget by.
void set_style(QWidget* w, std::string_view style) {
  w->setProperty(kStyleProperty, hex(style));
  // The sheet matches on the property; a widget already polished must be polished again.
  w->style()->unpolish(w);
  w->style()->polish(w);
}

bool is_themed(const QWidget* w) {
  if (!w->property(kStyleProperty).toString().isEmpty()) return true;
  // The casts accept subclasses as well, so a check box counts as a button. A QLabel or QFrame
  // without a named style matches none of them and is plain.
  return qobject_cast<const QAbstractButton*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr ||
         qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QAbstractItemView*>(w) != nullptr ||
         qobject_cast<const QHeaderView*>(w) != nullptr || qobject_cast<const QProgressBar*>(w) != nullptr ||
         qobject_cast<const QScrollBar*>(w) != nullptr || qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// Works on a copy of the widget's palette, so an omitted foreground leaves the text colour as it
// was.
void paint_plain(QWidget* w, const QColor& background, const QColor& foreground) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, background);
  if (foreground.isValid()) {
    // Labels draw with WindowText while other widgets use Text, so both are set.
    pal.setColor(QPalette::WindowText, foreground);
    pal.setColor(QPalette::Text, foreground);
  }
  w->setPalette(pal);
  // Without this a child widget does not fill its background, and the Window colour would not
  // show.
  w->setAutoFillBackground(true);
}

// Takes direct children only and recurses into each, which gives the pre-order: if `w` holds A and
// B, and A holds C, the result is A, C, B. `w` itself is not included.
std::vector<QWidget*> _all_children(const QWidget* w) {
  std::vector<QWidget*> out;
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    out.push_back(child);
    const auto below = _all_children(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// The card is tested apart because _all_children leaves it out. A themed widget is skipped but its
// descendants are not, so plain parts inside it still change. Text colours stay.
void _bgset(QWidget* card, const QColor& c) {
  if (!is_themed(card)) paint_plain(card, c);
  for (QWidget* w : _all_children(card)) {
    if (!is_themed(w)) paint_plain(w, c);
  }
}

PlainFrame::PlainFrame(QWidget* parent, const QColor& background, const QColor& border)
    : QFrame(parent), border_(border) {
  paint_plain(this, background);
  // Keeps layouts inside the frame off the outermost pixel, where paintEvent draws the border;
  // children paint over their parent and would cover it.
  setContentsMargins(1, 1, 1, 1);
}

void PlainFrame::set_border(const QColor& c) {
  border_ = c;
  update();
}

void PlainFrame::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(QPen(border_, 1));
  painter.setBrush(Qt::NoBrush);
  // A 1-pixel pen draws the right and bottom lines at x + width and y + height, one pixel outside
  // the widget. For a frame 232 wide the adjusted rectangle is 231 wide, so the lines fall on
  // columns 0 and 231.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The text colour comes before the background here, the reverse of paint_plain; both are string
// views, so swapped arguments still compile. The label belongs to `parent`.
QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg, std::string_view bg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  paint_plain(l, qcolor(bg), qcolor(fg));
  return l;
}

}  // namespace sorvel::app
