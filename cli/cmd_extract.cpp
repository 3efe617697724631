/*
 * Copies one byte range of a medium into a file. The range is checked first by arithmetic alone,
 * then against the opened medium, and the destination is checked last, before extract_region does
 * the copying. What that call reports is turned into an exit status, warnings on stderr or an
 * error that names the option to use.
 */
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/arguments.hpp"
#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/carve/carver.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::cli {
namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as something
// in the way. A path that cannot be examined counts as nothing there.
bool something_at(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(platform::utf8_path(path), ec);
  return !ec && std::filesystem::exists(st);
}

// Follows links, unlike something_at, so a link to a folder is a folder here.
bool folder_at(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::utf8_path(path), ec);
}

struct ExtractArgs {
  std::string source, dest;
  std::uint64_t offset = 0, size = 0;
  bool force = false, allow_bad = false;
};

int run_extract(const ExtractArgs& a) {
  const std::string& source = a.source;
  const std::string& dest = a.dest;
  const std::uint64_t offset = a.offset, size = a.size;
  const bool force = a.force, allow_bad = a.allow_bad;
  // Written as a subtraction because offset + size could wrap around: 2^64 - 1 plus 2 would come
  // out as 1 and look valid. The first test keeps the subtraction itself from going below zero,
  // and together they make the sums further down exact.
  if (offset > kMaxOffset || size > kMaxOffset - offset)
    throw UsageError("OFFSET + SIZE lies beyond the last byte any medium can have");

  // Everything is checked before anything is created.
  RawDevice dev(source);
  // A region ending exactly at the last byte passes. When the size is unknown the check is
  // skipped, and a region that runs too far shows up only after the copy, in `cut_short`.
  if (const auto total = dev.size_or_unknown(); total && offset + size > *total)
    throw UsageError("OFFSET + SIZE (" + std::to_string(offset + size) + ") runs past the end of " + source + " (" +
                     std::to_string(*total) + " bytes)");
  refuse_unsafe_output(source, dest, force);
  // Asked before the existence check and regardless of --force, which replaces a file but never a
  // folder.
  if (folder_at(dest)) throw std::runtime_error(dest + " is a folder");
  if (something_at(dest) && !force) throw std::runtime_error(dest + " exists already (--force replaces it)");

  install_interrupt_flag();
  ExtractOptions opts;
  // The choice is passed on as well as checked above, since DEST can still appear between that
  // check and the copy.
  opts.on_clash = force ? NameClash::replace : NameClash::refuse;
  opts.allow_unreadable = allow_bad;
  opts.cancel = [] { return interrupted(); };
  Extracted copied;
  try {
    copied = extract_region(dev, offset, size, dest, opts);
  } catch (const std::system_error& e) {
    // The hint is added only when bad sectors were met and the option was not given. Other
    // failures, such as a full disk, are rethrown unchanged with their own type.
    if (!allow_bad && dev.bad_sectors() > 0)
      throw std::runtime_error(std::string(e.what()) + "; --allow-bad-sectors writes zeros in their place");
    throw;
  }
  // Returned ahead of the warnings, which describe a finished copy.
  if (copied.cancelled) return kInterruptedExit;
  // Neither this nor a short medium changes the status: the copy counts as done, and stderr says
  // how it differs from the region asked for.
  if (copied.unreadable_sectors > 0)
    std::fprintf(stderr, "sorvel-cli extract: %llu unreadable sectors of %s written as zeros\n",
                 static_cast<unsigned long long>(copied.unreadable_sectors), source.c_str());
  if (copied.cut_short > 0)
    std::fprintf(stderr, "sorvel-cli extract: %s ends before the region does: %llu bytes left out\n", source.c_str(),
                 static_cast<unsigned long long>(copied.cut_short));
  return 0;
}

}  // namespace

Command add_extract(CLI::App& app) {
  auto args = std::make_shared<ExtractArgs>();
  CLI::App* sub = app.add_subcommand("extract", "Copies one region of a medium into a new file");
  sub->add_option("SOURCE", args->source, "the disk, volume or image file to read")->required();
  sub->add_option("OFFSET", args->offset, "first byte to copy")->required()->check(byte_count());
  sub->add_option("SIZE", args->size, "bytes to copy")->required()->check(byte_count());
  sub->add_option("DEST", args->dest, "the file to create")->required();
  sub->add_flag("--force", args->force,
                "replace an existing DEST, and let DEST lie on the medium being read (on SOURCE's volume or a "
                "partition of SOURCE's disk)");
  sub->add_flag("--allow-bad-sectors", args->allow_bad,
                "write zeros for sectors that cannot be read, and say how many; without it such a region fails "
                "with status 1");
  sub->footer(
      "Copies SIZE bytes from byte OFFSET of SOURCE into the new file DEST. DEST appears only\nonce complete: a copy "
      "that fails or is stopped with Ctrl-C (status 130) leaves nothing.\nOFFSET and SIZE must lie within SOURCE "
      "(status 2 otherwise). DEST is never SOURCE\nitself, a link to it or a device.");
  // Holding `args` by shared pointer keeps the option targets valid until the command runs.
  return {sub, [args] { return run_extract(*args); }};
}

}  // namespace sorvel::cli
