/*
 * Runs the devices command on the machine at hand and checks the shape of its JSON, not which
 * disks exist, so empty lists pass.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace sorvel {
namespace {

using nlohmann::json;

platform::ProcessResult cli(std::vector<std::string> args) {
  // The program goes first: {"devices"} becomes {SORVEL_CLI, "devices"}.
  args.insert(args.begin(), SORVEL_CLI);
  return platform::run_process(args, std::chrono::seconds(60));
}

TEST(CliDevices, PrintsEveryFieldOfTheRecordsAsOneDocument) {
  const auto r = cli({"devices"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parsing throws on text after the first document, so JSON Lines output would fail here.
  const json doc = json::parse(r.out);
  ASSERT_TRUE(doc["disks"].is_array());
  ASSERT_TRUE(doc["volumes"].is_array());
  for (const auto& d : doc["disks"]) {
    for (const char* key : {"index", "model", "size_bytes", "interface", "media_type", "serial", "path", "is_removable",
                            "is_card", "rotational"})
      EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_TRUE(d["path"].get<std::string>().starts_with("/dev/"));
    EXPECT_GT(d["size_bytes"].get<std::int64_t>(), 0);
  }
  // Only the keys must exist; a null value passes.
  for (const auto& v : doc["volumes"])
    for (const char* key : {"letter", "label", "fs", "size_bytes", "free_bytes", "drive_type", "path", "rotational"})
      EXPECT_TRUE(v.contains(key)) << key;
}

}  // namespace
}  // namespace sorvel
