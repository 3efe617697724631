// sorvel-cli scan: the desktop application's scan session without its window.

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/found_json.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "core/session/scan_session.hpp"
#include "platform/admin.hpp"

namespace sorvel::cli {
namespace {

// Runs the scan session on one source and prints each record as a JSON line the moment it is
// reported, then a summary. Options parsed into ScanArgs become a core::ScanRequest, and the
// session calls back through core::ScanEvents. Since printed lines can't be taken back, later
// corrections go out as further lines that refer to earlier ones by offset. `offsets` is the only
// thing kept per file, and it turns the session's index into that offset.
struct ScanArgs {
  std::string source, types;
  CLI::Option* types_given = nullptr;
  bool deep = false;
};

// Throws when the scan reports an error; otherwise returns 0, or kInterruptedExit once Ctrl-C was
// pressed, even though the summary is printed in both cases.
int run_scan_command(const ScanArgs& a) {
  core::ScanRequest req;
  req.path = a.source;
  req.deep = a.deep;
  req.elevated = platform::is_admin();
  // Each file is printed as it comes: the session need not keep them.
  req.keep_results = false;
  if (a.types_given->count() > 0) req.only_exts = parse_types(a.types, TypeScope::any);

  install_interrupt_flag();
  ProgressBar live;
  // The bar is on stderr and the lines on stdout, so they collide only when both are terminals.
  // With stdout sent to a file or pipe the bar can stay up between lines.
  const bool shared_terminal = live.enabled() && is_terminal(stdout);
  core::ScanEvents ev;
  ev.progress = [&live](std::uint64_t d, std::uint64_t t, std::uint64_t f) { live.update(d, t, f); };
  ev.cancel = [] { return interrupted(); };
  // Every line goes out as its file is found. A file the deep scan finds later to be an
  // entry's (a lost entry's, or a listed file's end) is printed again, replacing the line
  // of its offset; one found to be a part of another is withdrawn by its offset.
  std::vector<std::uint64_t> offsets;
  // Without the wipe a JSON line would start on the bar's row and mix with it. The next progress
  // call draws the bar anew.
  const auto print = [&](const nlohmann::ordered_json& j) {
    if (shared_terminal) live.clear();
    print_line(json_text(j));
  };
  ev.file = [&](const core::FoundRecord& found) {
    // One entry per file event, in order, so that an entry's position equals the index `withdrawn`
    // passes. Nothing is removed later, as that would shift the entries after it.
    offsets.push_back(found.rec.offset);
    print(found_json(found));
  };
  ev.changed = [&](std::size_t, const core::FoundRecord& found) {
    // The index is not needed: a reader matches the new line to the old one by "offset", and
    // "replaces" tells it from a second file.
    nlohmann::ordered_json j = found_json(found);
    j["replaces"] = true;
    print(j);
  };
  ev.withdrawn = [&](std::size_t index) {
    // With offsets 4096 and 8192, withdrawing index 1 prints {"offset":8192,"withdrawn":true}. The
    // braces make an object because each inner pair starts with a string. An index beyond the
    // files reported prints nothing.
    if (index < offsets.size()) print({{"offset", offsets[index]}, {"withdrawn", true}});
  };
  const core::ScanOutcome out = core::run_scan(req, ev);
  // Wiped before the error is thrown or the summary printed, so that either starts on an empty
  // row.
  live.clear();
  if (out.error) throw std::runtime_error(one_line(*out.error));

  nlohmann::ordered_json summary;
  summary["fs"] = fs_json(out.fs);
  summary["deep"] = out.deep;
  summary["cancelled"] = out.cancelled;
  summary["count"] = out.count;
  summary["unreadable_sectors"] = out.unreadable_sectors;
  summary["looks_formatted"] = out.looks_formatted;
  // Present only when something was left out, so a reader has to take a missing key as zero.
  if (out.folders_not_entered > 0) summary["folders_not_entered"] = out.folders_not_entered;
  print_line(json_text(summary));
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_scan(CLI::App& app) {
  // Shared with the returned lambda, since the parser fills these fields only after this function
  // is done.
  auto args = std::make_shared<ScanArgs>();
  CLI::App* sub = app.add_subcommand(
      "scan", "The application's scan: the quick scan, and the deep scan where it finds no filesystem or no file");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to scan")->required();
  args->types_given = add_types_option(sub, args->types);
  sub->add_flag("--deep", args->deep, "the deep scan too, its files joining the quick scan's");
  sub->footer(
      "Scans SOURCE as the desktop application does: the quick scan first, and the deep scan\nwhen it finds no "
      "filesystem or no file of the asked types (or after it with --deep).\nThe deep scan's files join the quick "
      "scan's, each file once: a carved file that starts\nwhere a listed one starts is that file, one inside a listed "
      "file is a part of it, the\nrest are in the folder \"Found by deep scan\".\nPrints JSON Lines: one {\"path\", "
      "\"folder\", \"sig_name\", \"ext\", \"offset\", \"size\",\n\"status\", \"date\", \"state\", \"volume\"} line per "
      "file found (status "
      "\"deleted\", \"live\", or\n\"unknown\" for carved files; state and volume as `sorvel-cli list` prints "
      "them, null for\ncarved files; \"extents\" after \"volume\" for a file stored in several runs; \"lost\": true "
      "for one\nfound by a lost directory entry; \"encrypted\": true for a file NTFS "
      "encrypts, copied as\nstored and never decrypted). A file the deep scan finds later to be "
      "an entry's is\nprinted again with \"replaces\": true, in place of the line of its offset; one found to be a\n"
      "part of another is withdrawn by {\"offset\", \"withdrawn\": true}. Then {\"fs\", \"deep\", \"cancelled\",\n"
      "\"count\", \"unreadable_sectors\", \"looks_formatted\"} (true: the card may have been formatted, a\ndeep "
      "scan may find the files it held), and \"folders_not_entered\" after them when folders nested\nmore than "
      "128 levels deep were left unread. A source that cannot be opened, or of which\nnothing at all could be read, "
      "is an error (status 1).\n\nCtrl-C stops the scan; "
      "the files found so far are printed and the exit status is 130.");
  return {sub, [args] { return run_scan_command(*args); }};
}

}  // namespace sorvel::cli
