#pragma once
// Argument readers every command shares, so that a byte count or a type list means the
// same thing wherever it is given.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "engine/catalogue.hpp"

namespace sorvel::cli {

// A non-negative whole number in decimal; absent for anything else (a sign, hex, a value
// past 2^64 - 1), which the parser would otherwise wrap or clamp silently.
std::optional<std::uint64_t> parse_count(std::string_view text);

// Checks a byte-count option's text with parse_count before the parser converts it.
const CLI::Validator& byte_count();

// Adds --types, worded the same in every command; the option's count() says whether it
// was given.
CLI::Option* add_types_option(CLI::App* sub, std::string& into);

// --types for `scope`, one rule for every command; a usage error when it cannot be read.
std::set<std::string> parse_types(const std::string& text, TypeScope scope);

}  // namespace sorvel::cli
