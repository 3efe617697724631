// What every command does with bad arguments and with --help: usage errors exit 2 with
// one line on stderr and nothing on stdout.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace sorvel {
namespace {

// Any readable file will do as a medium where only the arguments are on trial.
constexpr const char* kSource = SORVEL_SOURCE_DIR "/README.md";

platform::ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), SORVEL_CLI);
  return platform::run_process(args, std::chrono::seconds(60));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* in_stdout;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, HelpAndBadArguments) {
  const auto& c = GetParam();
  const auto r = cli(c.args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  EXPECT_NE(r.out.find(c.in_stdout), std::string::npos) << r.out;
  if (c.exit_code == 2) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one-line error: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliUsage,
    ::testing::Values(
        UsageCase{"help", {"--help"}, 0, "devices"},
        UsageCase{"command_help", {"devices", "--help"}, 0, "usage: sorvel-cli devices"},
        UsageCase{"carve_help", {"carve", "--help"}, 0, "usage: sorvel-cli carve"},
        UsageCase{"list_help", {"list", "-h"}, 0, "--types LIST"},
        UsageCase{"extract_help", {"extract", "--help"}, 0, "SOURCE OFFSET SIZE DEST"},
        UsageCase{"no_command", {}, 2, ""}, UsageCase{"unknown_command", {"frobnicate"}, 2, ""},
        UsageCase{"extra_argument", {"devices", "extra"}, 2, ""},
        // Byte counts are decimal and never wrap: the parser alone would take these.
        UsageCase{"negative_count", {"carve", kSource, "--block-size", "-1"}, 2, ""},
        UsageCase{"hex_count", {"carve", kSource, "--end=0x10"}, 2, ""},
        UsageCase{"count_past_64_bits", {"extract", kSource, "18446744073709551616", "1", "out.bin"}, 2, ""},
        UsageCase{"zero_block_size", {"carve", kSource, "--block-size", "0"}, 2, ""},
        // One reading of --types for every command.
        UsageCase{"carve_types_with_tab", {"carve", kSource, "--types", "\tJPG"}, 0, "\"count\":0"},
        UsageCase{"carve_type_it_cannot_find", {"carve", kSource, "--types", "txt"}, 2, ""},
        UsageCase{"list_takes_any_type", {"list", kSource, "--types", " .TXT"}, 0, "\"count\":0"},
        UsageCase{"empty_type_list", {"list", kSource, "--types", " , "}, 2, ""},
        UsageCase{"scan_help", {"scan", "--help"}, 0, "usage: sorvel-cli scan"},
        UsageCase{"recover_help", {"recover", "--help"}, 0, "--keep-folders"},
        UsageCase{"recover_needs_a_folder", {"recover", kSource}, 2, ""},
        UsageCase{"recover_empty_folder", {"recover", kSource, "--to", ""}, 2, ""},
        UsageCase{"scan_takes_any_type", {"scan", kSource, "--types", " .TXT"}, 0, "\"count\":0"},
        // The deep scan follows the quick scan, which lists any type.
        UsageCase{"deep_scan_takes_any_type", {"scan", kSource, "--deep", "--types", "txt"}, 0, "\"count\":0"},
        UsageCase{"recover_bad_types", {"recover", kSource, "--to", "out", "--types", ","}, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
