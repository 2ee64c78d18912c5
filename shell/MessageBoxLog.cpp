/*
 * Turns each message-box call into one text line, and builds a handler that appends that line to a
 * file and returns answers taken from a queue. The handler's answer position is held in shared
 * state, so all copies of a handler advance the same queue. InstallMessageBoxLogFromEnvironment
 * reads both settings from the environment and installs the handler.
 */
#include "shell/MessageBoxLog.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

const char* kindName(TMessageBoxKind Kind) {
  switch (Kind) {
    case TMessageBoxKind::MessageBoxA:
      return "MessageBoxA";
    case TMessageBoxKind::ShowMessage:
      return "ShowMessage";
    case TMessageBoxKind::MessageDlg:
      return "MessageDlg";
    case TMessageBoxKind::ShowException:
      return "ShowException";
  }
  // Reached only for a value outside the enumerators.
  return "MessageBoxA";
}

// '|' is left as it is, so a pipe inside a caption shifts the fields of a log line.
std::string escapeField(const std::string& Utf8) {
  std::string out;
  for (char c : Utf8) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Known names come first; otherwise the whole string must be a decimal number. "6" gives 6, while
// "6x" and "" give Fallback.
int answerFromName(const std::string& Name, int Fallback) {
  static const std::pair<const char*, int> names[] = {
      {"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}, {"IDYES", IDYES}, {"IDNO", IDNO}};
  for (auto& [n, v] : names)
    if (Name == n) return v;
  char* end = nullptr;
  long v = std::strtol(Name.c_str(), &end, 10);
  return !Name.empty() && end && *end == '\0' ? static_cast<int>(v) : Fallback;
}

// Items are cut at each comma and trimmed of spaces and tabs; empty items are kept. "IDYES, 7,,"
// gives "IDYES", "7", "" and "". A null list gives no items.
std::vector<std::string> splitAnswers(const char* List) {
  std::vector<std::string> out;
  if (!List) return out;
  std::string item;
  for (const char* p = List;; ++p) {
    if (*p == ',' || *p == '\0') {
      auto b = item.find_first_not_of(" \t");
      auto e = item.find_last_not_of(" \t");
      out.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return out;
}

}  // namespace

std::string MessageBoxLogLine(const TMessageBoxCall& Call) {
  // For MessageDlg the button set is logged in place of Flags. WideText is preferred when present,
  // as it is for MessageBoxW.
  unsigned flags = Call.Kind == TMessageBoxKind::MessageDlg ? Call.Buttons.Bits() : Call.Flags;
  const std::string text =
      Call.WideText.empty() ? zev::Utf8FromAnsi(Call.Text) : zev::Utf8FromUtf16(Call.WideText);
  return std::string(kindName(Call.Kind)) + "|" + std::to_string(flags) + "|" +
         escapeField(zev::Utf8FromAnsi(Call.Caption)) + "|" + escapeField(text);
}

TMessageBoxHandler MakeMessageBoxLogHandler(const std::string& LogPath,
                                            const std::vector<std::string>& Answers) {
  struct TState {
    std::vector<std::string> Answers;
    size_t Next = 0;
  };
  auto state = std::make_shared<TState>();
  state->Answers = Answers;
  return [LogPath, state](const TMessageBoxCall& Call) {
    {
      // The stream is closed at the end of this block, so the line is written before the answer is
      // returned.
      std::ofstream out(LogPath, std::ios::binary | std::ios::app);
      out << MessageBoxLogLine(Call) << '\n';
    }
    int fallback = DefaultMessageBoxAnswer(Call);
    // Next advances only when an answer is used; an unusable entry still uses up its turn and
    // gives the fallback.
    if (state->Next >= state->Answers.size()) return fallback;
    return answerFromName(state->Answers[state->Next++], fallback);
  };
}

bool InstallMessageBoxLogFromEnvironment() {
  const char* log = std::getenv("GD_MESSAGEBOX_LOG");
  // A missing or empty variable installs nothing.
  if (!log || !*log) return false;
  SetMessageBoxHandler(
      MakeMessageBoxLogHandler(log, splitAnswers(std::getenv("GD_MESSAGEBOX_ANSWERS"))));
  return true;
}
