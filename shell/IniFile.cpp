/*
 * Reads an INI file into memory once: the constructor loads the raw bytes, ownText chooses the
 * encoding, and Parse splits the text into sections of key/value pairs kept in file order. Lookups
 * convert the requested names into the file's own encoding and match them without regard to ASCII
 * letter case. ReadString converts found values to Windows-1252, while ReadFileName returns them
 * as stored.
 */
#include "shell/IniFile.h"

#include <fstream>
#include <sstream>

namespace {

// Only a to z are folded, so non-ASCII bytes, such as those of UTF-8 letters, must match exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Removes spaces and tabs at both ends only; a string of blanks alone gives an empty string.
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Strips one matching pair: 'ab' gives ab, but 'ab" keeps its quotes, and a lone quote character
// stays because two characters are needed.
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// Pairs bytes from start into 16-bit code units in the given byte order, dropping a trailing odd
// byte; bytes 41 00 read little-endian give U+0041.
std::u16string FromUtf16Bytes(const std::string& bytes, size_t start, bool bigEndian) {
  std::u16string out;
  out.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

// The file's text: UTF-8 for a file with a byte-order mark or of valid UTF-8 (true), else its
// own Windows-1252 bytes (false).
std::pair<std::string, bool> ownText(const std::string& Bytes) {
  auto startsWith = [&](const char* bom, size_t n) { return Bytes.compare(0, n, bom, n) == 0; };
  if (startsWith("\xEF\xBB\xBF", 3)) return {Bytes.substr(3), true};
  if (startsWith("\xFF\xFE", 2)) return {zev::Utf8FromUtf16(FromUtf16Bytes(Bytes, 2, false)), true};
  if (startsWith("\xFE\xFF", 2)) return {zev::Utf8FromUtf16(FromUtf16Bytes(Bytes, 2, true)), true};
  if (zev::IsValidUtf8(Bytes)) return {Bytes, true};
  return {Bytes, false};
}

}  // namespace

AnsiString DecodeIniText(const std::string& Bytes) {
  const auto [text, utf8] = ownText(Bytes);
  return utf8 ? zev::AnsiFromUtf8(text) : text;
}

// Binary mode lets the byte-order mark and CR bytes reach ownText and Parse unchanged; an empty
// name or a failed open leaves no sections, so every lookup gives its default.
TIniFile::TIniFile(const TFileName& FileName) : FFileName(FileName) {
  if (FileName.empty()) return;
  std::ifstream in(FileName, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const auto [text, utf8] = ownText(bytes.str());
  FUtf8 = utf8;
  Parse(text);
}

AnsiString TIniFile::ansiOf(const std::string& Text) const {
  return FUtf8 ? zev::AnsiFromUtf8(Text) : Text;
}

std::string TIniFile::ownOf(const AnsiString& Text) const {
  return FUtf8 ? zev::Utf8FromAnsi(Text) : Text;
}

void TIniFile::Parse(const std::string& Text) {
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = Text.size();
    std::string line = TrimBlanks(Text.substr(pos, end - pos));
    pos = end;
    // A CR, an LF or a CRLF pair each end one line, so CRLF does not produce an extra empty line.
    if (pos < Text.size() && Text[pos] == '\r') ++pos;
    if (pos < Text.size() && Text[pos] == '\n') ++pos;

    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The name ends at the first ']', and any text after it is ignored; without a ']' the rest
      // of the line is the name, so "[ab" names section ab.
      size_t close = line.find(']');
      std::string name =
          TrimBlanks(line.substr(1, close == std::string::npos ? line.npos : close - 1));
      FSections.push_back({name, {}});
      current = &FSections.back();
      continue;
    }
    size_t eq = line.find('=');
    // Key lines before the first section header are dropped, and so are lines with no '='.
    if (!current || eq == std::string::npos) continue;
    current->Entries.push_back({TrimBlanks(line.substr(0, eq)),
                                Unquote(TrimBlanks(line.substr(eq + 1)))});
  }
}

// The requested names are converted to the file's encoding so that the comparison works on the
// stored bytes.
const TIniFile::TEntry* TIniFile::Find(const AnsiString& Section, const AnsiString& Ident) const {
  const std::string section = ownOf(Section);
  const std::string ident = ownOf(Ident);
  for (const auto& s : FSections) {
    if (!SameTextAscii(s.Name, section)) continue;
    // The first section of that name is the one read.
    for (const auto& e : s.Entries)
      if (SameTextAscii(e.Key, ident)) return &e;
    // A key found only in a later section of the same name is therefore never read.
    return nullptr;
  }
  return nullptr;
}

AnsiString TIniFile::ReadString(const AnsiString& Section, const AnsiString& Ident,
                                const AnsiString& Default) const {
  const TEntry* entry = Find(Section, Ident);
  return entry ? ansiOf(entry->Value) : Default;
}

// Unlike ReadString, the value is returned without ansiOf, in the file's own text.
TFileName TIniFile::ReadFileName(const AnsiString& Section, const AnsiString& Ident) const {
  const TEntry* entry = Find(Section, Ident);
  return entry ? entry->Value : TFileName();
}
