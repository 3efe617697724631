// sorvel-cli recover: the desktop application's scan and recovery without its window.

#include <cstdio>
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
#include "core/recovery/recovery.hpp"
#include "core/session/kept_records.hpp"
#include "core/session/scan_session.hpp"
#include "platform/admin.hpp"

namespace sorvel::cli {
namespace {

// Scans a source, picks records by number and copies the picked ones into a folder, printing a
// JSON line per file and then a summary. The parser fills RecoverArgs, which run_recover reads
// once parsing is done. Scan events fill `kept`, and `chosen` holds numbers into it. The recovery
// then pulls its items one at a time through `items`, and the saved event describes the record
// that the last pull unpacked. The output folder is checked before the scan, and the scan has
// ended before copying begins.
struct RecoverArgs {
  std::string source, out, types;
  // Set by add_recover and dereferenced by run_recover without a check. Its count, not the text in
  // `types`, tells whether a filter was asked for.
  CLI::Option* types_given = nullptr;
  bool deep = false, only_deleted = false, keep_folders = false, force = false;
};

// {key: value, "name", "folder", "offset", "size", "status"} without a repeated name.
nlohmann::ordered_json file_json(const char* key, const std::string& value, const core::FoundRecord& found) {
  nlohmann::ordered_json j;
  j[key] = value;
  // A failed file passes its own recorded path as `value`, so no "name" follows; a saved one gets
  // "name" when the path written differs from the recorded one.
  if (value != found.rec.path) j["name"] = found.rec.path;
  j["folder"] = found.folder.str();
  j["offset"] = found.rec.offset;
  j["size"] = found.rec.size;
  j["status"] = std::string(core::status_name(found.status));
  // Left out when unset, where found_json prints null for a missing state.
  if (found.state) j["state"] = std::string(core::state_name(*found.state));
  if (found.lost) j["lost"] = true;
  return j;
}

// Returns kInterruptedExit after a Ctrl-C, else 1 when a file failed, else 0. Refusals and scan
// errors are thrown, and main turns them into a message and a status.
int run_recover(const RecoverArgs& a) {
  core::ScanRequest req;
  req.path = a.source;
  req.deep = a.deep;
  req.elevated = platform::is_admin();
  // The records are kept here, as they come: the session need not keep them too.
  req.keep_results = false;
  if (a.types_given->count() > 0) req.only_exts = parse_types(a.types, TypeScope::any);
  // Before anything is read or written: a folder on the medium only when insisted on.
  refuse_unsafe_output(a.source, a.out, a.force);

  // From here on a first Ctrl-C only sets the flag that both cancel callbacks below poll, so the
  // summary can still be printed.
  install_interrupt_flag();
  // Every record by its number, packed (a crafted card lists millions), as the deep scan
  // may still change or withdraw it; then the numbers of those to save.
  core::KeptRecords kept;
  // Filled in ascending order, so files are saved in the order the scan reported them.
  std::vector<std::size_t> chosen;
  core::ScanOutcome scan;
  {
    // The bar lives only in this block, so it is gone before recovery prints its lines. After
    // clear() its destructor draws nothing; if run_scan throws, the destructor draws the bar a
    // last time and ends its line.
    ProgressBar live;
    core::ScanEvents ev;
    ev.progress = [&live](std::uint64_t d, std::uint64_t t, std::uint64_t f) { live.update(d, t, f); };
    ev.cancel = [] { return interrupted(); };
    // A record's number is its place in the order of these events. Each one has to be added,
    // wanted or not: skipping one would shift the indexes that `changed` and `withdrawn` pass.
    ev.file = [&](const core::FoundRecord& f) { kept.add(f); };
    ev.changed = [&](std::size_t index, const core::FoundRecord& f) { kept.replace(index, f); };
    ev.withdrawn = [&](std::size_t index) { kept.withdraw(index); };
    scan = core::run_scan(req, ev);
    live.clear();
  }
  if (scan.error) throw std::runtime_error(one_line(*scan.error));
  // After an interrupted scan `chosen` stays empty and nothing is copied, yet the code below still
  // runs and prints its summary. A number without a status is passed over. With statuses deleted,
  // none, live, deleted, `chosen` becomes 0, 2, 3, or 0, 3 with --only-deleted, which leaves out
  // files of unknown status too.
  if (!interrupted())
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (const auto status = kept.status_at(i); status && (!a.only_deleted || *status == core::TileStatus::deleted))
        chosen.push_back(i);

  core::RecoveryRequest rr;
  rr.source = a.source;
  rr.out = a.out;
  rr.keep_folders = a.keep_folders;
  rr.allow_source_medium = a.force;
  // The file being saved, unpacked once for the copy and for its line.
  core::FoundRecord found;
  core::RecoveryItem item;
  // The reference returned is to the one `item`, overwritten by the next call, so it must not be
  // held across calls. With `chosen` 0, 3, asking for item 1 unpacks record 3. kept.at() is
  // dereferenced unchecked because only numbers that had a status were chosen and `kept` no longer
  // changes.
  core::ItemSource items{chosen.size(), [&](std::size_t i) -> const core::RecoveryItem& {
                           found = *kept.at(chosen[i]);
                           item = {found.rec, found.folder, found.date, found.state};
                           return item;
                         }};
  core::RecoveryEvents ev;
  ev.cancel = [] { return interrupted(); };
  // Relies on `found` still being this file's record, so the event has to come before the next
  // item is pulled.
  ev.saved = [&](const core::SavedFile& s) {
    nlohmann::ordered_json j = file_json("saved", s.path, found);
    if (s.unreadable_sectors > 0) j["unreadable_sectors"] = s.unreadable_sectors;
    if (s.missing_bytes > 0) j["missing_bytes"] = s.missing_bytes;
    if (s.folder_shortened) j["folder_shortened"] = true;
    print_line(json_text(j));
  };
  // f.item is a position in `chosen`, not a record number, hence the two steps: with `chosen` 0,
  // 3, item 1 is record 3.
  ev.failed = [&](const core::FailedFile& f) {
    // A file fails before it is unpacked when the medium cannot be opened at all.
    const std::optional<core::FoundRecord> failed = kept.at(chosen[f.item]);
    nlohmann::ordered_json j = file_json("failed", failed->rec.path, *failed);
    j["reason"] = f.reason;
    print_line(json_text(j));
  };
  const core::RecoveryReport report = core::run_recovery(rr, items, ev);
  // Thrown before the summary, so a refused recovery ends with an error message and no summary
  // line.
  if (report.refused) throw std::runtime_error(*report.refused);

  nlohmann::ordered_json summary;
  summary["saved"] = report.moved;
  summary["failed"] = report.failures.size();
  summary["with_unreadable_sectors"] = report.with_unreadable;
  summary["overwritten_or_damaged"] = report.harmed;
  summary["cut_short"] = report.cut_short;
  summary["fs"] = fs_json(scan.fs);
  summary["deep"] = scan.deep;
  // True when either half was cancelled; the sector count below is the scan's alone, while
  // "with_unreadable_sectors" comes from the recovery.
  summary["cancelled"] = scan.cancelled || report.cancelled;
  summary["unreadable_sectors"] = scan.unreadable_sectors;
  if (scan.folders_not_entered > 0) summary["folders_not_entered"] = scan.folders_not_entered;
  print_line(json_text(summary));
  // Tested before the failures, so an interrupted run exits with its own status even if some files
  // failed, and does not repeat them on stderr.
  if (interrupted()) return kInterruptedExit;
  if (!report.failures.empty()) {
    // Repeated on stderr for a person to read; stdout carries only JSON Lines.
    for (const std::string& line : core::failure_lines(report.failures))
      std::fprintf(stderr, "sorvel-cli recover: %s\n", line.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

Command add_recover(CLI::App& app) {
  // The options write into these fields during parsing, after this function has returned. The
  // returned lambda holds a share of the pointer, which keeps them alive until the command has
  // run.
  auto args = std::make_shared<RecoverArgs>();
  CLI::App* sub = app.add_subcommand("recover", "Scans as `scan` does and saves the files found into a folder");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to recover from")->required();
  sub->add_option("--to", args->out, "the folder to save into (created if missing); never on SOURCE unless --force")
      ->type_name("DIR")
      ->required()
      ->check([](const std::string& d) { return d.empty() ? std::string("--to needs a folder") : std::string(); });
  args->types_given = add_types_option(sub, args->types);
  sub->add_flag("--deep", args->deep, "the deep scan too, its files joining the quick scan's");
  sub->add_flag("--only-deleted", args->only_deleted, "only the files the quick scan found deleted");
  sub->add_flag("--keep-folders", args->keep_folders,
                "rebuild each file's folder inside DIR (every component a plain name); otherwise all go into DIR");
  sub->add_flag("--force", args->force,
                "let DIR lie on the medium being read (on SOURCE's volume or a partition of SOURCE's disk), where "
                "the copies can overwrite what is still to be recovered");
  sub->footer(
      "Scans SOURCE as `sorvel-cli scan` does and saves every file it lists into DIR, under its\nplain name (a name "
      "that is not one, such as CON, \"..\" or one holding a colon, becomes\n_CON or file_OFFSET.EXT), numbered "
      "NAME_1.EXT, NAME_2.EXT, ... when the name is taken.\nA fragmented file is copied from all its runs. Each file "
      "appears only once complete: one\nthat cannot be saved leaves nothing. Prints one line per file, {\"saved\": "
      "PATH, ...} or\n{\"failed\": NAME, ..., \"reason\"}, then {\"saved\", \"failed\", \"with_unreadable_sectors\", "
      "\"overwritten_or_damaged\", \"cut_short\",\n\"fs\", \"deep\", \"cancelled\", \"unreadable_sectors\"}. Sectors "
      "that cannot be read are saved as\nzeros and counted in the file's line. A file whose runs end before its size, "
      "or which\nreaches past "
      "the medium's end, is saved as far as the medium holds it, its line saying\n\"missing_bytes\", and counted "
      "in \"cut_short\"; nothing past the end is written. With --keep-folders a folder whose name a file holds gets "
      "a\nnumbered name, and "
      "a tree too deep for the system's paths is shortened, the file's line\nsaying \"folder_shortened\": true. "
      "Exit status 1 when any file could not be saved.\n\nCtrl-C stops at the next "
      "check; the unfinished file is removed, the exit status is 130.");
  return {sub, [args] { return run_recover(*args); }};
}

}  // namespace sorvel::cli
