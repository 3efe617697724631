// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/found_json.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace sorvel::cli {
namespace {

struct ListArgs {
  std::string source, types;
  CLI::Option* types_given = nullptr;
  bool no_deleted_folders = false;
};

int run_list(const ListArgs& a) {
  std::set<std::string> types;
  if (a.types_given->count() > 0) types = parse_types(a.types, TypeScope::any);

  install_interrupt_flag();
  ProgressBar live;
  const bool shared_terminal = live.enabled() && is_terminal(stdout);

  QuickScanOptions opts;
  opts.only_exts = types;
  opts.enter_deleted_folders = !a.no_deleted_folders;
  // Each file is printed the moment it is found, so an interrupted scan keeps what it showed.
  // One object serves every line: its keys stay in place (in the order printed) and only
  // the values change, which spares a hundred thousand small allocations on a large card.
  nlohmann::ordered_json j = {{"name", ""}, {"folder", ""},     {"ext", ""},      {"offset", 0},
                              {"size", 0},  {"deleted", false}, {"date", nullptr}};
  // Each file is printed and let go: the list need not hold them all as well.
  opts.keep_files = false;
  std::uint64_t count = 0;
  opts.on_file = [&live, &j, &count, shared_terminal](const FoundFile& f) {
    ++count;
    if (shared_terminal) live.clear();
    j["name"] = f.name;
    j["folder"] = f.folder;
    j["ext"] = f.ext;
    j["offset"] = f.offset;
    j["size"] = f.size;
    j["deleted"] = f.deleted;
    j["date"] = f.date ? nlohmann::ordered_json(*f.date) : nlohmann::ordered_json(nullptr);
    // Only a fragmented file needs its runs: a file in one run starts at its offset.
    if (f.extents.size() >= 2) {
      nlohmann::ordered_json runs = nlohmann::ordered_json::array();
      for (const Extent& e : f.extents) runs.push_back({e.offset, e.length});
      j["extents"] = std::move(runs);
    } else if (j.contains("extents")) {
      j.erase("extents");
    }
    print_line(json_text(j));
  };
  opts.progress = [&live](std::uint64_t done, std::uint64_t total, std::uint64_t found) {
    live.update(done, total, found);
  };
  opts.cancel = [] { return interrupted(); };

  // Opened here, not by the scan, so that what its reads met can be told.
  RawDevice dev(a.source);
  const QuickScanResult result = quick_scan(dev, opts);
  live.clear();
  require_something_read(dev);

  nlohmann::ordered_json summary;
  summary["fs"] = fs_json(result.fs);
  summary["count"] = count;
  summary["unreadable_sectors"] = dev.unreadable_sectors();
  print_line(json_text(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_list(CLI::App& app) {
  auto args = std::make_shared<ListArgs>();
  CLI::App* sub = app.add_subcommand(
      "list", "Quick scan: lists the files of a FAT, exFAT or NTFS filesystem, deleted ones included");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to list")->required();
  args->types_given = add_types_option(sub, args->types);
  sub->add_flag("--no-deleted-folders", args->no_deleted_folders, "do not look inside deleted folders");
  sub->footer(
      "Runs the quick scan of SOURCE (a disk, a volume or an image file) and prints JSON Lines:\none {\"name\", "
      "\"folder\", \"ext\", \"offset\", \"size\", \"deleted\", \"date\"} line per file found,\nin directory order "
      "(with \"extents\": [[offset, length], ...] after \"date\" for a file\nstored in several runs), then {\"fs\": "
      "\"exfat\"|\"fat\"|\"ntfs\"|null, \"count\": N,\n\"unreadable_sectors\": M}, M being the sectors that could not "
      "be read "
      "and were taken as\nzeros. Deleted folders are looked into while their clusters are still free. A medium "
      "of\nwhich nothing at all could be read is an error (status 1).\n\nCtrl-C stops reading further folders; the "
      "files found so far are printed and the exit\nstatus is 130.");
  return {sub, [args] { return run_list(*args); }};
}

}  // namespace sorvel::cli
