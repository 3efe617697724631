#pragma once
// What the window remembers between runs, in the platform's own settings store (the
// registry on Windows, ~/.config on Linux): the folders its file dialogs last showed,
// the type dialog's ticks per mode, and the choices of the results page.

#include <QString>
#include <optional>
#include <set>
#include <string>

#include "app/shell/mode.hpp"

namespace sorvel::app::settings {

// The folder a dialog last ended in: "image" for the image picker, "recover" for the
// folder of recovered files. Empty when none is remembered.
[[nodiscard]] QString last_folder(const char* dialog);
void set_last_folder(const char* dialog, const QString& folder);

// The categories ticked when the type dialog of `mode` last started a scan; absent
// before the first.
[[nodiscard]] std::optional<std::set<std::string>> ticked_categories(Mode mode);
void set_ticked_categories(Mode mode, const std::set<std::string>& names);

// A yes/no choice by name, `fallback` while never made.
[[nodiscard]] bool flag(const char* name, bool fallback);
void set_flag(const char* name, bool on);

}  // namespace sorvel::app::settings
