#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/command.hpp"
#include "cli/medium_guard.hpp"
#include "cli/progress.hpp"
#include "engine/carve/carver.hpp"

namespace sorvel::cli {
namespace {

std::uint64_t parse_count(const char* what, const std::string& text) {
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    throw UsageError(std::string(what) + " must be a non-negative whole number of bytes, not '" + text + "'");
  return v;
}

bool something_at(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  return !ec && std::filesystem::exists(st);
}

bool folder_at(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

}  // namespace

int run_extract(const std::vector<std::string>& args) {
  std::vector<std::string> given;
  bool force = false, allow_bad = false;
  for (const std::string& a : args) {
    if (a == "--force") {
      force = true;
    } else if (a == "--allow-bad-sectors") {
      allow_bad = true;
    } else if (a.starts_with("--")) {
      throw UsageError("unknown option '" + a + "'");
    } else {
      given.push_back(a);
    }
  }
  if (given.size() != 4) throw UsageError("needs SOURCE OFFSET SIZE DEST");
  const std::string& source = given[0];
  const std::string& dest = given[3];
  const std::uint64_t offset = parse_count("OFFSET", given[1]);
  const std::uint64_t size = parse_count("SIZE", given[2]);
  if (offset > kMaxOffset || size > kMaxOffset - offset)
    throw UsageError("OFFSET + SIZE lies beyond the last byte any medium can have");

  // Everything is checked before anything is created.
  RawDevice dev(source);
  if (const auto total = dev.size(); total && offset + size > *total)
    throw UsageError("OFFSET + SIZE (" + std::to_string(offset + size) + ") runs past the end of " + source + " (" +
                     std::to_string(*total) + " bytes)");
  refuse_unsafe_output(source, dest, force);
  if (folder_at(dest)) throw std::runtime_error(dest + " is a folder");
  if (something_at(dest) && !force) throw std::runtime_error(dest + " exists already (--force replaces it)");

  install_interrupt_flag();
  ExtractOptions opts;
  opts.on_clash = force ? NameClash::replace : NameClash::refuse;
  opts.allow_unreadable = allow_bad;
  opts.cancel = [] { return interrupted(); };
  Extracted copied;
  try {
    copied = extract_region(dev, offset, size, dest, opts);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::operation_canceled && interrupted()) return kInterruptedExit;
    if (!allow_bad && dev.bad_sectors() > 0)
      throw std::runtime_error(std::string(e.what()) + "; --allow-bad-sectors writes zeros in their place");
    throw;
  }
  if (copied.unreadable_sectors > 0)
    std::fprintf(stderr, "sorvel-cli extract: %llu unreadable sectors of %s written as zeros\n",
                 static_cast<unsigned long long>(copied.unreadable_sectors), source.c_str());
  return 0;
}

}  // namespace sorvel::cli
