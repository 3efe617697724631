/*
 * Checks a file writer that collects its data under a temporary name in the target folder and
 * gives the file its final name on commit. What happens when that name is taken is chosen at
 * commit: fail, replace, or move on to the next free numbered name. An output that is not
 * committed must leave nothing behind, whether it is dropped, aborted, refused, cut off by a full
 * disk or cleared by the cleanup for the end of the process. Most tests therefore compare the
 * complete list of names in a fresh folder, so that a stray temporary file shows up too.
 */
#include "platform/output_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/scratch_media.hpp"
#include "tests/support/test_support.hpp"

namespace sorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Directory iteration has no defined order, so the names are sorted to be comparable with a fixed
// list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const Bytes kNew = {'n', 'e', 'w'};
const Bytes kOld = {'o', 'l', 'd', '!'};

struct NumberCase {
  const char* name;
  unsigned n;
  const char* want;
};

// The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar_1.gz". A leading
// dot starts no extension: ".profile" gets its number at the end, as a name without a dot does.
TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
  const NumberCase cases[] = {
      {"IMG_0001.JPG", 1, "IMG_0001_1.JPG"},
      {"IMG_0001.JPG", 2, "IMG_0001_2.JPG"},
      {"archive.tar.gz", 1, "archive.tar_1.gz"},
      {".profile", 1, ".profile_1"},
      {"README", 2, "README_2"},
      {"..", 1, ".._1"},
      {"jpg_000000_@4096.jpg", 1, "jpg_000000_@4096_1.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

TEST(OutputFile, TheFileAppearsUnderItsNameOnlyWhenCommitted) {
  TempDir dir;
  const std::string path = (dir / "photo.jpg").string();
  OutputFile out(path);
  out.write(kNew);
  const auto during = names_in(dir.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(during[0], "photo.jpg");
  EXPECT_EQ(fs::path(out.temp_path()).filename().string(), during[0]);
  EXPECT_EQ(out.commit(), path);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(test::read_file(dir / "photo.jpg"), kNew);
}

// The first output is cleaned up by its destructor and the second by abort, which may be called
// again and is followed by the destructor as well.
TEST(OutputFile, AFileDroppedUnfinishedLeavesNothing) {
  TempDir dir;
  {
    OutputFile out((dir / "a.bin").string());
    out.write(kNew);
  }
  {
    OutputFile out((dir / "b.bin").string());
    out.write(kNew);
    out.abort();
    out.abort();
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// a.bin and a_1.bin are taken.
TEST(OutputFile, NameClashes) {
  struct Case {
    NameClash clash;
    const char* named;  // empty: commit fails
    std::vector<std::string> names;
    Bytes a_now;
  };
  const Case cases[] = {
      {NameClash::refuse, "", {"a.bin", "a_1.bin"}, kOld},
      {NameClash::replace, "a.bin", {"a.bin", "a_1.bin"}, kNew},
      {NameClash::next_free, "a_2.bin", {"a.bin", "a_1.bin", "a_2.bin"}, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.clash));
    TempDir dir;
    test::write_file(dir / "a.bin", kOld);
    test::write_file(dir / "a_1.bin", kOld);
    OutputFile out((dir / "a.bin").string());
    out.write(kNew);
    if (*c.named == 0) {
      // The output is still alive when the folder is listed below, so the refused commit itself
      // has to remove the temporary file and cannot leave that to the destructor.
      EXPECT_THROW(out.commit(c.clash), std::system_error);
    } else {
      EXPECT_EQ(out.commit(c.clash), (dir / c.named).string());
      EXPECT_EQ(test::read_file(dir / c.named), kNew);
    }
    EXPECT_EQ(names_in(dir.path()), c.names) << "no temporary file is left";
    EXPECT_EQ(test::read_file(dir / "a.bin"), c.a_now);
    EXPECT_EQ(test::read_file(dir / "a_1.bin"), kOld);
  }
}

TEST(OutputFile, TheEndOfTheProcessRemovesWhatIsUnfinishedOnly) {
  TempDir dir;
  {
    OutputFile done((dir / "done.bin").string());
    done.write(kNew);
    done.commit();
    OutputFile unfinished((dir / "unfinished.bin").string());
    unfinished.write(kNew);
    // Both objects still exist at this point, so a committed output must already have left the set
    // of unfinished ones or its file would be deleted. The destructors run afterwards and have to
    // cope with a temporary file that is gone.
    remove_unfinished_outputs();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"done.bin"});
}

// The failure comes from the constructor, before any data is written, and its message has to name
// the file.
TEST(OutputFile, AMissingFolderFailsWithTheOsError) {
  TempDir dir;
  try {
    OutputFile out((dir / "no" / "x.bin").string());
    FAIL() << "created in a folder that does not exist";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("x.bin"), std::string::npos) << e.what();
  }
}

#ifndef _WIN32
// A link standing under the final name is never written through, whatever the choice:
// refused, passed by for the next free name, or itself replaced.
TEST(OutputFile, ALinkUnderTheNameIsNeverFollowed) {
  for (const NameClash clash : {NameClash::refuse, NameClash::next_free, NameClash::replace}) {
    SCOPED_TRACE(static_cast<int>(clash));
    TempDir outside, dir;
    test::write_file(outside / "medium.img", kOld);
    fs::create_symlink(outside / "medium.img", dir / "a.bin");
    OutputFile out((dir / "a.bin").string());
    out.write(kNew);
    if (clash == NameClash::refuse) {
      EXPECT_THROW(out.commit(clash), std::system_error);
      // is_symlink looks at the link itself and not at its target, so this shows that the link was
      // left in place.
      EXPECT_TRUE(fs::is_symlink(dir / "a.bin"));
    } else if (clash == NameClash::next_free) {
      EXPECT_EQ(out.commit(clash), (dir / "a_1.bin").string());
      EXPECT_TRUE(fs::is_symlink(dir / "a.bin"));
    } else {
      out.commit(clash);
      EXPECT_FALSE(fs::is_symlink(dir / "a.bin"));
      EXPECT_EQ(test::read_file(dir / "a.bin"), kNew);
    }
    EXPECT_EQ(test::read_file(outside / "medium.img"), kOld) << "the link's target is untouched";
  }
}

TEST(OutputFile, AFullDiskFailsTheWriteAndLeavesNothing) {
  test::SmallTmpfs small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  // Declared after the small file system, the output is destroyed before it, so the file is closed
  // by the time the mount goes away.
  OutputFile out((small.path() / "big.bin").string());
  const Bytes chunk(64 * 1024, 7);
  try {
    for (int i = 0; i < 4; ++i) out.write(chunk);
    FAIL() << "256 KiB fitted on a 64 KiB filesystem";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOSPC, std::system_category())) << e.what();
  }
  // The abort is explicit because the folder is listed while the output still exists.
  out.abort();
  EXPECT_TRUE(names_in(small.path()).empty());
}
#endif

}  // namespace
}  // namespace sorvel::platform
