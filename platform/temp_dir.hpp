#pragma once
// The system's folder for temporary files, and private folders and files of this user in
// it: a temporary folder shared by every user (/tmp, mode 1777) lets anyone plant a
// folder or a link under a name another user's program will come to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::platform {

// GetTempPathW on Windows; TMPDIR, else /tmp, elsewhere. Throws std::system_error when
// that folder does not exist or is not a folder.
[[nodiscard]] std::filesystem::path system_temp_dir();

// `base` made this user's own where the temporary folder is shared: "sorvel_view-1000"
// on Linux (the user's id), `base` itself on Windows, whose temporary folder is the user's.
[[nodiscard]] std::string per_user_name(std::string_view base);

// The folder `name` in `parent` that no other user can enter or change: made (mode 0700
// on Linux) when missing; one already there is taken only when it is a real folder, no
// link, owned by this user and writable by no other (access by others is then taken
// away). Throws std::system_error (EACCES for one that is not this user's to trust).
std::filesystem::path private_folder(const std::filesystem::path& parent, std::string_view name);

// The size of `file` when it is a regular file of this user's own (no link, not another
// user's); absent otherwise, or when there is nothing there.
[[nodiscard]] std::optional<std::uint64_t> own_file_size(const std::filesystem::path& file) noexcept;

}  // namespace sorvel::platform
