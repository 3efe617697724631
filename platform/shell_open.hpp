#pragma once
// Opening a file with the application registered for its type, or a folder in the file
// manager, as a double-click in the desktop's own file manager would.

#include <string>

namespace sorvel::platform {

// Starts the opening and returns without waiting for the application. Throws
// std::system_error with the OS error when nothing could be started (the path does not
// exist, access is denied, no application is registered).
void open_with_shell(const std::string& path);

}  // namespace sorvel::platform
