#pragma once
// The commands of sorvel-cli. Each lives in its own cmd_*.cpp and is listed in main.cpp.

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel::cli {

// Bad arguments: main prints the message on one line and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  const char* name;
  const char* synopsis;  // one line: "devices" or "carve SOURCE [--types LIST] ..."
  const char* help;      // what it does and its options
  int (*run)(const std::vector<std::string>& args);
};

int run_devices(const std::vector<std::string>& args);
int run_carve(const std::vector<std::string>& args);
int run_extract(const std::vector<std::string>& args);
int run_list(const std::vector<std::string>& args);

}  // namespace sorvel::cli
