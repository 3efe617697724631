// Cards whose directory entries hold hostile names ("../../x.jpg", "C:\x.jpg", "CON",
// control characters, lone surrogates, 255 characters, folders named "../up"), scanned
// and recovered by the session and recovery cores as the window and sorvel-cli run them:
// every file comes back whole inside the chosen folder under a plain name. The Windows
// build runs this under Wine, where a name such as CON or NUL would open a device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/recovery/recovery.hpp"
#include "core/session/scan_session.hpp"
#include "platform/utf8_path.hpp"
#include "tests/support/hostile_cards.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;
using platform::path_utf8;

TEST(HostileNames, EveryFileOfAHostileCardLandsInsideTheFolderUnderAPlainName) {
  for (const test::HostileCard& card : test::hostile_cards()) {
    SCOPED_TRACE(card.stem);
    const auto img = test::unpacked_fixture(std::string("hostile/") + card.stem + ".img.xz");
    if (!img) GTEST_SKIP() << card.stem << " fixture not unpacked";
    std::vector<RecoveryItem> items;
    ScanEvents ev;
    ev.file = [&](const FoundRecord& f) { items.push_back({f.rec, f.folder, f.date}); };
    const ScanOutcome scan = run_scan({path_utf8(*img), std::nullopt, false}, ev);
    ASSERT_FALSE(scan.error) << *scan.error;
    ASSERT_EQ(items.size(), card.files.size());

    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "folders kept" : "one folder");
      test::TempDir parent;
      const fs::path out = parent / "saved";
      RecoveryRequest req{path_utf8(*img), path_utf8(out), items};
      req.keep_folders = keep;
      std::vector<std::string> paths;
      RecoveryEvents rev;
      rev.saved = [&](const SavedFile& s) { paths.push_back(s.path); };
      const RecoveryReport report = run_recovery(req, rev);
      EXPECT_FALSE(report.refused);
      EXPECT_EQ(report.moved, items.size());
      EXPECT_TRUE(report.failures.empty()) << report.failures.front().reason;
      // What the recovery says it saved is what is there.
      for (const std::string& p : paths) EXPECT_TRUE(fs::is_regular_file(platform::utf8_path(p))) << p;
      for (const std::string& fault : test::hostile_recovery_faults(card, parent.path(), out)) ADD_FAILURE() << fault;
    }
  }
}

}  // namespace
}  // namespace sorvel::core
