#pragma once
// What every benchmark needs of the machine it runs on: how busy it was, and a scratch
// folder that goes away however the run ends.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace sorvel::bench {

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

// Removes `dir` and everything in it when it goes out of scope.
struct Cleanup {
  std::filesystem::path dir;
  ~Cleanup() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace sorvel::bench
