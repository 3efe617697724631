#pragma once
// What a user is told when a scan or a recovery fails: a refused, busy, empty or missing
// source in words that say what to do, anything else as the kind of error and its own
// message.

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvel::core {

inline constexpr std::string_view ACCESS_DENIED_TEXT =
    "Access denied. Run as Administrator and make sure no other program is using the device.";
// After the system's own words for a refusal that rights would not lift.
inline constexpr std::string_view IN_USE_HINT = " Make sure no other program is using the device.";
inline constexpr std::string_view BUSY_TEXT =
    "The device is busy: another program is using it. Close that program and try again.";
inline constexpr std::string_view NO_MEDIUM_TEXT = "There is no medium in the drive. Insert the card and try again.";
inline constexpr std::string_view NOT_FOUND_TEXT = "Device or image not found:\n";

// The text for the failure `error` of work on the source `path`. A refusal tells the user
// to run as Administrator only when the process is not `elevated`; otherwise it gives the
// system's own words.
[[nodiscard]] std::string failure_text(const std::exception_ptr& error, const std::string& path, bool elevated);

// The OS's words for an error, without the path or call it came with: "No space left on
// device".
[[nodiscard]] std::string reason_of(const std::exception_ptr& error);
[[nodiscard]] std::string reason_of(const std::error_code& code);

}  // namespace sorvel::core
