#pragma once
// Sets an environment variable for one test and puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

namespace sorvel::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() {
    if (old_) {
      set(*old_);
    } else {
#ifdef _WIN32
      _putenv_s(name_, "");
#else
      ::unsetenv(name_);
#endif
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::string& v) {
#ifdef _WIN32
    _putenv_s(name_, v.c_str());
#else
    ::setenv(name_, v.c_str(), 1);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

// The variable that names the system's temporary folder: TMP on Windows, TMPDIR elsewhere.
#ifdef _WIN32
inline constexpr const char* TEMP_DIR_VARIABLE = "TMP";
#else
inline constexpr const char* TEMP_DIR_VARIABLE = "TMPDIR";
#endif

}  // namespace sorvel::test
