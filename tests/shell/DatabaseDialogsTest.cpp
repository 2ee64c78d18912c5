/*
 * Drives the toolkit's database dialogs. The password prompt runs as a real modal dialog that a
 * timer answers, while the yes/no question and the warning go through the message-box handler
 * hook, which records each call and chooses its answer.
 */
#include "shell/DatabaseDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "shell/MessageBoxes.h"

using namespace zev;

namespace {

// Once the modal dialog is up: types Text into its edit (unless null) and clicks Button.
void answerDialog(const char* Text, const char* Button, QString* Caption = nullptr) {
  // A zero-delay timer fires once an event loop runs, which is inside the modal dialog's own loop,
  // so the dialog is already up while AskPassword blocks; an ASSERT here leaves only the lambda,
  // not the test.
  QTimer::singleShot(0, [=] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    if (Caption) *Caption = dialog->windowTitle();
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit->text().isEmpty());
    if (Text) QTest::keyClicks(edit, Text);
    // Buttons are found by their exact text, so the dialog's OK and Cancel captions must stay as
    // they are.
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->text() == Button) QTest::mouseClick(button, Qt::LeftButton);
  });
}

TEST(DatabaseDialogsTest, PasswordDialogGivesTheTypedTextOnOK) {
  TToolkitDatabaseDialogs dialogs;
  AnsiString password = "unchanged";
  QString caption;
  answerDialog("secret", "OK", &caption);
  EXPECT_TRUE(dialogs.AskPassword(password));
  EXPECT_EQ(password, "secret");
  EXPECT_EQ(caption, "Database authentication");

  answerDialog("ignored", "Cancel");
  password = "kept";
  EXPECT_FALSE(dialogs.AskPassword(password));
  // Cancel leaves the argument untouched even though text was typed into the edit.
  EXPECT_EQ(password, "kept");
}

TEST(DatabaseDialogsTest, QuestionsGoThroughTheMessageBoxes) {
  std::vector<TMessageBoxCall> calls;
  SetMessageBoxHandler([&](const TMessageBoxCall& Call) {
    calls.push_back(Call);
    // Answers Yes to the first question and OK to every later one.
    return calls.size() == 1 ? mrYes : mrOk;
  });
  TToolkitDatabaseDialogs dialogs;
  EXPECT_TRUE(dialogs.AskYesNo("Repair?"));
  dialogs.ShowWarning("Log");
  SetMessageBoxHandler(nullptr);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Text, "Repair?");
  EXPECT_EQ(calls[0].DlgType, mtConfirmation);
  EXPECT_EQ(calls[0].Flags & MB_DEFMASK, MB_DEFBUTTON2) << "No is the default button";
  // The answer given by the default button is No, so pressing Return declines the repair.
  EXPECT_EQ(DefaultButtonAnswer(calls[0]), mrNo);
  EXPECT_EQ(calls[1].DlgType, mtWarning);
}

}  // namespace
