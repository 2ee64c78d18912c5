// Reads an INI file made of the input: the byte decoding on its own, then the reader on the
// file, with the look-ups the program makes at start-up and a few made of the input's own
// section and key names. Nothing in the reader raises, so any exception is a finding too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/IniFile.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zev;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  const AnsiString text = DecodeIniText(bytes);
  const std::string path = fuzzsupport::WriteScratchFile("fuzz.ini", Data, Size);
  const TIniFile ini(path);
  (void)ini.ReadString("Database", "Path", "");
  (void)ini.ReadString("Xml", "InPath", "");
  (void)ini.ReadString("Xml", "OutPath", "<default>");
  (void)ini.ReadFileName("Database", "Path");
  (void)ini.ReadFileName("Xml", "OutPath");
  // A section and a key named by the decoded text itself: its first line's "[name]" and the
  // text before the first "=" of the line after it, whatever they hold.
  const size_t open = text.find('[');
  const size_t close = text.find(']', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const AnsiString section = text.substr(open + 1, close - open - 1);
    const size_t lineStart = text.find_first_of("\r\n", close);
    const size_t equals = lineStart == std::string::npos ? lineStart : text.find('=', lineStart);
    const AnsiString key =
        equals == std::string::npos ? AnsiString() : text.substr(lineStart + 1, equals - lineStart - 1);
    (void)ini.ReadString(section, key, "");
  }
  return 0;
}
