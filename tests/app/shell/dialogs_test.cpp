// The platform's own boxes, answered as a person answers them: a question that guards
// something that cannot be undone says No unless Yes is chosen.
#include "app/shell/dialogs.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace sorvel::app {
namespace {

// Runs `act` on the question box once it is up.
bool answer_with(const std::function<void(QMessageBox*)>& act) {
  QTimer::singleShot(0, [act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        act(box);
        return;
      }
    }
  });
  return Dialogs::native().ask_yes_no(nullptr, "Same drive", "Continue anyway?");
}

TEST(NativeDialogs, AQuestionSaysNoForEnterEscapeAndClosingAndYesOnlyWhenChosen) {
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }));
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Enter); }));
  EXPECT_FALSE(answer_with([](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }));
  EXPECT_FALSE(answer_with([](QMessageBox* b) { b->close(); }));
  EXPECT_TRUE(answer_with([](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }));
  EXPECT_TRUE(answer_with([](QMessageBox* b) {
    b->button(QMessageBox::Yes)->setFocus();
    QTest::keyClick(b->button(QMessageBox::Yes), Qt::Key_Space);
  }));
}

}  // namespace
}  // namespace sorvel::app
