// The UI message queue and its drain: every pending message per drain, in order, from
// any thread; nothing a handler does stops the cycle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app.hpp"

namespace sorvel::app {
namespace {

// Posts messages to the queue of a main window that is never shown and checks which handlers run,
// in what order and how often. Handlers are registered per message type with an owner, and end
// with that owner. Most tests call _poll_queue to run one drain by hand; those that use qWaitFor
// run the event loop instead and let the window's timer drain. Shell builds the window, finds its
// App among the children, and on leaving destroys the window before it flushes deferred deletions.
struct Shell {
  // The hooks come from a lambda called on the spot, so they are complete before the window is
  // built.
  std::unique_ptr<QWidget> window = build_main_window([] {
    AppHooks h;
    h.is_admin = [] { return false; };
    return h;
  }());
  App* app = nullptr;
  Shell() {
    for (QObject* c : window->children()) {
      if (auto* a = dynamic_cast<App*>(c)) app = a;
    }
  }
  ~Shell() {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST(MessageDrain, AMessagePostedDuringADrainIsHandledByThatDrain) {
  Shell s;
  std::vector<std::string> seen;
  s.app->handlers().on<ErrorMsg>(s.app, [&](ErrorMsg& m) {
    seen.push_back("error " + m.text);
    // "second" is already queued when this message is posted, so it goes behind it: the order is
    // first, second, progress 5. Posting only on "first" keeps the chain from growing.
    if (m.text == "first") s.app->queue()->post(ProgressMsg{1, 5, 10, 2});
  });
  s.app->handlers().on<ProgressMsg>(s.app,
                                    [&](ProgressMsg& m) { seen.push_back("progress " + std::to_string(m.done)); });
  s.app->queue()->post(ErrorMsg{1, "first"});
  s.app->queue()->post(ErrorMsg{1, "second"});
  // A single drain without an event loop: the message posted by the handler must be handled within
  // this same call.
  s.app->_poll_queue();
  EXPECT_EQ(seen, (std::vector<std::string>{"error first", "error second", "progress 5"}));
  EXPECT_EQ(s.app->queue()->size(), 0u);
}

TEST(MessageDrain, KindsWithoutAHandlerAreDroppedAndTheDrainGoesOn) {
  Shell s;
  std::vector<std::string> seen;
  s.app->handlers().on<ErrorMsg>(s.app, [&](ErrorMsg& m) { seen.push_back(m.text); });
  s.app->queue()->post(ScanDoneMsg{});
  s.app->queue()->post(PreviewMsg{1, 3, std::nullopt, std::nullopt});  // no results page shows it
  // This last message proves that the drain got past the two that have no handler.
  s.app->queue()->post(ErrorMsg{1, "after"});
  s.app->_poll_queue();
  EXPECT_EQ(seen, std::vector<std::string>{"after"});
}

TEST(MessageDrain, AThrowingHandlerDoesNotStopTheDrain) {
  Shell s;
  std::vector<std::string> seen;
  s.app->handlers().on<ErrorMsg>(s.app, [&](ErrorMsg& m) {
    if (m.text == "bad") throw std::runtime_error("widget gone");
    // An int is not a std::exception, so a drain that caught only that type would let this one
    // escape.
    if (m.text == "worse") throw 42;
    seen.push_back(m.text);
  });
  // Each failing message has a good one behind it, so a drain that stopped at either failure would
  // lose "one" or "two".
  for (const char* t : {"bad", "one", "worse", "two"}) s.app->queue()->post(ErrorMsg{1, t});
  s.app->_poll_queue();
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  // The cycle goes on after the failures: a later post is handled by the timer's drain.
  s.app->queue()->post(ErrorMsg{1, "later"});
  // qWaitFor runs the event loop and returns as soon as the third text arrives; the 5000
  // milliseconds are only the limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == 3; }, 5000));
}

TEST(MessageDrain, HandlersOfAPageThatIsGoneAreNotCalled) {
  Shell s;
  int calls = 0;
  auto* page = new QFrame(s.app);
  // The page is the owner here, not the App, so the handler is tied to the page's life.
  s.app->handlers().on<FileMsg>(page, [&](FileMsg&) { ++calls; });
  s.app->queue()->post(FileMsg{});
  s.app->_poll_queue();
  EXPECT_EQ(calls, 1);
  // A direct delete, not deleteLater, so the owner is already gone when the next message is
  // posted.
  delete page;
  s.app->queue()->post(FileMsg{});
  s.app->_poll_queue();
  EXPECT_EQ(calls, 1);
}

TEST(MessageDrain, EndOfDrainHooksRunOncePerDrainWhileTheirOwnerLives) {
  Shell s;
  // Starting at -1 keeps a hook that never ran apart from one that ran before any file was
  // counted.
  int files = 0, drains = 0, files_at_end = -1;
  auto* page = new QFrame(s.app);
  s.app->handlers().on<FileMsg>(page, [&](FileMsg&) { ++files; });
  s.app->handlers().on_drained(page, [&] {
    ++drains;
    files_at_end = files;
  });
  // Fifty messages wait for one drain, so the hook must run once, not fifty times, and must see
  // all fifty counted.
  for (int i = 0; i < 50; ++i) s.app->queue()->post(FileMsg{});
  s.app->_poll_queue();
  EXPECT_EQ(drains, 1);
  EXPECT_EQ(files_at_end, 50);
  delete page;
  // The owner is gone, so this drain leaves the count at 1.
  s.app->_poll_queue();
  EXPECT_EQ(drains, 1);
}

TEST(MessageDrain, PostsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  Shell s;
  constexpr int kThreads = 4, kEach = 2000;
  // One list per thread, picked by the session number, which carries the thread's index here.
  // Handlers run on the draining thread alone, so the lists need no lock.
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::size_t total = 0;
  s.app->handlers().on<ProgressMsg>(s.app, [&](ProgressMsg& m) {
    got[m.session].push_back(m.done);
    ++total;
  });
  // The UI thread drains while the posters post.
  std::vector<std::jthread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    posters.emplace_back([q = s.app->queue(), t] {
      for (int i = 0; i < kEach; ++i) {
        q->post(ProgressMsg{static_cast<SessionId>(t), static_cast<std::uint64_t>(i), 0, 0});
        // Ten pauses per thread, at 0, 200 and so on up to 1800, stretch the posting so that
        // drains fall in the middle of it.
        if (i % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Four threads with 2000 posts each make 8000 messages.
  EXPECT_TRUE(QTest::qWaitFor([&] { return total == kThreads * kEach; }, 20000));
  // Destroying a jthread joins it, so no poster runs past this line.
  posters.clear();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), static_cast<std::size_t>(kEach));
    // Equal value and index at every place rules out loss, repetition and reordering within a
    // thread. How the threads interleave is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[t][i], static_cast<std::uint64_t>(i));
  }
}

// The names depend on the message's type alone, so default-constructed messages are enough.
TEST(MessageDrain, KindNames) {
  EXPECT_EQ(kind_of(ModeMsg{}), "mode");
  EXPECT_EQ(kind_of(ProgressMsg{}), "progress");
  EXPECT_EQ(kind_of(FileMsg{}), "file");
  EXPECT_EQ(kind_of(ScanDoneMsg{}), "scandone");
  EXPECT_EQ(kind_of(ErrorMsg{}), "error");
  EXPECT_EQ(kind_of(RecoveredMsg{}), "recovered");
  EXPECT_EQ(kind_of(PreviewMsg{}), "preview");
  EXPECT_EQ(kind_of(DetailMsg{}), "detail");
  EXPECT_EQ(kind_of(OpenMsg{}), "open");
}

}  // namespace
}  // namespace sorvel::app
