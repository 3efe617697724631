#pragma once
// The modal questions the application asks. Tests replace them, so no real dialog
// opens on a machine without a person in front of it.

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

class QWidget;

namespace sorvel::app {

struct Dialogs {
  // A file to open: title, filters in Qt's "Name (*.a *.b);;Other (*)" form, the folder
  // it starts in (empty: the system's choice). Absent when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& filters,
                                       const QString& start)>
      open_file;
  // A folder, starting in `start`; absent when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& start)> choose_folder;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> info;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
  // Before a recovery: `files` files are to go into `folder`; whether they keep the
  // folders they had on the medium, ticked as `keep` says. Absent when cancelled.
  std::function<std::optional<bool>(QWidget* parent, std::size_t files, const QString& folder, bool keep)>
      recover_options;
  // A box that can open a folder for the user: true when they ask for it.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> offer_folder;
  // True for Yes. No is the answer unless Yes is chosen: Enter, Escape and closing the box
  // all say No, for every question asks before something that cannot be undone.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_yes_no;

  // The platform's own file dialogs and message boxes.
  [[nodiscard]] static Dialogs native();
};

}  // namespace sorvel::app
