#pragma once
// The file-type dialog: six type cards, ticked as the mode suggests, and the button that
// asks for a scan of the ticked types.

#include <QDialog>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/mode.hpp"
#include "engine/catalogue.hpp"

class QFrame;
class QGridLayout;

namespace sorvel::app {

// The categories to look for, by name; absent: every type.
using TypeFilter = std::optional<std::set<std::string>>;

class TypeDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 720;
  static constexpr int HEIGHT = 460;

  // Ticked as `remembered` says where it says anything, else as the mode suggests.
  TypeDialog(Mode mode, const std::optional<std::set<std::string>>& remembered, QWidget* main_window);

  // Shows it centred on the main window, never off its top or left.
  void show_centred();
  // Per category: ticked, and its extensions.
  [[nodiscard]] const std::map<std::string, std::pair<bool, std::vector<std::string>>>& type_vars() const {
    return _type_vars;
  }
  // The ticked categories as a filter: none ticked, or every one that has extensions,
  // means every type.
  [[nodiscard]] TypeFilter type_filter() const;
  [[nodiscard]] std::set<std::string> ticked_categories() const;

 signals:
  void scan_requested(const sorvel::app::TypeFilter& only_categories);

 private:
  // One type card at (row, col) of `grid`: a click ticks or clears it, when enabled.
  QFrame* _type_card(QWidget* parent, QGridLayout* grid, int row, int col, const Category& cat, bool checked,
                     bool enabled);
  // Closes the dialog and asks for the scan.
  void _start_scan();

  QWidget* main_;
  std::map<std::string, std::pair<bool, std::vector<std::string>>> _type_vars;
};

}  // namespace sorvel::app
