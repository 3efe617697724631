// sorvel-cli recover on cards whose directory entries hold hostile names: every file
// lands inside --to under a plain name, folders kept or not, and the lines it prints say
// where each one went.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.hpp"
#include "tests/support/hostile_cards.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::run_cli;

TEST(HostileNamesCli, RecoverPutsEveryFileInsideTheFolderUnderAPlainName) {
  for (const test::HostileCard& card : test::hostile_cards()) {
    SCOPED_TRACE(card.stem);
    const auto img = test::unpacked_fixture(std::string("hostile/") + card.stem + ".img.xz");
    if (!img) GTEST_SKIP() << "needs xz to unpack the fixture images";
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "--keep-folders" : "one folder");
      test::TempDir parent;
      const fs::path out = parent / "saved";
      std::vector<std::string> args = {"recover", img->string(), "--to", out.string()};
      if (keep) args.push_back("--keep-folders");
      const auto r = run_cli(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto lines = test::lines_of(r.out);
      ASSERT_EQ(lines.size(), card.files.size() + 1);
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto line = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(line.contains("saved")) << lines[i];
        const fs::path saved = line["saved"].get<std::string>();
        EXPECT_TRUE(fs::is_regular_file(saved)) << saved;
        EXPECT_NE(*fs::relative(saved, out).begin(), "..") << saved;
      }
      const auto summary = nlohmann::json::parse(lines.back());
      EXPECT_EQ(summary["saved"], card.files.size());
      EXPECT_EQ(summary["failed"], 0);
      for (const std::string& fault : test::hostile_recovery_faults(card, parent.path(), out)) ADD_FAILURE() << fault;
    }
  }
}

}  // namespace
}  // namespace sorvel
