#include "app/shell/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace sorvel::app {

Dialogs Dialogs::native() {
  Dialogs d;
  d.open_file = [](QWidget* parent, const QString& title, const QString& filters,
                   const QString& start) -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(parent, title, start, filters);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  d.choose_folder = [](QWidget* parent, const QString& title, const QString& start) -> std::optional<QString> {
    const QString path = QFileDialog::getExistingDirectory(parent, title, start);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  d.info = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  d.error = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
  };
  d.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  return d;
}

}  // namespace sorvel::app
