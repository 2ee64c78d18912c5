// The message-box log: a seam for tests that run the module's program as a process, linked only
// into the test build of that program and into the tests (never into the shipped program).
//
// When the environment variable GD_MESSAGEBOX_LOG names a file, InstallMessageBoxLogFromEnvironment()
// sets a message-box handler that shows nothing and appends each box to that file as one UTF-8
// line
//
//     <kind>|<flags>|<caption>|<text>
//
// where <kind> is MessageBoxA, ShowMessage, MessageDlg or ShowException; <flags> is, in decimal,
// the MB_ flags of the box, or for MessageDlg its button set (bit n for button n: mbYes 1,
// mbNo 2, mbOK 4, mbCancel 8); caption and text have '\' written as "\\", line feeds as "\n"
// and carriage returns as "\r" ('|' is not escaped: the text is the last field). The answers are
// taken in turn from GD_MESSAGEBOX_ANSWERS, a comma-separated list of IDOK, IDCANCEL, IDYES,
// IDNO or decimal numbers, one per box, returned as given; once the list is used up (or without
// it) each box gets the answer of its close box: IDOK for an OK box, IDNO for Yes/No, IDCANCEL
// for boxes with a Cancel button. The file is opened, appended to and closed for every box.
//
// Errors: none raised; a log file that cannot be written loses the line and the box is still
// answered.
#pragma once

#include <string>
#include <vector>

#include "shell/MessageBoxes.h"

// The log line of a box, without the line end.
std::string MessageBoxLogLine(const TMessageBoxCall& Call);
// A handler that appends to LogPath and answers from Answers in turn (format above).
TMessageBoxHandler MakeMessageBoxLogHandler(const std::string& LogPath,
                                            const std::vector<std::string>& Answers);
// Installs the log handler when GD_MESSAGEBOX_LOG is set and not empty; answers whether it did.
bool InstallMessageBoxLogFromEnvironment();
