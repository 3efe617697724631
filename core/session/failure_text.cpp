/*
 * Turns a failure into the words shown to the user. The two functions given a stored exception
 * rethrow it and let the first matching handler choose the text, so handlers for derived types
 * stand before those for their bases. Known kinds of system error get fixed advice; the rest keep
 * their own message.
 */
#include "core/session/failure_text.hpp"

#include <new>
#include <stdexcept>

#include "engine/io/reader.hpp"
#include "platform/raw_file.hpp"
#include "platform/text.hpp"

namespace sorvel::core {

std::string failure_text(const std::exception_ptr& error, const std::string& path, bool elevated) {
  try {
    // The pointer must hold an exception: rethrowing a null one is undefined.
    std::rethrow_exception(error);
  } catch (const MediumShrank& e) {
    return e.what();
  } catch (const std::system_error& e) {
    switch (platform::error_kind(e.code())) {
      case platform::ErrorKind::access_denied:
        if (!elevated) return std::string(ACCESS_DENIED_TEXT);
        // The hint brings its own leading space, so "Permission denied" becomes "Permission
        // denied. Make sure no other program is using the device."
        return reason_of(e.code()) + "." + std::string(IN_USE_HINT);
      case platform::ErrorKind::busy:
        return std::string(BUSY_TEXT);
      case platform::ErrorKind::no_medium:
        return std::string(NO_MEDIUM_TEXT);
      case platform::ErrorKind::not_found:
        return std::string(NOT_FOUND_TEXT) + path;
      case platform::ErrorKind::other:
        break;
    }
    return std::string("system_error: ") + e.what();
  } catch (const std::bad_alloc& e) {
    return std::string("bad_alloc: ") + e.what();
  } catch (const std::length_error& e) {
    // This type and the next two derive from logic_error, whose handler would take them if it came
    // first.
    return std::string("length_error: ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::logic_error& e) {
    return std::string("logic_error: ") + e.what();
  } catch (const std::range_error& e) {
    return std::string("range_error: ") + e.what();
  } catch (const std::overflow_error& e) {
    return std::string("overflow_error: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string reason_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // The code's message is used because what() may also carry the call or path.
    return reason_of(e.code());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string reason_of(const std::error_code& code) {
  // A zero code means no error, and its message would read like success.
  if (!code) return "unknown error";
  // Windows' messages end in a line break.
  return platform::trim_white_space(code.message());
}

}  // namespace sorvel::core
