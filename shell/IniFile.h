// Read-only INI file reader with the rules of the Windows profile functions.
//
// The file is read once, when the reader is made; it is never written. Rules: a section starts
// at a line "[name]"; a key line is "key=value" where the key is the text before the first "="
// and the value the text after it, blanks (spaces and tabs) around each removed, then one pair
// of matching surrounding quotes (" or ') removed from the value; section and key names match
// without regard to ASCII letter case; lines whose first non-blank character is ";" are
// comments and there are no inline comments (a ";" inside a value is kept); lines end with LF,
// CRLF or CR and may be of any length; the first occurrence of a section and of a key wins.
// The bytes are read as UTF-8 or UTF-16 when they start with a byte-order mark, as UTF-8 when
// they are valid UTF-8, and as Windows-1252 otherwise; ReadString gives names and values as
// Windows-1252 text. ReadFileName gives a value that names a file as the system's bytes: the
// UTF-8 of a Unicode file (whatever characters it holds, also those Windows-1252 lacks), or the
// file's own bytes otherwise. A missing or unreadable file reads as an empty one: every lookup
// gives its default. Nothing here raises.
#pragma once

#include <string>
#include <vector>

#include "engine/base/ZEVCodePage.h"
#include "shell/EngineNames.h"
#include "shell/ToolkitTypes.h"

class TIniFile {
 public:
  // FileName is the system's name of the file; a name without a folder is taken in the current
  // directory.
  explicit TIniFile(const TFileName& FileName);

  const TFileName& FileName() const { return FFileName; }
  AnsiString ReadString(const AnsiString& Section, const AnsiString& Ident,
                        const AnsiString& Default) const;
  // The value as a file name; empty when missing.
  TFileName ReadFileName(const AnsiString& Section, const AnsiString& Ident) const;

 private:
  // Names and values in the file's own text: UTF-8, or Windows-1252 bytes.
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };

  void Parse(const std::string& Text);
  const TEntry* Find(const AnsiString& Section, const AnsiString& Ident) const;
  // A name or value of the file as Windows-1252 text, and back.
  AnsiString ansiOf(const std::string& Text) const;
  std::string ownOf(const AnsiString& Text) const;

  TFileName FFileName;
  bool FUtf8 = false;  // the file's text is UTF-8 (else Windows-1252)
  std::vector<TSection> FSections;
};

// The text of an INI file's bytes, decoded by the rules above, in Windows-1252.
AnsiString DecodeIniText(const std::string& Bytes);
