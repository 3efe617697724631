#pragma once
// The preview pane beside the tile grid: the selected file larger than its tile, with
// what is known of it (name, folder, size, date, status, type, where it lies); for a file
// without a picture its type and first bytes, as text or hex. Its picture and bytes come
// from the page's detail worker; nothing here reads the medium.

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

#include "app/results/tile.hpp"
#include "app/shell/theme.hpp"

class QLabel;
class QPlainTextEdit;

namespace sorvel::app {

class PreviewPane : public PlainFrame {
 public:
  // Narrow enough that five columns of tiles still fit beside it in a 1600-pixel window.
  static constexpr int WIDTH = 240;
  // The picture's square: the pane's width inside its margins.
  static constexpr int PICTURE = WIDTH - 2 * 13;

  explicit PreviewPane(QWidget* parent);

  // Shows what the tile says at once; its picture and bytes follow in set_detail.
  void show_tile(const Tile& tile);
  void set_detail(const std::optional<QImage>& picture, std::span<const std::uint8_t> head);
  // Nothing selected.
  void clear();

  QLabel* picture_lbl = nullptr;
  QLabel* name_lbl = nullptr;
  QLabel* info_lbl = nullptr;
  QPlainTextEdit* bytes_box = nullptr;
};

}  // namespace sorvel::app
