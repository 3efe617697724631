#pragma once
// The copies made to open a found file with the application registered for its type: in
// the user's own view folder ("sorvel_view-<uid>" on Linux, mode 0700) under the system's
// temporary folder, one subfolder per record, so that a copy is reused only for the very record it was made from (same
// source, offset, size and runs), and two files of one name never open each other.

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/types.hpp"

namespace sorvel::core {

inline constexpr std::string_view VIEW_FOLDER_NAME = "sorvel_view";

// The system's temporary folder joined with VIEW_FOLDER_NAME made the user's own
// (platform::per_user_name). Throws std::system_error
// when the temporary folder cannot be had.
[[nodiscard]] std::filesystem::path view_folder();

// Where the copy of `rec` from the source `source_key` (what tells sources apart: its
// kind, id, path and name) lies: view_folder()/<key of the record>/<plain name>.
[[nodiscard]] std::filesystem::path view_copy_path(std::string_view source_key, const Recovered& rec);

// The copy of `rec` for opening: the one made before for the same record, or a new one
// read from `source_path` (`cancel` asked every 8 MiB); empty when cancelled. The view
// folder and the record's folder are this user's private ones, checked before each use;
// a copy there is reused only when it is this user's regular file of the record's length
// holding the medium's bytes at its head and tail, where the medium still gives them (a card
// gone, cut short or unreadable there leaves the copy made from it as what there is).
// Throws std::system_error when it can be neither, or when a folder is not this user's.
[[nodiscard]] std::string view_copy(const std::string& source_path, std::string_view source_key, const Recovered& rec,
                                    const CancelFn& cancel = {});

}  // namespace sorvel::core
