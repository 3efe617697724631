// The services the desktop application asks of the system: the administrator check,
// opening with the shell, the temporary folder and the volume a path lies on. Run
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
#include "platform/volume_of.hpp"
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

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() {
    if (old_) {
      set(*old_);
    } else {
#ifdef _WIN32
      _putenv_s(name_, "");
#else
      ::unsetenv(name_);
#endif
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::string& v) {
#ifdef _WIN32
    _putenv_s(name_, v.c_str());
#else
    ::setenv(name_, v.c_str(), 1);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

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

TEST(VolumeOf, TheTemporaryFolderLiesOnTheVolumeTheSystemReports) {
  const fs::path tmp = system_temp_dir();
  const auto vol = volume_of(tmp.string());
#ifdef _WIN32
  ASSERT_TRUE(vol.has_value());
  const wchar_t first = tmp.wstring().at(0);
  EXPECT_EQ(vol->letter, std::string(1, static_cast<char>(first & ~0x20)));
  EXPECT_EQ(vol->volume_path, "\\\\.\\" + vol->letter + ":");
#else
  // findmnt (util-linux) names the device the folder's filesystem is mounted from.
  const auto r = run_process({"findmnt", "-n", "-o", "SOURCE", "--target", tmp.string()}, std::chrono::seconds(10));
  // In a chroot the mount table names places outside it, and findmnt finds nothing.
  if (r.exit_code != 0) GTEST_SKIP() << "findmnt cannot tell where " << tmp << " is mounted: " << r.err;
  std::string source = r.out.substr(0, r.out.find_first_of("\n["));
  if (!source.starts_with("/dev/")) {
    EXPECT_FALSE(vol.has_value()) << "no block device behind " << source;
    return;
  }
  ASSERT_TRUE(vol.has_value());
  EXPECT_EQ(fs::canonical(vol->volume_path), fs::canonical(source));
  EXPECT_EQ(vol->volume_path, "/dev/" + vol->letter);
  ASSERT_FALSE(vol->disk_path.empty());
  // The disk holds the volume: its kernel name starts the partition's (sda → sda1,
  // nvme0n1 → nvme0n1p2), or they are one device.
  EXPECT_TRUE(vol->volume_path.starts_with(vol->disk_path)) << vol->disk_path << " " << vol->volume_path;
#endif
}

TEST(VolumeOf, MissingPathsFailWithTheirOsError) {
  test::TempDir dir;
  EXPECT_EQ(kind_of_failure([&] { (void)volume_of((dir / "gone" / "deeper").string()); }), ErrorKind::not_found);
#ifndef _WIN32
  // A memory filesystem has no block device.
  if (fs::is_directory("/proc/self")) {
    EXPECT_FALSE(volume_of("/proc/self").has_value());
  }
#endif
}

}  // namespace
}  // namespace sorvel::platform
