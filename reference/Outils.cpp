/*
 * Converts between doubles, exact decimals and text in the user's locale, and searches the pick
 * lists by prefix. FloatToStr builds the general form from a 15-digit scientific rendering.
 * TexteNombre and TexteMontant go through TDecimal instead and never turn scientific.
 * StrToFloatLocale rebuilds the text in the '.' form that std::from_chars reads, so the locale's
 * separator is the only one accepted. LireNombre cuts a list cell down to its leading number and
 * hands it on, and every conversion reads FormatSettings.DecimalSeparator at the call.
 */
#include "reference/Outils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/base/ZEVCollation.h"
#include "engine/base/ZEVExcept.h"
#include "shell/AnsiStrings.h"
#include "shell/DecimalText.h"
#include "shell/EngineNames.h"
#include "shell/FormatSettings.h"
#include "shell/ListView.h"
#include "shell/MessageBoxes.h"

namespace {

// The number of significant digits in the general form; it is also the decimal exponent from which
// the form turns scientific (1E15).
constexpr int kGeneralPrecision = 15;
// Below this decimal exponent (d.ddd x 10^e), that is below 0.00001, the general form turns
// scientific.
constexpr int kSmallestFixedExponent = -5;
// Pixels between a list's top and its first line under the column headers.
constexpr int kListHeaderOffset = 17;

[[noreturn]] void RaiseInvalidFloat(const AnsiString& Text) {
  throw EConvertError("'" + Text + "' is not a valid floating point value");
}

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

}  // namespace

AnsiString FloatToStr(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Value == 0) return "0";

  // "%.14e" rounds to 15 significant digits: "-d.dddddddddddddde[+-]xx".
  char buffer[40];
  // Only the magnitude is formatted and the sign is added separately: 123.45 gives
  // "1.23450000000000e+02".
  std::snprintf(buffer, sizeof buffer, "%.*e", kGeneralPrecision - 1, std::fabs(Value));
  AnsiString scientific(buffer);
  size_t ePos = scientific.find('e');
  // The mantissa's digits without the point: "123450000000000", which the next line trims to
  // "12345", with exponent 2.
  AnsiString digits = scientific.substr(0, 1) + scientific.substr(2, ePos - 2);
  int exponent = std::atoi(scientific.c_str() + ePos + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const char separator = FormatSettings.DecimalSeparator;
  AnsiString result = Value < 0 ? "-" : "";
  // Scientific form: 0.000001 has exponent -6 and gives "1E-6"; 1.5E-7 gives "1,5E-7".
  if (exponent >= kGeneralPrecision || exponent < kSmallestFixedExponent) {
    result += digits[0];
    if (digits.size() > 1) result += separator + digits.substr(1);
    result += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    // For exponents -1 to -5, zeros are written after the separator: 0.00012 (digits "12",
    // exponent -4) gives "0" + separator + "000" + "12".
    result += "0";
    result += separator;
    result += AnsiString(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // 123.45 takes 3 integer digits of "12345", then the separator and "45". 1E14 pads "1" with 14
    // zeros.
    size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits + AnsiString(integerDigits - digits.size(), '0');
    } else {
      result += digits.substr(0, integerDigits) + separator + digits.substr(integerDigits);
    }
  }
  return result;
}

AnsiString TexteNombre(double Value) {
  // NaN and infinities take FloatToStr's text instead of the decimal path.
  if (!std::isfinite(Value)) return FloatToStr(Value);
  return LocalizeDecimal(TDecimal::FromDouble(Value).ToText(), FormatSettings.DecimalSeparator,
                         '\0');
}

AnsiString TexteMontant(const TDecimal& Montant) {
  // ToText(2) writes exactly two decimals, so 10.5 becomes "10,50" in a comma locale.
  return LocalizeDecimal(Montant.ToText(2), FormatSettings.DecimalSeparator, '\0');
}

TDecimal LireDecimal(const AnsiString& Text) {
  const std::optional<TDecimal> value = TDecimal::FromText(Text, FormatSettings.DecimalSeparator);
  // Any text that TDecimal::FromText rejects raises the same message as StrToFloatLocale.
  if (!value) RaiseInvalidFloat(Text);
  return *value;
}

double StrToFloatLocale(const AnsiString& Text) {
  const char separator = FormatSettings.DecimalSeparator;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && IsBlank(Text[i])) ++i;

  // The number is rebuilt in the form std::from_chars reads: '.' as separator, no '+'.
  AnsiString canonical;
  // A '+' sign is dropped, since std::from_chars does not accept one.
  if (i < n && (Text[i] == '+' || Text[i] == '-')) {
    if (Text[i] == '-') canonical += '-';
    ++i;
  }
  int mantissaDigits = 0;
  for (; i < n && IsDigit(Text[i]); ++i, ++mantissaDigits) canonical += Text[i];
  // Only the locale's separator counts. In a comma locale, "12.5" stops at the '.' and fails the
  // end check below.
  if (i < n && Text[i] == separator) {
    canonical += '.';
    for (++i; i < n && IsDigit(Text[i]); ++i, ++mantissaDigits) canonical += Text[i];
  }
  // At least one digit is needed on either side of the separator: ",5" and "5," pass, while ","
  // and "" raise.
  if (mantissaDigits == 0) RaiseInvalidFloat(Text);
  if (i < n && (Text[i] == 'E' || Text[i] == 'e')) {
    canonical += 'e';
    ++i;
    if (i < n && (Text[i] == '+' || Text[i] == '-')) {
      if (Text[i] == '-') canonical += '-';
      ++i;
    }
    int exponentDigits = 0;
    for (; i < n && IsDigit(Text[i]); ++i, ++exponentDigits) canonical += Text[i];
    // "1E" or "1E+" raises instead of reading as 1.
    if (exponentDigits == 0) RaiseInvalidFloat(Text);
  }
  while (i < n && IsBlank(Text[i])) ++i;
  if (i != n) RaiseInvalidFloat(Text);

  double value = 0;
  const char* first = canonical.data();
  const char* last = first + canonical.size();
  auto [end, error] = std::from_chars(first, last, value);
  // Out of range (overflow to infinity, or underflow) is not a number the locale can hold.
  if (error != std::errc() || end != last) RaiseInvalidFloat(Text);
  return value;
}

int32_t StrToInt(const AnsiString& Text) {
  size_t start = 0;
  while (start < Text.size() && IsBlank(Text[start])) ++start;
  // One '+' is skipped, since std::from_chars does not accept it; the check below then rejects
  // "+-5", which would otherwise read as -5. Leading blanks are skipped, but trailing ones leave
  // stop short of the end and raise.
  if (start < Text.size() && Text[start] == '+') ++start;
  int32_t value = 0;
  const char* end = Text.data() + Text.size();
  const auto [stop, error] = std::from_chars(Text.data() + start, end, value);
  if (error != std::errc() || stop != end || (start > 0 && Text[start - 1] == '+' &&
                                              start < Text.size() && Text[start] == '-'))
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return value;
}

double LireNombre(const AnsiString& Text) {
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // The scan skips ',' and '.', but they stay in the text that is converted.
    if (c == ',' || c == '.') continue;
    // "12,5 kg" converts "12,5".
    if (c == ' ') return StrToFloatLocale(Text.substr(0, i));
    // "abc" gives 0, and "12kg" converts "12".
    if (!IsDigit(c)) return i == 0 ? 0.0 : StrToFloatLocale(Text.substr(0, i));
  }
  // This line is also reached for an empty text, which StrToFloatLocale rejects.
  return StrToFloatLocale(Text);
}

bool ConfirmerPerte(const char* Question, unsigned Icon) {
  // MB_DEFBUTTON2 makes No the default button.
  return MessageBoxA(nullptr, Question, "Attention", Icon | MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

bool ConfirmerAbandon() { return ConfirmerPerte("Abandonner les modifications ?", MB_ICONQUESTION); }

void RechercherDansListe(TListView* List, const AnsiString& SearchText, int Column) {
  if (SearchText.empty()) return;
  // The prefix is built once in UTF-16 and compared with each row under the engine's collation.
  const zev::TCollationPrefix prefix(zev::Utf16FromAnsi(SearchText));
  TListItems* items = List->Items();
  for (int index = 0; index < items->GetCount(); ++index) {
    TListItem* item = items->GetItem(index);
    // Column n above 0 reads sub-item n - 1, because the caption is column 0.
    const AnsiString text = Column == 0 ? item->GetCaption() : item->SubItems()->Get(Column - 1);
    if (!prefix.StartOf(zev::Utf16FromAnsi(text))) continue;
    item->SetSelected(true);
    item->SetFocused(true);
    item->MakeVisible(false);
    // Scrolling by the row's top less the header height brings the row to the first line under the
    // headers.
    List->Scroll(0, item->GetTop() - kListHeaderOffset);
    return;
  }
  // When nothing matches, any earlier selection is cleared.
  List->SetSelected(nullptr);
}
