/*
 * Converts between the single-byte AnsiString text and Qt's UTF-16 QString and QChar, going
 * through the zev code-page conversions.
 */
#include "shell/QtText.h"

#include "shell/EngineNames.h"

QString ToQString(const AnsiString& Text) {
  return QString::fromStdU16String(zev::Utf16FromAnsi(Text));
}

AnsiString FromQString(const QString& Text) { return zev::AnsiFromUtf16(Text.toStdU16String()); }

QChar ToQChar(char Ch) {
  std::u16string u = zev::Utf16FromAnsi(AnsiString(1, Ch));
  // An empty conversion result gives a null QChar.
  return u.empty() ? QChar() : QChar(u[0]);
}

char FromQChar(QChar Ch) {
  AnsiString a = zev::AnsiFromUtf16(std::u16string(1, Ch.unicode()));
  return a.empty() ? '?' : a[0];
}
