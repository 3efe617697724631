// sorvel-cli list: the quick scan of one source as JSON Lines.

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace sorvel::cli {
namespace {

std::string dump_line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

struct ListArgs {
  std::string source, types;
  CLI::Option* types_given = nullptr;
};

int run_list(const ListArgs& a) {
  std::set<std::string> types;
  if (a.types_given->count() > 0) types = parse_types(a.types, TypeScope::any);

  install_interrupt_flag();
  ProgressBar live;
  const bool shared_terminal = live.enabled() && is_terminal(stdout);

  QuickScanOptions opts;
  opts.only_exts = types;
  // Each file is printed the moment it is found, so an interrupted scan keeps what it showed.
  opts.on_file = [&live, shared_terminal](const FoundFile& f) {
    if (shared_terminal) live.clear();
    nlohmann::ordered_json j;
    j["name"] = f.name;
    j["ext"] = f.ext;
    j["offset"] = f.offset;
    j["size"] = f.size;
    j["deleted"] = f.deleted;
    j["date"] = f.date ? nlohmann::ordered_json(*f.date) : nlohmann::ordered_json(nullptr);
    print_line(dump_line(j));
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
  summary["fs"] = result.first ? nlohmann::ordered_json(*result.first) : nlohmann::ordered_json(nullptr);
  summary["count"] = result.second.size();
  summary["unreadable_sectors"] = dev.unreadable_sectors();
  print_line(dump_line(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_list(CLI::App& app) {
  auto args = std::make_shared<ListArgs>();
  CLI::App* sub =
      app.add_subcommand("list", "Quick scan: lists the files of a FAT or exFAT filesystem, deleted ones included");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to list")->required();
  args->types_given =
      sub->add_option("--types", args->types, "only files with these extensions (comma-separated, case-insensitive)")
          ->type_name("LIST");
  sub->footer(
      "Runs the quick scan of SOURCE (a disk, a volume or an image file) and prints JSON Lines:\none {\"name\", "
      "\"ext\", \"offset\", \"size\", \"deleted\", \"date\"} line per file found, in\ndirectory order, then {\"fs\": "
      "\"exfat\"|\"fat\"|null, \"count\": N, \"unreadable_sectors\": M}, M\nbeing the sectors that could not be read "
      "and were taken as zeros. A medium of which\nnothing at all could be read is an error (status 1).\n\nCtrl-C "
      "stops reading further folders; the files found so far are printed and the exit\nstatus is 130.");
  return {sub, [args] { return run_list(*args); }};
}

}  // namespace sorvel::cli
