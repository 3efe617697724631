#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace sorvel {
namespace {

using nlohmann::json;

platform::ProcessResult cli(std::vector<std::string> args) {
  args.insert(args.begin(), SORVEL_CLI);
  return platform::run_process(args, std::chrono::seconds(60));
}

TEST(CliDevices, PrintsEveryFieldOfTheRecordsAsOneDocument) {
  const auto r = cli({"devices"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_TRUE(doc["disks"].is_array());
  ASSERT_TRUE(doc["volumes"].is_array());
  for (const auto& d : doc["disks"]) {
    for (const char* key :
         {"index", "model", "size_bytes", "interface", "media_type", "serial", "path", "is_removable", "is_card"})
      EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_TRUE(d["path"].get<std::string>().starts_with("/dev/"));
    EXPECT_GT(d["size_bytes"].get<std::int64_t>(), 0);
  }
  for (const auto& v : doc["volumes"])
    for (const char* key : {"letter", "label", "fs", "size_bytes", "free_bytes", "drive_type", "path"})
      EXPECT_TRUE(v.contains(key)) << key;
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
    ::testing::Values(UsageCase{"help", {"--help"}, 0, "devices"},
                      UsageCase{"command_help", {"devices", "--help"}, 0, "usage: sorvel-cli devices"},
                      UsageCase{"no_command", {}, 2, ""}, UsageCase{"unknown_command", {"frobnicate"}, 2, ""},
                      UsageCase{"extra_argument", {"devices", "extra"}, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
