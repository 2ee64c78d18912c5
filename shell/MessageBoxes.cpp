/*
 * Every box function fills a TMessageBoxCall and passes it to ShowMessageBox, which uses the
 * installed handler if there is one and otherwise shows a QMessageBox. DefaultMessageBoxAnswer
 * gives the close-box answer: the result without a GUI, on Escape, or when no button was clicked.
 * The default button is chosen by MB_DEFBUTTON flags, which MessageDlg derives from its
 * DefaultButton argument.
 */
#include "shell/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <utility>

#include "shell/Application.h"
#include "shell/EngineNames.h"
#include "shell/QtText.h"

namespace {

// An empty handler means that the Qt dialog is used.
TMessageBoxHandler& currentHandler() {
  static TMessageBoxHandler handler;
  return handler;
}

// The buttons of a box as (answer, label) in display order.
std::vector<std::pair<int, const char*>> buttonsOf(const TMessageBoxCall& Call) {
  // Every path returns at least one button, which DefaultButtonAnswer and showQtMessageBox rely on
  // when they clamp an index to size - 1.
  if (Call.Kind == TMessageBoxKind::MessageDlg) {
    std::vector<std::pair<int, const char*>> b;
    if (Call.Buttons.Contains(mbYes)) b.push_back({mrYes, "&Yes"});
    if (Call.Buttons.Contains(mbNo)) b.push_back({mrNo, "&No"});
    if (Call.Buttons.Contains(mbOK)) b.push_back({mrOk, "OK"});
    if (Call.Buttons.Contains(mbCancel)) b.push_back({mrCancel, "Cancel"});
    if (b.empty()) b.push_back({mrOk, "OK"});
    return b;
  }
  switch (Call.Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Annuler"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "&Oui"}, {IDNO, "&Non"}, {IDCANCEL, "Annuler"}};
    case MB_YESNO:
      return {{IDYES, "&Oui"}, {IDNO, "&Non"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// Only the icon bits of the flags are read.
QMessageBox::Icon iconOf(unsigned Flags) {
  switch (Flags & MB_ICONMASK) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The place of the default button among the buttons of a box.
size_t defaultButtonIndex(const TMessageBoxCall& Call) {
  // Callers clamp this index to the last button; for example, MB_DEFBUTTON3 on an OK/Cancel box
  // gives index 2, which is clamped to 1 (Cancel).
  switch (Call.Flags & MB_DEFMASK) {
    case MB_DEFBUTTON2:
      return 1;
    case MB_DEFBUTTON3:
      return 2;
    default:
      return 0;
  }
}

QString shownText(const TMessageBoxCall& Call) {
  return Call.WideText.empty() ? ToQString(Call.Text) : QString::fromStdU16String(Call.WideText);
}

int showQtMessageBox(const TMessageBoxCall& Call) {
  int fallback = DefaultMessageBoxAnswer(Call);
  // Without a QApplication, the caption and text go to stderr and the default answer is returned.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s\n%s\n", zev::Utf8FromAnsi(Call.Caption).c_str(),
                 shownText(Call).toStdString().c_str());
    return fallback;
  }
  // MessageBoxA has no owner window: the box is a window of its own, modal to the whole
  // application and centred on the screen. The others belong to the active window.
  QMessageBox box(Call.Kind == TMessageBoxKind::MessageBoxA ? nullptr
                                                             : QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(ToQString(Call.Caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(shownText(Call));
  box.setIcon(iconOf(Call.Flags));
  std::vector<std::pair<QAbstractButton*, int>> answers;
  const std::vector<std::pair<int, const char*>> buttons = buttonsOf(Call);
  // The default button is marked when answers.size() in the loop reaches this index.
  const size_t defaultIndex = std::min(defaultButtonIndex(Call), buttons.size() - 1);
  for (auto& [answer, label] : buttons) {
    QPushButton* b = box.addButton(ToQString(zev::AnsiFromUtf8(label)), QMessageBox::ActionRole);
    if (answers.size() == defaultIndex) box.setDefaultButton(b);
    answers.push_back({b, answer});
    // The button whose answer is the close-box answer also takes Escape.
    if (answer == fallback) box.setEscapeButton(b);
  }
  box.exec();
  for (auto& [button, answer] : answers)
    if (box.clickedButton() == button) return answer;
  // Returned when no listed button was clicked.
  return fallback;
}

}  // namespace

int DefaultMessageBoxAnswer(const TMessageBoxCall& Call) {
  // For MessageDlg the order of precedence is Cancel, then No, then OK or an empty set, then Yes.
  // Yes/No gives mrNo; Yes alone gives mrYes.
  if (Call.Kind == TMessageBoxKind::MessageDlg) {
    if (Call.Buttons.Contains(mbCancel)) return mrCancel;
    if (Call.Buttons.Contains(mbNo)) return mrNo;
    if (Call.Buttons.Contains(mbOK) || Call.Buttons.Empty()) return mrOk;
    return mrYes;
  }
  switch (Call.Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler Handler) {
  // Returns the previous handler so that a caller can restore it; an empty handler brings back the
  // Qt dialog.
  return std::exchange(currentHandler(), std::move(Handler));
}

int DefaultButtonAnswer(const TMessageBoxCall& Call) {
  const std::vector<std::pair<int, const char*>> buttons = buttonsOf(Call);
  return buttons[std::min(defaultButtonIndex(Call), buttons.size() - 1)].first;
}

int ShowMessageBox(const TMessageBoxCall& Call) {
  // A copy: the handler may replace itself while it runs.
  TMessageBoxHandler handler = currentHandler();
  return handler ? handler(Call) : showQtMessageBox(Call);
}

int MessageBoxA(void* /*Owner*/, const char* Text, const char* Caption, unsigned Flags) {
  TMessageBoxCall call;
  call.Kind = TMessageBoxKind::MessageBoxA;
  call.Text = Text ? Text : "";
  call.Caption = Caption ? Caption : "";
  call.Flags = Flags;
  return ShowMessageBox(call);
}

// Keeps both an ANSI copy and the original UTF-16 text; the text shown and logged is the UTF-16
// one. The call is reported as the MessageBoxA kind.
int MessageBoxW(void* /*Owner*/, const std::u16string& Text, const char* Caption,
                unsigned Flags) {
  TMessageBoxCall call;
  call.Kind = TMessageBoxKind::MessageBoxA;
  call.Text = zev::AnsiFromUtf16(Text);
  call.WideText = Text;
  call.Caption = Caption ? Caption : "";
  call.Flags = Flags;
  return ShowMessageBox(call);
}

void ShowMessage(const AnsiString& Text) {
  TMessageBoxCall call;
  call.Kind = TMessageBoxKind::ShowMessage;
  call.Text = Text;
  // The caption is the application title, and the answer is discarded.
  call.Caption = ApplicationTitle();
  call.Flags = MB_OK;
  ShowMessageBox(call);
}

int MessageDlg(const AnsiString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
               int HelpCtx) {
  // mbYes comes first in TMsgDlgBtn order, so the default ends up being the first button given in
  // every case.
  return MessageDlg(Text, DlgType, Buttons, HelpCtx, mbYes);
}

int MessageDlg(const AnsiString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
               int /*HelpCtx*/, TMsgDlgBtn DefaultButton) {
  static const struct {
    const char* Caption;
    unsigned Icon;
  } types[] = {{"Warning", MB_ICONWARNING},
               {"Error", MB_ICONERROR},
               {"Information", MB_ICONINFORMATION},
               {"Confirm", MB_ICONQUESTION},
               {nullptr, 0}};
  TMessageBoxCall call;
  call.Kind = TMessageBoxKind::MessageDlg;
  call.Text = Text;
  // The table is indexed by DlgType. The entry with a null caption uses the application title and
  // no icon.
  call.Caption = types[DlgType].Caption ? AnsiString(types[DlgType].Caption) : ApplicationTitle();
  call.Flags = types[DlgType].Icon;
  call.DlgType = DlgType;
  call.Buttons = Buttons;
  // The buttons show in the order of TMsgDlgBtn: the default is the first given, unless
  // DefaultButton is another of them.
  if (Buttons.Contains(DefaultButton)) {
    // Counts the given buttons that come before DefaultButton in TMsgDlgBtn order. For Yes, No and
    // Cancel with Cancel as the default, before = 2, which sets MB_DEFBUTTON3, index 2.
    int before = 0;
    for (int b = mbYes; b < DefaultButton; ++b)
      if (Buttons.Contains(static_cast<TMsgDlgBtn>(b))) ++before;
    if (before == 1) call.Flags |= MB_DEFBUTTON2;
    if (before == 2) call.Flags |= MB_DEFBUTTON3;
  }
  return ShowMessageBox(call);
}

