#include <cstdio>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace {

using sorvel::cli::Command;

constexpr Command kCommands[] = {
    {"devices", "devices",
     "Prints the disks and volumes this machine sees as one JSON document:\n"
     "{\"disks\": [...], \"volumes\": [...]}.",
     sorvel::cli::run_devices},
    {"list", "list SOURCE [--types jpg,png,...]",
     "Runs the quick scan of SOURCE (a disk, a volume or an image file) and prints JSON Lines:\n"
     "one {\"name\", \"ext\", \"offset\", \"size\", \"deleted\", \"date\"} line per file found, in\n"
     "directory order, then {\"fs\": \"exfat\"|\"fat\"|null, \"count\": N}.\n"
     "  --types LIST  only files with these extensions (comma-separated, case-insensitive)\n"
     "Ctrl-C stops reading further exFAT directories; the files found so far are printed\n"
     "and the exit status is 130.",
     sorvel::cli::run_list},
};

void print_usage(std::FILE* to) {
  std::fprintf(to, "usage: sorvel-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : kCommands) std::fprintf(to, "  %s\n", c.synopsis);
  std::fprintf(to, "\nsorvel-cli COMMAND --help describes one command.\n");
}

bool wants_help(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "sorvel-cli: missing command (see sorvel-cli --help)\n");
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_usage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    if (args[0] != c.name) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (wants_help(rest)) {
      std::printf("usage: sorvel-cli %s\n\n%s\n", c.synopsis, c.help);
      return 0;
    }
    try {
      return c.run(rest);
    } catch (const sorvel::cli::UsageError& e) {
      std::fprintf(stderr, "sorvel-cli %s: %s\n", c.name, e.what());
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sorvel-cli %s: %s\n", c.name, e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "sorvel-cli: unknown command '%s' (see sorvel-cli --help)\n", args[0].c_str());
  return 2;
}
