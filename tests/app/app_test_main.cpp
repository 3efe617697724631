// The desktop application's tests run in one QApplication on Qt's offscreen platform,
// themed as the real application is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>

#include "app/shell/theme.hpp"
#include "app/thumbs/preview.hpp"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer, so the locks inside its thread pool (which QImage
// uses to convert and scale large pictures on several threads) are invisible to it, and
// every hand-over between Qt's own threads reads as a race.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer's exit-time tracer crashed on these Qt processes in a clean Debian root,
// its own fault and after every test had passed; the application tests keep ASan and
// UBSan but leave the leak check to the engine and command-line tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

// Every test starts from a window that remembers nothing.
class ForgetSettings : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { QSettings().clear(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a private runtime folder; the machine's may be missing or shared.
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  QApplication app(argc, argv);
  // What the window remembers stays in this run's own folder, never the user's.
  QTemporaryDir settings;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  QApplication::setOrganizationName("sorvel-tests");
  QApplication::setApplicationName("sorvel-tests");
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings);
  sorvel::app::load_decoders();
  QWidget themed;
  sorvel::app::apply_theme(&themed);
  const int status = RUN_ALL_TESTS();
  // Qt's pool threads (QImage scales large pictures on them) are ended before the leak
  // check at exit, which must not find threads coming and going.
  QThreadPool::globalInstance()->waitForDone();
  return status;
}
