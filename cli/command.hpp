#pragma once
// The commands of sorvel-cli. Each lives in its own cmd_*.cpp: it adds its subcommand,
// with its options and help, to the application and hands back what runs it once the
// arguments are read.

#include <functional>
#include <stdexcept>

#include <CLI/CLI.hpp>

namespace sorvel::cli {

// Bad arguments found after parsing: main prints the message on one line and exits with
// status 2, as for the parser's own errors.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  CLI::App* sub;
  std::function<int()> run;  // the exit status
};

Command add_devices(CLI::App& app);
Command add_list(CLI::App& app);
Command add_carve(CLI::App& app);
Command add_extract(CLI::App& app);
Command add_scan(CLI::App& app);
Command add_recover(CLI::App& app);

}  // namespace sorvel::cli
