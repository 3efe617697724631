// The platform's own boxes, answered as a person answers them: a question that guards
// something that cannot be undone says No unless Yes is chosen.
#include "app/shell/dialogs.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace sorvel::app {
namespace {

// Runs `act` on the question box once it is up.
bool answer_with(const std::function<void(QMessageBox*)>& act) {
  // The question blocks in its own event loop, so the answer has to be queued before it is asked.
  // A zero timer fires once that loop is running.
  QTimer::singleShot(0, [act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Other top-level widgets may exist, so only a message box that is showing is answered.
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        act(box);
        return;
      }
    }
  });
  // Returns only after act, run from inside this call, has closed the box.
  return Dialogs::native().ask_yes_no(nullptr, "Same drive", "Continue anyway?");
}

TEST(NativeDialogs, AQuestionSaysNoForEnterEscapeAndClosingAndYesOnlyWhenChosen) {
  // Enter yields No only because No is the default button.
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }));
  // Key_Enter is the keypad's key and Key_Return the main one; both must give No.
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Enter); }));
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }));
  EXPECT_FALSE(answer_with([](QMessageBox* b) { b->close(); }));
  EXPECT_TRUE(answer_with([](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }));
  EXPECT_TRUE(answer_with([](QMessageBox* b) {
    // Choosing Yes from the keyboard takes a focus move and then Space, so it cannot happen by a
    // stray Enter.
    b->button(QMessageBox::Yes)->setFocus();
    QTest::keyClick(b->button(QMessageBox::Yes), Qt::Key_Space);
  }));
}

// Runs `act` on the application's modal window once it is up.
template <class W>
void when_up(const std::function<void(W*)>& act) {
  // Call this before the call that opens the box. when_up has returned by the time the timer
  // fires, so act is captured by copy. If the active modal window is not a W, act does not run and
  // the box stays unanswered.
  QTimer::singleShot(0, [act] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) act(w);
  });
}

TEST(NativeDialogs, TheRecoverOptionsStartWithTheLastChoiceAndEscapeCancels) {
  const auto ask = [](bool keep) { return Dialogs::native().recover_options(nullptr, 3, "/media/backup", keep); };
  when_up<QDialog>([](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); });
  // Return accepts the box as it opened, so the result shows the tick's starting state, taken from
  // the argument.
  EXPECT_EQ(ask(true), std::optional<bool>(true));
  when_up<QDialog>([](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); });
  EXPECT_EQ(ask(false), std::optional<bool>(false));
  when_up<QDialog>([](QDialog* d) {
    // The box starts ticked, so one click clears it and the accepted result is false.
    d->findChild<QCheckBox*>("keep_folders")->click();
    QTest::keyClick(d, Qt::Key_Return);
  });
  EXPECT_EQ(ask(true), std::optional<bool>(false));
  when_up<QDialog>([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  // Cancelling gives no value at all, which callers can tell from an accepted false.
  EXPECT_EQ(ask(true), std::nullopt);
}

TEST(NativeDialogs, TheBoxThatOffersAFolderOpensItOnlyWhenAsked) {
  const auto offer = [] { return Dialogs::native().offer_folder(nullptr, "Recovered", "Saved 3 files to:\n/x"); };
  when_up<QMessageBox>([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); });
  // Here Return means yes, the opposite of ask_yes_no: opening a folder can do no damage.
  EXPECT_TRUE(offer());
  when_up<QMessageBox>([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); });
  EXPECT_FALSE(offer());
  when_up<QMessageBox>([](QMessageBox* b) { b->close(); });
  // Closing the box counts as declining, like Escape.
  EXPECT_FALSE(offer());
}

}  // namespace
}  // namespace sorvel::app
