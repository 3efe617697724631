// The services the desktop application asks of the system: the administrator check,
// opening with the shell and the temporary folder. Run
// natively and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/admin.hpp"
#include "platform/process.hpp"
#include "platform/raw_file.hpp"
#include "platform/shell_open.hpp"
#include "platform/temp_dir.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sorvel::platform {
namespace {

namespace fs = std::filesystem;

ErrorKind kind_of_failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::system_error& e) {
    return error_kind(e.code());
  }
  ADD_FAILURE() << "no std::system_error";
  return ErrorKind::other;
}

using test::ScopedEnv;

TEST(Admin, AnswersWithoutFailing) {
#ifdef _WIN32
  // Wine runs programs as an administrator; a real check must say so too.
  EXPECT_EQ(is_admin(), _is_admin_via(L"shell32.dll", "IsUserAnAdmin"));
  EXPECT_FALSE(_is_admin_via(L"shell32.dll", "NoSuchFunctionAnywhere"));
  EXPECT_FALSE(_is_admin_via(L"no_such_library_sorvel.dll", "IsUserAnAdmin"));
#else
  EXPECT_EQ(is_admin(), ::geteuid() == 0);
#endif
}

TEST(ShellOpen, AMissingPathIsNotFound) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "no such picture.jpg").string();
  EXPECT_EQ(kind_of_failure([&] { open_with_shell(missing); }), ErrorKind::not_found);
}

#ifndef _WIN32
TEST(ShellOpen, HandsThePathToTheDesktopOpenerWithoutWaiting) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  const fs::path record = dir / "opened.txt";
  {
    // Stands in for the desktop's opener; it takes its time, which must not hold us up.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << ".part'\nmv '" << record.string() << ".part' '"
           << record.string() << "'\nsleep 5\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path picture = dir / "IMG 0001 'quoted'.JPG";
  test::write_file(picture, {1, 2, 3});
  ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

  const auto t0 = std::chrono::steady_clock::now();
  open_with_shell(picture.string());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(record));
  const auto got = test::read_file(record);
  EXPECT_EQ(std::string(got.begin(), got.end()), picture.string());
}

TEST(ShellOpen, NoOpenerIsNotFound) {
  test::TempDir dir;
  test::write_file(dir / "a.txt", {1});
  ScopedEnv path("PATH", (dir / "empty-bin").string() + ":/usr/bin:/bin");
  // /usr/bin has no xdg-open on a machine without a desktop; only then is this the case.
  if (fs::exists("/usr/bin/xdg-open") || fs::exists("/bin/xdg-open")) GTEST_SKIP() << "xdg-open installed";
  EXPECT_EQ(kind_of_failure([&] { open_with_shell((dir / "a.txt").string()); }), ErrorKind::not_found);
}
#endif

TEST(TempDir, IsTheFolderTheSystemNames) {
#ifdef _WIN32
  wchar_t buf[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, buf), 0u);
  EXPECT_EQ(system_temp_dir(), fs::path(buf));
  EXPECT_TRUE(fs::is_directory(system_temp_dir()));
#else
  test::TempDir dir;
  {
    ScopedEnv tmp("TMPDIR", dir.path().string());
    EXPECT_EQ(system_temp_dir(), dir.path());
  }
  {
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
  }
  test::write_file(dir / "plain-file", {1});
  ScopedEnv tmp("TMPDIR", (dir / "plain-file").string());
  EXPECT_THROW((void)system_temp_dir(), std::system_error);
#endif
}

}  // namespace
}  // namespace sorvel::platform
