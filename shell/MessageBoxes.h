// Modal message boxes: MessageBoxA, ShowMessage, MessageDlg, and the application's exception
// display, all through one replaceable seam.
//
// Every box is described by a TMessageBoxCall and handed to the current handler, whose answer
// the caller gets. With no handler set (the default, or after SetMessageBoxHandler(nullptr))
// the boxes are real Qt dialogs showing the Windows-1252 texts; without a QApplication they are
// written to stderr and answered with the box's default answer (IDOK, or IDNO for questions).
//
// MessageBoxW shows a text that Windows-1252 cannot hold (a character typed that the database
// cannot store, named in the message); its call keeps that text in WideText as well.
//
// The default button is the first unless MB_DEFBUTTON2 or 3 (MessageBoxA, MessageBoxW) or the
// DefaultButton of MessageDlg names another: Return answers it. Escape and the close box give
// DefaultMessageBoxAnswer (IDNO for a question), whatever the default button.
//
// Tests replace the real boxes through the handler seam; the shipped program has no other way
// to answer a box than a user's hand.
//
// Errors: none raised.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "shell/EngineNames.h"
#include "shell/ToolkitTypes.h"

// MessageBoxA flags and answers.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_TYPEMASK = 0x0F;
constexpr unsigned MB_ICONMASK = 0xF0;
constexpr unsigned MB_DEFMASK = 0xF00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

enum class TMessageBoxKind { MessageBoxA, ShowMessage, MessageDlg, ShowException };

struct TMessageBoxCall {
  TMessageBoxKind Kind = TMessageBoxKind::MessageBoxA;
  AnsiString Text;                 // for MessageBoxW, WideText with '?' for what 1252 lacks
  std::u16string WideText;         // MessageBoxW only: the text shown
  AnsiString Caption;
  unsigned Flags = MB_OK;  // MB_ flags; for MessageDlg the icon and the default button
  TMsgDlgType DlgType = mtCustom;  // MessageDlg only
  TMsgDlgButtons Buttons;          // MessageDlg only
};

using TMessageBoxHandler = std::function<int(const TMessageBoxCall&)>;

// Shows a box; Owner is always nullptr (no owner window). Answers IDOK, IDYES, IDNO, IDCANCEL.
int MessageBoxA(void* Owner, const char* Text, const char* Caption, unsigned Flags);
// The same with a Unicode text.
int MessageBoxW(void* Owner, const std::u16string& Text, const char* Caption, unsigned Flags);
// An OK box with the application title as caption and no icon.
void ShowMessage(const AnsiString& Text);
// A box with the icon and English caption of DlgType ("Warning", "Error", "Information",
// "Confirm"; the application title for mtCustom) and the given buttons, the first of them the
// default unless DefaultButton names another of them. Answers mrYes, mrNo, mrOk or mrCancel.
// HelpCtx is accepted and ignored.
int MessageDlg(const AnsiString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int MessageDlg(const AnsiString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
               TMsgDlgBtn DefaultButton);

// Replaces the handler of every box and answers the previous one; nullptr restores the real
// dialogs.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler Handler);

// Shows a described box through the current handler; the common path of the functions above
// and of TApplication::ShowException.
int ShowMessageBox(const TMessageBoxCall& Call);

// The answer a box gets when the user closes it without choosing (Escape, close box).
int DefaultMessageBoxAnswer(const TMessageBoxCall& Call);

// The answer Return gives: the default button's.
int DefaultButtonAnswer(const TMessageBoxCall& Call);
