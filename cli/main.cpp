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
    {"carve",
     "carve SOURCE [--types jpg,png,...] [--out DIR] [--force] [--block-size N] [--start N] [--end N] "
     "[--min-size N]",
     "Deep-scans SOURCE (a disk, volume or image) for files by their headers. Prints one\n"
     "JSON line per file found, {\"path\", \"sig_name\", \"ext\", \"offset\", \"size\"}, then\n"
     "{\"count\": N, \"unreadable_sectors\": M}, M being the sectors that could not be read\n"
     "and were scanned as zeros. Without --out nothing is written and \"path\" is the name\n"
     "the file would get; with --out DIR each file is copied into DIR, under the next free\n"
     "name (NAME_1.EXT, ...) when its own is taken. SOURCE is opened for reading only.\n\n"
     "  --types LIST     only these extensions (comma-separated)\n"
     "  --out DIR        write the files into DIR (created if missing); never SOURCE itself\n"
     "                   or a device\n"
     "  --force          let DIR lie on the medium being read (on SOURCE's volume or a\n"
     "                   partition of SOURCE's disk), where the copies can overwrite what is\n"
     "                   still to be recovered\n"
     "  --block-size N   bytes per read (default 8388608)\n"
     "  --start N        first byte to scan, a multiple of the sector size (default 0)\n"
     "  --end N          scan up to this byte (default, and at most: the end of the medium;\n"
     "                   a medium of unknown size is scanned until a read brings nothing)\n"
     "  --min-size N     drop files shorter than N bytes (default 512)\n\n"
     "A medium of which nothing at all could be read is an error (status 1). A live\n"
     "progress line goes to stderr when it is a terminal. Ctrl-C stops the scan (and any\n"
     "copy in progress, whose unfinished file is removed), prints what was found so far\n"
     "and exits with status 130.",
     sorvel::cli::run_carve},
    {"extract", "extract SOURCE OFFSET SIZE DEST [--force] [--allow-bad-sectors]",
     "Copies SIZE bytes from byte OFFSET of SOURCE into the new file DEST. DEST appears only\n"
     "once complete: a copy that fails or is stopped with Ctrl-C (status 130) leaves\n"
     "nothing. OFFSET and SIZE must lie within SOURCE (status 2 otherwise). DEST is never\n"
     "SOURCE itself, a link to it or a device.\n\n"
     "  --force              replace an existing DEST, and let DEST lie on the medium being\n"
     "                       read (on SOURCE's volume or a partition of SOURCE's disk)\n"
     "  --allow-bad-sectors  write zeros for sectors that cannot be read, and say how many;\n"
     "                       without it such a region fails with status 1",
     sorvel::cli::run_extract},
    {"list", "list SOURCE [--types jpg,png,...]",
     "Runs the quick scan of SOURCE (a disk, a volume or an image file) and prints JSON Lines:\n"
     "one {\"name\", \"ext\", \"offset\", \"size\", \"deleted\", \"date\"} line per file found, in\n"
     "directory order, then {\"fs\": \"exfat\"|\"fat\"|null, \"count\": N, \"unreadable_sectors\": M},\n"
     "M being the sectors that could not be read and were taken as zeros. A medium of which\n"
     "nothing at all could be read is an error (status 1).\n"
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
