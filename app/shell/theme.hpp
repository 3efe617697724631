#pragma once
// The light, flat look: the palette `P`, the fonts, the application style sheet for
// themed widgets (named by the `tstyle` property), and the helpers that colour plain
// widgets one by one.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QWidget;

namespace sorvel::app {

// Colour names and values, in their fixed order. Several names share a value and stay
// separate names, so a change to one never moves another.
struct Palette {
  std::string_view bg = "#ffffff";
  std::string_view canvas = "#f4f6fb";
  std::string_view sidebar = "#ffffff";
  std::string_view panel = "#ffffff";
  std::string_view hover = "#eef2fb";
  std::string_view sel = "#e8f0ff";
  std::string_view border = "#e5e7eb";
  std::string_view text = "#1f2937";
  std::string_view muted = "#6b7280";
  std::string_view accent = "#2f6bff";
  std::string_view accent2 = "#1e5bff";
  std::string_view ok = "#16a34a";
  std::string_view danger = "#ef4444";
  std::string_view warn = "#f59e0b";
  std::string_view track = "#e5e7eb";
};

inline constexpr Palette P{};

// The 15 entries of a palette as (name, value), in order.
[[nodiscard]] std::array<std::pair<std::string_view, std::string_view>, 15> palette_entries(const Palette& p = P);

[[nodiscard]] QColor qcolor(std::string_view hex);

// Fonts are asked for by family name; the fallbacks carry the glyphs and emoji that
// "Segoe UI" has on Windows and Linux machines lack.
[[nodiscard]] QStringList font_families(bool semibold = false);
// "Segoe UI" at `points`; bold where asked.
[[nodiscard]] QFont ui_font(double points, bool bold = false);
// "Segoe UI Semibold" at `points`.
[[nodiscard]] QFont ui_font_semibold(double points);

// The names of the themed styles a widget can ask for with set_style().
inline constexpr std::string_view STYLE_FRAME = "Frame";  // class default of themed frames
inline constexpr std::string_view STYLE_LABEL = "Label";  // class default of themed labels
inline constexpr std::string_view STYLE_CONTENT = "Content";
inline constexpr std::string_view STYLE_MUTED = "Muted";
inline constexpr std::string_view STYLE_H1 = "H1";
inline constexpr std::string_view STYLE_GROUP = "Group";
inline constexpr std::string_view STYLE_ACCENT = "Accent";
inline constexpr std::string_view STYLE_GHOST = "Ghost";

// The application style sheet, generated from a palette.
[[nodiscard]] QString style_sheet(const Palette& p = P);

// Sets the theme up once, before any widget of the application exists: the Fusion
// style where present, the palette, the fonts and the style sheet.
void apply_theme(QWidget* window);

// Makes `w` a themed widget drawn by the named style.
void set_style(QWidget* w, std::string_view style);
// Themed widgets take their look from the style sheet and refuse a background of their
// own: those with a named style, and buttons, entries, lists, bars of every kind.
[[nodiscard]] bool is_themed(const QWidget* w);

// Colours a plain widget: its background, and its text where given.
void paint_plain(QWidget* w, const QColor& background, const QColor& foreground = QColor());

// A plain label in `font`, its text in `fg` on `bg`.
[[nodiscard]] QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, std::string_view fg,
                                  std::string_view bg);

// Every descendant widget, depth first in pre-order, children in creation order.
[[nodiscard]] std::vector<QWidget*> _all_children(const QWidget* w);
// Gives `card` and every descendant that accepts a background the colour `c`.
void _bgset(QWidget* card, const QColor& c);

// A plain frame with a 1-pixel border of its own colour.
class PlainFrame : public QFrame {
 public:
  explicit PlainFrame(QWidget* parent, const QColor& background, const QColor& border);
  void set_border(const QColor& c);
  [[nodiscard]] QColor border() const { return border_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor border_;
};

}  // namespace sorvel::app
