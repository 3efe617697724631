/*
 * Builds the modal dialogs the application really shows, as lambdas over Qt's file dialogs and
 * message boxes. Each call blocks in a nested event loop until the user answers, and nothing is
 * kept from one call to the next. Backing out of a picker or of the recovery box gives an absent
 * value, so a caller can tell that from an answer.
 */
#include "app/shell/dialogs.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/qt_text.hpp"

namespace sorvel::app {

Dialogs Dialogs::native() {
  Dialogs d;
  d.open_file = [](QWidget* parent, const QString& title, const QString& filters,
                   const QString& start) -> std::optional<QString> {
    // Qt takes the start folder before the filters, the reverse of this hook's order; both are
    // strings, so a mix-up would still compile. A cancelled dialog returns a null string, which
    // becomes the absent value.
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
  d.recover_options = [](QWidget* parent, std::size_t files, const QString& folder, bool keep) -> std::optional<bool> {
    QDialog box(parent);
    box.setObjectName("recover_options");
    box.setWindowTitle(u("Recover"));
    auto* column = new QVBoxLayout(&box);
    auto* what = new QLabel(u("Recover ") + counted(files, "file", "files") + u(" to:\n") + folder, &box);
    // Left on automatic detection, a folder name holding tags could be rendered as markup instead
    // of being shown as it is.
    what->setTextFormat(Qt::PlainText);
    column->addWidget(what);
    auto* keep_box = new QCheckBox(u("Keep folder structure"), &box);
    keep_box->setObjectName("keep_folders");
    keep_box->setChecked(keep);
    column->addWidget(keep_box);
    auto* buttons = new QDialogButtonBox(&box);
    QPushButton* go = buttons->addButton(u("Recover"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    go->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    column->addWidget(buttons);
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    // The box is a local that still owns the checkbox here, so the tick can be read after exec()
    // has closed it. Unticked is the answer false, distinct from the absent value of Cancel.
    return keep_box->isChecked();
  };
  d.offer_folder = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    QPushButton* open = box.addButton(u("Open folder"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Close);
    box.setDefaultButton(open);
    box.exec();
    // A button added with its own text has no standard code for exec() to return, so the pressed
    // one is told by its pointer.
    return box.clickedButton() == open;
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
