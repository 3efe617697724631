#pragma once
// The system's folder for temporary files.

#include <filesystem>

namespace sorvel::platform {

// GetTempPathW on Windows; TMPDIR, else /tmp, elsewhere. Throws std::system_error when
// that folder does not exist or is not a folder.
[[nodiscard]] std::filesystem::path system_temp_dir();

}  // namespace sorvel::platform
