#include <charconv>
#include <string>

#include "cli/command.hpp"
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

}  // namespace

int run_extract(const std::vector<std::string>& args) {
  if (args.size() != 4) throw UsageError("needs SOURCE OFFSET SIZE DEST");
  const std::uint64_t offset = parse_count("OFFSET", args[1]);
  const std::uint64_t size = parse_count("SIZE", args[2]);
  extract_region(args[0], offset, size, args[3]);
  return 0;
}

}  // namespace sorvel::cli
