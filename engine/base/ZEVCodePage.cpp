/*
 * Converts text between Windows-1252 bytes, UTF-16 and UTF-8 through ICU, and tests and
 * upper-cases Windows-1252 bytes directly. The UTF-8 and ANSI pair goes through UTF-16 in both
 * directions. Each thread opens its own Windows-1252 converter on first use and keeps it for the
 * thread's lifetime, and both ANSI conversions take it through Windows1252().
 */
#include "engine/base/ZEVCodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

namespace zev {
namespace {

// ICU converters are not thread-safe; a cloned converter per thread keeps the calls lock-free.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

UConverter* Windows1252() {
  // The lambda runs once per thread, on that thread's first call; its result, null when opening
  // failed, stays for the rest of the thread.
  thread_local ConverterPtr converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open("windows-1252", &status));
    if (U_FAILURE(status) || !c) return ConverterPtr();
    // Unmappable characters become '?' rather than the converter's SUB byte 0x1A.
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(c.get(), "?", 1, &status);
    return c;
  }();
  return converter.get();
}

}  // namespace

std::u16string Utf16FromAnsi(const AnsiString& Text) {
  // Every Windows-1252 byte maps to exactly one UTF-16 unit, so a buffer of Text.size() units
  // always fits the whole result.
  std::u16string out(Text.size(), u'\0');
  if (Text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(Windows1252(), reinterpret_cast<UChar*>(out.data()),
                            static_cast<int32_t>(out.size()), Text.data(),
                            static_cast<int32_t>(Text.size()), &status);
  // The buffer is filled exactly, with no room for a terminating zero, so ICU reports
  // U_STRING_NOT_TERMINATED_WARNING and that counts as success.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    // Cannot happen for a single-byte code page with a full mapping; fall back to Latin-1.
    for (size_t i = 0; i < Text.size(); ++i) out[i] = static_cast<unsigned char>(Text[i]);
    return out;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

AnsiString AnsiFromUtf16(const std::u16string& Text) {
  // A character outside the code page becomes one '?', so the result never has more bytes than the
  // input has units; a surrogate pair gives one byte for two units, and the resize trims the rest.
  AnsiString out(Text.size(), '\0');
  if (Text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(Windows1252());
  int32_t n = ucnv_fromUChars(Windows1252(), out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(Text.data()),
                              static_cast<int32_t>(Text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return AnsiString();
  out.resize(static_cast<size_t>(n));
  return out;
}

std::u16string Utf16FromUtf8(const std::string& Text) {
  if (Text.empty()) return std::u16string();
  // Every UTF-16 unit needs at least one UTF-8 byte, so Text.size() units are enough; for example,
  // "é" is two bytes and becomes one unit.
  std::u16string out(Text.size(), u'\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n,
                       Text.data(), static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::u16string();
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Utf8FromUtf16(const std::u16string& Text) {
  if (Text.empty()) return std::string();
  // One unit needs at most three bytes; a pair needs four for two units, and a lone surrogate
  // becomes U+FFFD, three bytes.
  std::string out(Text.size() * 3, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n,
                     reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string();
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Utf8FromAnsi(const AnsiString& Text) { return Utf8FromUtf16(Utf16FromAnsi(Text)); }

AnsiString AnsiFromUtf8(const std::string& Text) { return AnsiFromUtf16(Utf16FromUtf8(Text)); }

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t follow;
    // C0 and C1 could only lead overlong two-byte forms, and F5 and above lead past U+10FFFF, so
    // these bytes fall to the final else.
    if (c < 0x80)
      follow = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      follow = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      follow = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      follow = 3;
    else
      return false;
    // This rejects a sequence cut short at the end: "\xC3" alone gives i=0, follow=1, and 1 >= 1,
    // so the result is false.
    if (i + follow >= s.size() && follow > 0) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

bool IsAnsiRepresentable(const std::string& Utf8Text) {
  // A character outside the code page comes back as '?', not as itself, so the texts differ; "€"
  // (0x80) survives the round trip, while "Ω" or invalid UTF-8 does not.
  return Utf8FromAnsi(AnsiFromUtf8(Utf8Text)) == Utf8Text;
}

namespace {

// The Windows-1252 upper case of one character.
char upperOf(char C) {
  const auto byte = static_cast<unsigned char>(C);
  // À..Þ sit 0x20 below à..þ; ÷ (0xF7) has no capital.
  if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7))
    return static_cast<char>(byte - 0x20);
  // š, œ and ž (0x9A, 0x9C, 0x9E) become Š, Œ and Ž (0x8A, 0x8C, 0x8E).
  if (byte == 0x9A || byte == 0x9C || byte == 0x9E) return static_cast<char>(byte - 0x10);
  // ÿ has its capital Ÿ at 0x9F.
  if (byte == 0xFF) return static_cast<char>(0x9F);
  return C;
}

}  // namespace

AnsiString AnsiUpperCase(const AnsiString& Text) {
  AnsiString upper = Text;
  for (char& c : upper) c = upperOf(c);
  return upper;
}

// Character by character: field look-ups by name ask this for every field of a row.
bool AnsiSameText(const AnsiString& A, const AnsiString& B) {
  // upperOf maps one byte to one byte, so texts of different lengths never match.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && upperOf(A[i]) != upperOf(B[i])) return false;
  return true;
}

}  // namespace zev
