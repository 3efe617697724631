/*
 * Runs the deep scan from the command line: options are parsed into a shared CarveArgs, checked,
 * and handed to the carver as CarveOptions. Each find comes back through a callback and is printed
 * at once as a line of JSON, and a summary line closes the output. The checks go from those that
 * need only the options to those that need the opened medium, and both come before the scan
 * starts.
 */
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/carve/carver.hpp"

namespace sorvel::cli {
namespace {

// ordered_json keeps the keys in the order written here. The replace handler matters because a
// path may hold bytes that are not valid UTF-8, on which dump would otherwise throw and end the
// scan.
std::string json_line(const Recovered& r) {
  const nlohmann::ordered_json line = {
      {"path", r.path}, {"sig_name", r.sig_name}, {"ext", r.ext}, {"offset", r.offset}, {"size", r.size}};
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The parser writes straight into these fields, so the object must stay at one address until the
// command has run. `types_given` is kept because its count() tells an option left out from one
// given with empty text; `end` is optional so that an explicit 0 differs from no limit.
struct CarveArgs {
  std::string source, types, out_dir;
  CLI::Option* types_given = nullptr;
  bool force = false;
  CarveOptions opts;
  std::optional<std::uint64_t> end;
};

int run_carve(CarveArgs& a) {
  CarveOptions& opts = a.opts;
  const std::string& source = a.source;
  // --out refuses empty text at parsing, so an empty string here means the option was not given.
  const std::optional<std::string> out_dir = a.out_dir.empty() ? std::nullopt : std::optional(a.out_dir);
  if (a.types_given->count() > 0) opts.only_exts = parse_types(a.types, TypeScope::carvable);
  opts.end = a.end;
  // byte_count lets 0 through, so a zero block size has to be caught here. An --end equal to
  // --start is accepted; only a smaller one is refused.
  if (opts.block_size == 0) throw UsageError("--block-size must be at least 1");
  if (opts.end && *opts.end < opts.start) throw UsageError("--end lies before --start");

  // The medium is opened (read-only) before anything is created, so that the range can
  // be checked against it.
  RawDevice dev(source);
  // With 512-byte sectors, --start 1024 passes, while 1000 leaves a remainder of 488 and is
  // refused.
  if (opts.start % dev.sector_size() != 0)
    throw UsageError("--start must be a multiple of the sector size (" + std::to_string(dev.sector_size()) + ")");
  // A medium that cannot tell its size skips this check. Where the size is known, a start equal to
  // it is refused too, since no byte would be left to scan.
  if (const auto total = dev.size_or_unknown(); total && opts.start >= *total)
    throw UsageError("--start lies at or past the end of " + source + " (" + std::to_string(*total) + " bytes)");
  if (out_dir) refuse_unsafe_output(source, *out_dir, a.force);

  install_interrupt_flag();
  ProgressBar bar;
  // Without a folder the finds are only reported, and the empty folder name passed to carve below
  // goes with Delivery::defer.
  opts.deliver = out_dir ? Delivery::file : Delivery::defer;
  opts.cancel = [] { return interrupted(); };
  opts.progress = [&](std::uint64_t d, std::uint64_t t, std::uint64_t f) { bar.update(d, t, f); };
  std::uint64_t count = 0;
  opts.keep_files = false;  // printed as found: a card of tiny files costs no memory
  opts.on_file = [&](const Recovered& r) {
    // The progress line may share the terminal with stdout, so it is wiped before each result is
    // printed; otherwise the two would run together.
    bar.clear();
    print_line(json_line(r));
    ++count;
  };
  carve(dev, out_dir.value_or(""), opts);
  bar.clear();
  // Comes before the summary, so that a medium of which nothing could be read ends in an error and
  // not in a count of 0 that looks like a finished scan.
  require_something_read(dev);
  const nlohmann::ordered_json summary = {{"count", count}, {"unreadable_sectors", dev.unreadable_sectors()}};
  print_line(summary.dump());
  // An interrupted scan still reaches the summary; only the exit status tells it from a complete
  // one.
  return interrupted() ? kInterruptedExit : 0;
}

}  // namespace

Command add_carve(CLI::App& app) {
  auto args = std::make_shared<CarveArgs>();
  CLI::App* sub = app.add_subcommand("carve", "Deep scan: finds files by their headers in the raw bytes");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to scan")->required();
  args->types_given = add_types_option(sub, args->types);
  sub->add_option("--out", args->out_dir,
                  "write the files into DIR (created if missing); never SOURCE itself or a device")
      ->type_name("DIR")
      ->check([](const std::string& d) { return d.empty() ? std::string("--out needs a folder") : std::string(); });
  sub->add_flag("--force", args->force,
                "let DIR lie on the medium being read (on SOURCE's volume or a partition of SOURCE's disk), where "
                "the copies can overwrite what is still to be recovered");
  sub->add_option("--block-size", args->opts.block_size, "bytes per read (default 8388608)")
      ->type_name("N")
      ->check(byte_count());
  sub->add_option("--start", args->opts.start, "first byte to scan, a multiple of the sector size (default 0)")
      ->type_name("N")
      ->check(byte_count());
  sub->add_option("--end", args->end,
                  "scan up to this byte (default, and at most: the end of the medium; a medium of unknown size is "
                  "scanned until a read brings nothing)")
      ->type_name("N")
      ->check(byte_count());
  sub->add_option("--min-size", args->opts.min_size, "drop files shorter than N bytes (default 512)")
      ->type_name("N")
      ->check(byte_count());
  sub->footer(
      "Deep-scans SOURCE (a disk, volume or image) for files by their headers. Prints one JSON\nline per file found, "
      "{\"path\", \"sig_name\", \"ext\", \"offset\", \"size\"}, then {\"count\": N,\n\"unreadable_sectors\": M}, M "
      "being the sectors that could not be read and were scanned as\nzeros. Without --out nothing is written and "
      "\"path\" is the name the file would get; with\n--out DIR each file is copied into DIR, under the next free name "
      "(NAME_1.EXT, ...) when\nits own is taken. SOURCE is opened for reading only.\n\nA medium of which nothing at "
      "all could be read is an error (status 1). A live progress\nline goes to stderr when it is a terminal. Ctrl-C "
      "stops the scan (and any copy in\nprogress, whose unfinished file is removed), prints what was found so far and "
      "exits with\nstatus 130.");
  // The lambda shares ownership of `args`, which keeps the fields bound above alive after this
  // function returns, through parsing and the run.
  return {sub, [args] { return run_carve(*args); }};
}

}  // namespace sorvel::cli
