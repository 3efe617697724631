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
    {"carve", "carve SOURCE [--types jpg,png,...] [--out DIR] [--block-size N] [--start N] [--end N] [--min-size N]",
     "Deep-scans SOURCE (a disk, volume or image) for files by their headers. Prints one\n"
     "JSON line per file found, {\"path\", \"sig_name\", \"ext\", \"offset\", \"size\"}, then\n"
     "{\"count\": N}. Without --out nothing is written and \"path\" is the name the file\n"
     "would get; with --out DIR each file is copied into DIR.\n\n"
     "  --types LIST     only these extensions (comma-separated)\n"
     "  --out DIR        write the files into DIR (created if missing)\n"
     "  --block-size N   bytes per read (default 8388608)\n"
     "  --start N        first byte to scan, a multiple of the sector size (default 0)\n"
     "  --end N          scan up to this byte (default: the end of the medium)\n"
     "  --min-size N     drop files shorter than N bytes (default 512)\n\n"
     "A live progress line goes to stderr when it is a terminal. Ctrl-C stops the scan,\n"
     "prints what was found so far and exits with status 130.",
     sorvel::cli::run_carve},
    {"extract", "extract SOURCE OFFSET SIZE DEST",
     "Copies SIZE bytes from byte OFFSET of SOURCE into the new file DEST; unreadable\n"
     "sectors and bytes past the end of SOURCE are written as zeros.",
     sorvel::cli::run_extract},
    {"list", "list SOURCE [--types jpg,png,...] [--no-deleted-folders]",
     "Runs the quick scan of SOURCE (a disk, a volume or an image file) and prints JSON Lines:\n"
     "one {\"name\", \"folder\", \"ext\", \"offset\", \"size\", \"deleted\", \"date\"} line per file\n"
     "found, in directory order, with \"extents\": [[offset, length], ...] after \"date\" for a\n"
     "file stored in several runs; then {\"fs\": \"exfat\"|\"fat\"|null, \"count\": N}.\n"
     "  --types LIST            only files with these extensions (comma-separated, case-insensitive)\n"
     "  --no-deleted-folders    do not look inside deleted folders\n"
     "Ctrl-C stops reading further folders; the files found so far are printed and the exit\n"
     "status is 130.",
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
