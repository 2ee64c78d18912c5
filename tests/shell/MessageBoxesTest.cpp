/*
 * Tests the message-box layer. MessageBoxA, MessageBoxW, ShowMessage, MessageDlg and ShowException
 * all pass a TMessageBoxCall to a replaceable handler (the seam). TMessageBoxRecorder installs a
 * handler that records each call and answers from its queue, falling back to
 * DefaultMessageBoxAnswer. With the handler cleared, the real QMessageBox opens; a zero-delay
 * timer, which fires inside the box's modal loop, inspects it and answers it. Further tests cover
 * the log handler that environment variables install, which writes one UTF-8 line per box and
 * takes its answers from a list.
 */
#include "shell/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <cstdlib>

#include "shell/Application.h"
#include "shell/Form.h"
#include "shell/MessageBoxLog.h"
#include "tests/shell/ToolkitTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace zev;

namespace {

TEST(MessageBoxesTest, MessageBoxAGoesThroughTheSeamWithItsTextsAndFlags) {
  // Only the first box gets IDYES from the queue; the second finds the queue empty and gets the
  // default answer, IDOK.
  TMessageBoxRecorder recorder({IDYES});
  EXPECT_EQ(MessageBoxA(nullptr, "Voulez-vous continuer ?", "Attention", MB_ICONWARNING | MB_YESNO),
            IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "Fichier absent", "ERREUR", MB_ICONERROR), IDOK);
  ASSERT_EQ(recorder.Calls().size(), 2u);
  const TMessageBoxCall& first = recorder.Calls()[0];
  EXPECT_EQ(first.Kind, TMessageBoxKind::MessageBoxA);
  EXPECT_EQ(first.Text, "Voulez-vous continuer ?");
  EXPECT_EQ(first.Caption, "Attention");
  // 0x34 is MB_ICONWARNING (0x30) | MB_YESNO (0x04); 0x10 is MB_ICONERROR alone.
  EXPECT_EQ(first.Flags, 0x34u);
  EXPECT_EQ(recorder.Calls()[1].Flags, 0x10u);
}

// The real box of MessageBoxA, shown while a window is active: it has no owner window and is
// modal to the whole application.
TEST(MessageBoxesTest, TheRealMessageBoxAHasNoOwnerAndIsApplicationModal) {
  // With no handler, MessageBoxA shows the real box; the previous handler is kept so it can be put
  // back.
  TMessageBoxHandler previous = SetMessageBoxHandler(nullptr);
  TForm form(nullptr);
  form.SetClientSize(300, 200);
  form.Show();
  ASSERT_TRUE(WaitForActiveWindow(form.Widget()));
  QWidget* parent = form.Widget();
  Qt::WindowModality modality = Qt::NonModal;
  bool seen = false;
  // MessageBoxA blocks in the box's own event loop, and this callback runs inside that loop, where
  // the box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    parent = box->parentWidget();
    modality = box->windowModality();
    // Rejecting a box that has only OK is expected to answer IDOK.
    box->reject();
  });
  EXPECT_EQ(MessageBoxA(nullptr, "Erreur de lecture", "Erreur", MB_ICONERROR), IDOK);
  // The handler is restored before the asserts, so a failing ASSERT cannot leave it cleared for
  // later tests.
  SetMessageBoxHandler(previous);
  ASSERT_TRUE(seen);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(modality, Qt::ApplicationModal);
}

// Return answers the default button of the real box: the first one, or the second with
// MB_DEFBUTTON2 (MessageDlg: the DefaultButton given). The text of MessageBoxW is shown whole.
TEST(MessageBoxesTest, ReturnInTheRealBoxAnswersItsDefaultButton) {
  const struct {
    // Each case holds what shows the box, the answer Return should give, and the text the box
    // should display.
    std::function<int()> Show;
    int Expected;
    const char* Text;  // UTF-8
  } cases[] = {
      {[] { return MessageBoxA(nullptr, "Q", "Attention", MB_ICONWARNING | MB_YESNO); }, IDYES, "Q"},
      {[] {
         return MessageBoxA(nullptr, "Q", "Attention", MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2);
       },
       IDNO, "Q"},
      {[] { return MessageDlg("R", mtConfirmation, {mbYes, mbNo}, 0); }, mrYes, "R"},
      {[] { return MessageDlg("R", mtConfirmation, {mbYes, mbNo}, 0, mbNo); }, mrNo, "R"},
      {[] { return MessageDlg("R", mtConfirmation, {mbYes, mbNo, mbCancel}, 0, mbCancel); },
       mrCancel, "R"},
      {[] { return MessageBoxW(nullptr, u"Le caract\u00E8re \u00AB \u0142 \u00BB", "Attention", MB_ICONWARNING); },
       IDOK, "Le caract\xC3\xA8re \xC2\xAB \xC5\x82 \xC2\xBB"},
  };
  TMessageBoxHandler previous = SetMessageBoxHandler(nullptr);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Expected);
    QString shown;
    // A single-shot timer fires once, so each case arms a new one before showing its box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shown = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(test.Show(), test.Expected);
    EXPECT_EQ(shown.toStdString(), test.Text);
  }
  SetMessageBoxHandler(previous);
}

TEST(MessageBoxesTest, MessageBoxWKeepsItsTextAndGivesTheSeamItsWindows1252Form) {
  TMessageBoxRecorder recorder;
  MessageBoxW(nullptr, u"\u00C9l\u0142", "Attention", MB_ICONWARNING);
  ASSERT_EQ(recorder.Calls().size(), 1u);
  EXPECT_EQ(recorder.Calls()[0].WideText, u"\u00C9l\u0142");
  // The narrow text is the Windows-1252 form, in which the character that code page lacks becomes
  // '?'; WideText keeps every character.
  EXPECT_EQ(recorder.Calls()[0].Text, "\xC9l?");
  // The log line is built from the wide text converted to UTF-8, so nothing is lost; 48 is
  // MB_ICONWARNING.
  EXPECT_EQ(MessageBoxLogLine(recorder.Calls()[0]), "MessageBoxA|48|Attention|\xC3\x89l\xC5\x82");
}

TEST(MessageBoxesTest, ShowMessageUsesTheApplicationTitle) {
  TMessageBoxRecorder recorder;
  AnsiString title = Application->GetTitle();
  EXPECT_EQ(title, "Gestion des d\xE9" "chets");
  Application->SetTitle("Autre titre");
  ShowMessage("Bonjour");
  // The title is put back because later tests, such as the log test, expect the original one.
  Application->SetTitle(title);
  ASSERT_EQ(recorder.Calls().size(), 1u);
  EXPECT_EQ(recorder.Calls()[0].Kind, TMessageBoxKind::ShowMessage);
  EXPECT_EQ(recorder.Calls()[0].Caption, "Autre titre");
  EXPECT_EQ(recorder.Calls()[0].Text, "Bonjour");
  EXPECT_EQ(recorder.Calls()[0].Flags, MB_OK);
}

TEST(MessageBoxesTest, MessageDlgRecordsTypeButtonsAndAnswers) {
  // mrYes answers the first dialog only; the second has no answer left and gets mrOk as its
  // default.
  TMessageBoxRecorder recorder({mrYes});
  EXPECT_EQ(MessageDlg("Repair?", mtConfirmation, TMsgDlgButtons() << mbYes << mbNo, 0), mrYes);
  EXPECT_EQ(MessageDlg("Old format", mtInformation, {mbOK}, 0), mrOk);
  ASSERT_EQ(recorder.Calls().size(), 2u);
  const TMessageBoxCall& q = recorder.Calls()[0];
  EXPECT_EQ(q.Kind, TMessageBoxKind::MessageDlg);
  // The caption comes from the dialog type: "Confirm" for mtConfirmation, "Information" for
  // mtInformation.
  EXPECT_EQ(q.Caption, "Confirm");
  EXPECT_EQ(q.DlgType, mtConfirmation);
  // mbYes and mbNo are the two lowest bits, which gives 3.
  EXPECT_EQ(q.Buttons.Bits(), 3u);
  EXPECT_EQ(q.Flags, MB_ICONQUESTION);
  EXPECT_EQ(recorder.Calls()[1].Caption, "Information");
}

TEST(MessageBoxesTest, UnansweredBoxesGetTheAnswerOfEscape) {
  auto box = [](unsigned Flags) {
    TMessageBoxCall c;
    c.Flags = Flags;
    return c;
  };
  auto dlg = [](TMsgDlgButtons Buttons) {
    TMessageBoxCall c;
    c.Kind = TMessageBoxKind::MessageDlg;
    c.Buttons = Buttons;
    return c;
  };
  EXPECT_EQ(DefaultMessageBoxAnswer(box(MB_OK | MB_ICONERROR)), IDOK);
  // The default is the answer Escape would give: No for Yes/No, Cancel for OK/Cancel, and OK when
  // OK is the only button.
  EXPECT_EQ(DefaultMessageBoxAnswer(box(MB_YESNO | MB_ICONQUESTION)), IDNO);
  EXPECT_EQ(DefaultMessageBoxAnswer(box(MB_OKCANCEL)), IDCANCEL);
  EXPECT_EQ(DefaultMessageBoxAnswer(dlg({mbYes, mbNo})), mrNo);
  EXPECT_EQ(DefaultMessageBoxAnswer(dlg({mbOK, mbCancel})), mrCancel);
  EXPECT_EQ(DefaultMessageBoxAnswer(dlg({mbOK})), mrOk);
}

TEST(MessageBoxesTest, SetMessageBoxHandlerHandsBackThePreviousOne) {
  TMessageBoxHandler before = SetMessageBoxHandler([](const TMessageBoxCall&) { return 42; });
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OK), 42);
  // Putting the old handler back returns the one that was installed, and it still answers 42.
  TMessageBoxHandler mine = SetMessageBoxHandler(before);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine(TMessageBoxCall()), 42);
}

class MessageBoxLogTest : public testing::Test {
 protected:
  void TearDown() override {
    // The handler saved at construction is restored and both variables are removed, so no later
    // test finds the log installed.
    SetMessageBoxHandler(std::move(FSaved));
    unsetenv("GD_MESSAGEBOX_LOG");
    unsetenv("GD_MESSAGEBOX_ANSWERS");
  }
  // The initializer clears the handler as the fixture is built, before any test body runs.
  TMessageBoxHandler FSaved = SetMessageBoxHandler(nullptr);
  testsupport::TTempDir FDir;
};

TEST_F(MessageBoxLogTest, EveryBoxBecomesOneUtf8LineAndTakesTheNextAnswer) {
  std::string log = FDir.File("boxes.log");
  setenv("GD_MESSAGEBOX_LOG", log.c_str(), 1);
  // "7" is taken as a number, IDNO; the answers are used in order, one per box.
  setenv("GD_MESSAGEBOX_ANSWERS", "IDYES, 7", 1);
  ASSERT_TRUE(InstallMessageBoxLogFromEnvironment());

  EXPECT_EQ(MessageBoxA(nullptr, "Q1", "Attention", MB_ICONWARNING | MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(nullptr, "Q2", "Attention", MB_ICONQUESTION | MB_YESNO), IDNO);
  // The answers are used up: a question gets No, an OK box OK.
  EXPECT_EQ(MessageBoxA(nullptr, "Q3", "Attention", MB_ICONWARNING | MB_YESNO), IDNO);
  // In the log, the newlines and backslashes come out escaped as \n and \\, and the Windows-1252
  // text is written as UTF-8.
  EXPECT_EQ(MessageBoxA(nullptr, "Vous allez supprimer ! \n\nContinuer \xE0 C:\\Donn\xE9" "es ?",
                        "Erreur", MB_ICONERROR),
            IDOK);
  ShowMessage("Info");
  EXPECT_EQ(MessageDlg("Repair?", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  Application->ShowException(std::runtime_error("Boom"));

  // 52 is warning|YesNo, 36 is question|YesNo, 16 is error; for MessageDlg the number is the
  // button bits (Yes and No give 3), and ShowMessage logs 0.
  EXPECT_EQ(testsupport::ReadFile(log),
            "MessageBoxA|52|Attention|Q1\n"
            "MessageBoxA|36|Attention|Q2\n"
            "MessageBoxA|52|Attention|Q3\n"
            "MessageBoxA|16|Erreur|Vous allez supprimer ! \\n\\nContinuer \xC3\xA0 "
            "C:\\\\Donn\xC3\xA9" "es ?\n"
            "ShowMessage|0|Gestion des d\xC3\xA9" "chets|Info\n"
            "MessageDlg|3|Confirm|Repair?\n"
            "ShowException|16|Gestion des d\xC3\xA9" "chets|Boom\n");
}

TEST_F(MessageBoxLogTest, NothingIsInstalledWithoutTheVariable) {
  unsetenv("GD_MESSAGEBOX_LOG");
  EXPECT_FALSE(InstallMessageBoxLogFromEnvironment());
  // An empty variable counts as absent.
  setenv("GD_MESSAGEBOX_LOG", "", 1);
  EXPECT_FALSE(InstallMessageBoxLogFromEnvironment());
}

}  // namespace
