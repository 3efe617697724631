// sorvel-cli scan: the desktop application's scan session without its window.

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/found_json.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "core/session/scan_session.hpp"
#include "platform/admin.hpp"

namespace sorvel::cli {
namespace {

struct ScanArgs {
  std::string source, types;
  CLI::Option* types_given = nullptr;
  bool deep = false;
};

int run_scan_command(const ScanArgs& a) {
  core::ScanRequest req;
  req.path = a.source;
  req.deep = a.deep;
  req.elevated = platform::is_admin();
  // Asked for the deep scan alone, a type it can never find is a mistake.
  if (a.types_given->count() > 0) req.only_exts = parse_types(a.types, a.deep ? TypeScope::carvable : TypeScope::any);

  install_interrupt_flag();
  ProgressBar live;
  const bool shared_terminal = live.enabled() && is_terminal(stdout);
  core::ScanEvents ev;
  ev.progress = [&live](std::uint64_t d, std::uint64_t t, std::uint64_t f) { live.update(d, t, f); };
  ev.cancel = [] { return interrupted(); };
  ev.file = [&](const core::FoundRecord& found) {
    if (shared_terminal) live.clear();
    print_line(json_text(found_json(found)));
  };
  const core::ScanOutcome out = core::run_scan(req, ev);
  live.clear();
  if (out.error) throw std::runtime_error(one_line(*out.error));

  nlohmann::ordered_json summary;
  summary["fs"] = fs_json(out.fs);
  summary["deep"] = out.deep;
  summary["cancelled"] = out.cancelled;
  summary["count"] = out.results.size();
  summary["unreadable_sectors"] = out.unreadable_sectors;
  if (out.folders_not_entered > 0) summary["folders_not_entered"] = out.folders_not_entered;
  print_line(json_text(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_scan(CLI::App& app) {
  auto args = std::make_shared<ScanArgs>();
  CLI::App* sub = app.add_subcommand(
      "scan", "The application's scan: the quick scan, and the deep scan where it finds no filesystem or no file");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to scan")->required();
  args->types_given = add_types_option(sub, args->types);
  sub->add_flag("--deep", args->deep, "the deep scan alone, without the quick scan");
  sub->footer(
      "Scans SOURCE as the desktop application does: the quick scan first, and the deep scan\nwhen it finds no "
      "filesystem or no file of the asked types (or at once with --deep).\nPrints JSON Lines: one {\"path\", "
      "\"folder\", \"sig_name\", \"ext\", \"offset\", \"size\",\n\"status\", \"date\"} line per file found (status "
      "\"deleted\", \"live\", or \"unknown\" for carved\nfiles; \"extents\" after \"date\" for a file stored in "
      "several runs), then {\"fs\",\n\"deep\", \"cancelled\", \"count\", \"unreadable_sectors\"} and after them "
      "\"folders_not_entered\"\nwhen folders nested more than 128 levels deep were left unread. A source that "
      "cannot be opened, or\nof which nothing at all could be read, is an error (status 1).\n\nCtrl-C stops the scan; "
      "the files found so far are printed and the exit status is 130.");
  return {sub, [args] { return run_scan_command(*args); }};
}

}  // namespace sorvel::cli
