/*
 * Turns option text into byte counts and type sets for the commands, reporting bad text as a usage
 * problem and not as a silently altered value.
 */
#include "cli/arguments.hpp"

#include <charconv>

#include "cli/command.hpp"

namespace sorvel::cli {

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t v = 0;
  // from_chars takes no sign or blank and reports overflow; the end check refuses leftovers, so
  // "12k" stops at "k" and gives nothing.
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

CLI::Option* add_types_option(CLI::App* sub, std::string& into) {
  return sub->add_option("--types", into, "only files with these extensions (comma-separated, case-insensitive)")
      ->type_name("LIST");
}

const CLI::Validator& byte_count() {
  static const CLI::Validator check(
      [](const std::string& text) {
        return parse_count(text) ? std::string() : "needs a non-negative whole number of bytes, not '" + text + "'";
      },
      "");
  return check;
}

std::set<std::string> parse_types(const std::string& text, TypeScope scope) {
  try {
    return parse_type_list(text, scope);
  } catch (const TypeListError& e) {
    // Rethrown as UsageError with the option's name in front.
    throw UsageError(std::string("--types ") + e.what());
  }
}

}  // namespace sorvel::cli
