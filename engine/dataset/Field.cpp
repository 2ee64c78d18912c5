/*
 * Converts between C++ values or text and the little-endian bytes a dataset keeps for each field.
 * Every read goes through GetData to the dataset's GetFieldData for the current state's buffer.
 * Every write goes through SetData, which checks state and read-only before SetFieldData and then
 * FieldChanged. The base TField raises an access error from each typed accessor, and each subclass
 * overrides the ones its storage supports. Text conversions share helpers that trim blanks, accept
 * a leading '+', print floats with 15 significant digits and read or write "YYYY-MM-DD hh:mm:ss".
 * CreateField maps a TFieldDef's type to the matching class.
 */
#include "engine/dataset/Field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/DBError.h"
#include "engine/base/ZEVEndian.h"
#include "engine/dataset/DataSet.h"

namespace zev {

namespace {

// Strips only spaces and tabs from both ends, not other whitespace; all-blank text comes back
// empty.
AnsiString trimmed(const AnsiString& Text) {
  size_t b = 0, e = Text.size();
  while (b < e && (Text[b] == ' ' || Text[b] == '\t')) ++b;
  while (e > b && (Text[e - 1] == ' ' || Text[e - 1] == '\t')) --e;
  return Text.substr(b, e - b);
}

// The whole trimmed text must be consumed, so "12abc" fails. Values beyond int64 fail through
// from_chars' out-of-range error. Example: " +42 " is trimmed to "+42", loses the '+', and parses
// as 42.
bool parseInt64(const AnsiString& Text, int64_t& Value) {
  AnsiString t = trimmed(Text);
  // std::from_chars refuses a leading '+', so it is removed before parsing.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), Value);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Same rules as parseInt64. It also rejects non-finite results, because from_chars reads "inf" and
// "nan" as valid text.
bool parseDouble(const AnsiString& Text, double& Value) {
  AnsiString t = trimmed(Text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), Value);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(Value);
}

AnsiString floatText(double Value) {
  char buf[64];
  // General format with precision 15 picks fixed or scientific and drops trailing zeros: 0.1 gives
  // "0.1" and 1e20 gives "1e+20". 64 bytes holds any such text.
  const auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::general, 15);
  return AnsiString(buf, r.ptr);
}

// The error quotes the text as given, untrimmed.
int64_t parseIntegerOrRaise(const AnsiString& Text) {
  int64_t v = 0;
  if (!parseInt64(Text, v)) DatabaseErrorFmt(dbtexts::SInvalidIntegerValue, {Text});
  return v;
}

double parseFloatOrRaise(const AnsiString& Text) {
  double v = 0;
  if (!parseDouble(Text, v)) DatabaseErrorFmt(dbtexts::SInvalidFloatValue, {Text});
  return v;
}

// Days since 1970-01-01 <-> proleptic Gregorian date (H. Hinnant's civil-date algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Jan and Feb count as months 13 and 14 of the previous year, so a leap day falls at the end of
  // a year that starts in March.
  y -= m <= 2;
  // Floors the division for negative years, so every era covers exactly 400 years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from the start of March: m=3, d=1 gives 0, and m=1, d=1 (month index
  // 10) gives (1530+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: a round trip returns the same y, m and d for any valid date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, 0 to 399, with the leap-day corrections for 4-, 100- and 400-year cycles
  // taken out.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Moves Jan and Feb back into the following civil year, undoing the shift in daysFromCivil.
  y += m <= 2;
}

constexpr int64_t kUnixEpochDays = 25569;  // 1 January 1970 as a date-time

}  // namespace

// Returns "YYYY-MM-DD", "hh:mm:ss" or both separated by one blank, depending on the flags; with
// both flags false it returns an empty string. Milliseconds are never printed.
AnsiString DateTimeToText(TDateTime Value, bool WithDate, bool WithTime) {
  int64_t days = DateTimeToZEVDate(Value) - kDateDelta;
  int64_t ms = DateTimeToZEVTime(Value);
  // A time that rounds to a whole day carries into the day count, one day further from zero for
  // negative values.
  if (ms >= kMSecsPerDay) {  // rounded up to midnight
    ms -= kMSecsPerDay;
    days += Value < 0 ? -1 : 1;
  }
  AnsiString out;
  char buf[48];
  if (WithDate) {
    int64_t y;
    unsigned m, d;
    civilFromDays(days - kUnixEpochDays, y, m, d);
    // Years below 1000 are zero-padded to four digits; a negative year prints with its minus sign.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    out += buf;
  }
  if (WithTime) {
    // Seconds are truncated, so a time 999 ms before the next second prints the earlier second.
    const int64_t s = ms / 1000;
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Accepts a date, a time (hh:mm, hh:mm:ss or hh:mm:ss.mmm) or a date, a blank and a time. On any
// failure it returns false and leaves Value untouched.
bool TextToDateTime(const AnsiString& Text, TDateTime& Value) {
  const AnsiString t = trimmed(Text);
  if (t.empty()) return false;
  const size_t blank = t.find(' ');
  AnsiString datePart, timePart;
  // The first blank splits date from time; further blanks before the time are trimmed off it.
  if (blank != AnsiString::npos) {
    datePart = t.substr(0, blank);
    timePart = trimmed(t.substr(blank + 1));
  } else if (t.find(':') != AnsiString::npos) {
    timePart = t;
  } else {
    datePart = t;
  }
  double days = 0, fraction = 0;
  if (!datePart.empty()) {
    int y = 0, n = 0;
    unsigned m = 0, d = 0;
    // %n counts the characters consumed, so trailing text fails the size comparison. Single-digit
    // months and days are accepted because %u reads any number of digits.
    if (std::sscanf(datePart.c_str(), "%d-%u-%u%n", &y, &m, &d, &n) != 3 ||
        n != static_cast<int>(datePart.size()) || m < 1 || m > 12 || d < 1 || d > 31) {
      return false;
    }
    const int64_t z = daysFromCivil(y, m, d);
    int64_t cy;
    unsigned cm, cd;
    civilFromDays(z, cy, cm, cd);
    // The round trip catches days past the end of a month, which the 1..31 test lets through.
    if (cm != m || cd != d) return false;  // 31 April and the like
    days = static_cast<double>(z + kUnixEpochDays);
  }
  if (!timePart.empty()) {
    unsigned h = 0, mi = 0, s = 0, ms = 0;
    int n = 0;
    const char* p = timePart.c_str();
    const int size = static_cast<int>(timePart.size());
    bool ok = false;
    // The longest form is tried first. The millisecond count is read as a number, not as a
    // fraction, so ".5" gives 5 ms.
    if (std::sscanf(p, "%u:%u:%u.%u%n", &h, &mi, &s, &ms, &n) == 4 && n == size)
      ok = ms < 1000;
    else if (std::sscanf(p, "%u:%u:%u%n", &h, &mi, &s, &n) == 3 && n == size)
      ok = true;
    else if (std::sscanf(p, "%u:%u%n", &h, &mi, &n) == 2 && n == size)
      ok = true;
    if (!ok || h > 23 || mi > 59 || s > 59) return false;
    // The time becomes a fraction of a day: milliseconds since midnight divided by kMSecsPerDay.
    fraction = ((h * 3600.0 + mi * 60.0 + s) * 1000.0 + ms) / kMSecsPerDay;
  }
  // For negative day numbers the fraction is subtracted, so the time part always lies further from
  // zero, matching the carry in DateTimeToText.
  Value = days < 0 ? days - fraction : days + fraction;
  return true;
}

// --- TField ----------------------------------------------------------------------------------

TField::TField(TDataSet* DataSet, const AnsiString& FieldName, TFieldType DataType, int32_t Size,
               bool Required)
    : FDataSet(DataSet),
      FFieldName(FieldName),
      FDataType(DataType),
      FSize(Size),
      FRequired(Required) {}

// Falls back to the field name when no display name is set.
const AnsiString& TField::DisplayName() const {
  return FDisplayName.empty() ? FFieldName : FDisplayName;
}

// A field without a dataset reads as NULL. Buffer may be nullptr to ask only whether the value is
// NULL.
bool TField::GetData(void* Buffer) const {
  return FDataSet && FDataSet->GetFieldData(*this, Buffer);
}

// The checks run in a fixed order: the dataset exists, then the state allows writing, then
// ReadOnly, then the store. Read-only fields still take values in dsSetKey. FieldChanged runs only
// after SetFieldData returned, so a failed store leaves Modified unchanged.
void TField::SetData(const void* Buffer) {
  if (!FDataSet) DatabaseErrorFmt(dbtexts::SFieldNoDataSet, {DisplayName()});
  FDataSet->CheckFieldWritable(*this);
  if (FReadOnly && FDataSet->State() != dsSetKey) {
    DatabaseErrorFmt(dbtexts::SFieldReadOnly, {DisplayName()}, FDataSet);
  }
  FDataSet->SetFieldData(*this, Buffer);
  FDataSet->FieldChanged(*this);
}

// A nullptr buffer asks only for the NULL flag.
bool TField::IsNull() const { return !GetData(nullptr); }

// Goes through SetData, so clearing meets the same state and read-only checks as any write.
void TField::Clear() { SetData(nullptr); }

// BLOB fields get their own message. Unlike the read-only error in SetData, no dataset is passed
// to DatabaseErrorFmt here.
void TField::AccessError(const char* TypeName) const {
  if (IsBlob()) DatabaseErrorFmt(dbtexts::SFieldBlobNotSupported, {DisplayName()});
  DatabaseErrorFmt(dbtexts::SFieldAccessError, {DisplayName(), TypeName});
}

// Both bounds are inclusive; the error names the value, the field and the range.
void TField::CheckRange(int64_t Value, int64_t Min, int64_t Max) const {
  if (Value < Min || Value > Max) {
    DatabaseErrorFmt(dbtexts::SFieldRangeError, {Value, DisplayName(), Min, Max});
  }
}

// Goes through AsLargeInt, so any subclass's 64-bit reading, parsed text included, is checked
// against the int32 range; a Largeint holding 3000000000 raises.
int32_t TField::AsInteger() const {
  const int64_t v = AsLargeInt();
  CheckRange(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(v);
}

// Each base accessor raises the access error; a subclass overrides only the conversions its data
// supports.
int64_t TField::AsLargeInt() const { AccessError("Integer"); }
void TField::SetAsLargeInt(int64_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
AnsiString TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const AnsiString&) { AccessError("String"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

// --- TStringField ----------------------------------------------------------------------------

TStringField::TStringField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size,
                           bool Required, TFieldType DataType)
    : TField(DataSet, FieldName, DataType, Size, Required) {}

// Reads into a zeroed buffer of DataSize() bytes. The text stops at the first NUL or after Size()
// bytes, so a value filling the whole width without a terminator still reads correctly.
bool TStringField::ReadText(AnsiString& Text) const {
  std::vector<uint8_t> buf(DataSize(), 0);
  if (!GetData(buf.data())) return false;
  const char* p = reinterpret_cast<const char*>(buf.data());
  Text.assign(p, strnlen(p, static_cast<size_t>(Size())));
  return true;
}

// Reuses the member buffer; the zero fill makes the unused tail and the terminator NUL bytes.
uint8_t* TStringField::ClearedTextBuffer() {
  FTextBuffer.assign(static_cast<size_t>(DataSize()), 0);
  return FTextBuffer.data();
}

void TStringField::WriteText(const AnsiString& Text) {
  uint8_t* buf = ClearedTextBuffer();
  // SetAsString has already checked that the length fits Size().
  std::memcpy(buf, Text.data(), Text.size());
  SetData(buf);
}

AnsiString TStringField::AsString() const {
  AnsiString text;
  return ReadText(text) ? text : AnsiString();
}

void TStringField::SetAsString(const AnsiString& Value) {
  // Length is counted in UTF-16 code units for wide strings and in bytes otherwise. Text longer
  // than Size() raises with the dataset's prefix.
  const size_t length = DataType() == ftWideString ? Utf16FromAnsi(Value).size() : Value.size();
  if (length > static_cast<size_t>(Size())) {
    DatabaseErrorFmt(dbtexts::SFieldTooLong, {DisplayName(), Size()}, DataSet());
  }
  WriteText(Value);
}

// NULL and empty text both read as 0; any other text must parse in full or raise.
int64_t TStringField::AsLargeInt() const {
  const AnsiString text = AsString();
  return text.empty() ? 0 : parseIntegerOrRaise(text);
}
void TStringField::SetAsLargeInt(int64_t Value) { SetAsString(std::to_string(Value)); }

double TStringField::AsFloat() const {
  const AnsiString text = AsString();
  return text.empty() ? 0 : parseFloatOrRaise(text);
}
void TStringField::SetAsFloat(double Value) { SetAsString(floatText(Value)); }

bool TStringField::AsBoolean() const {
  const AnsiString text = AsString();
  // Only a first character of T, t, Y, y or 1 reads true; everything else, "F" and "no" included,
  // reads false without raising.
  return !text.empty() && std::strchr("TtYy1", text[0]) != nullptr;
}
void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }

// Empty text reads as date-time 0; other text must parse in full.
TDateTime TStringField::AsDateTime() const {
  const AnsiString text = AsString();
  TDateTime v = 0;
  if (!text.empty() && !TextToDateTime(text, v)) {
    DatabaseErrorFmt(dbtexts::SInvalidDateTime, {text});
  }
  return v;
}
void TStringField::SetAsDateTime(TDateTime Value) {
  // Writes both date and time, so reading it back needs a string long enough for the full form.
  SetAsString(DateTimeToText(Value, true, true));
}

TWideStringField::TWideStringField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size,
                                   bool Required)
    : TStringField(DataSet, FieldName, Size, Required, ftWideString) {}

// Each unit takes two little-endian bytes; reading stops at a zero unit or after Size() units,
// then converts to AnsiString.
bool TWideStringField::ReadText(AnsiString& Text) const {
  std::vector<uint8_t> buf(DataSize(), 0);
  if (!GetData(buf.data())) return false;
  std::u16string wide;
  for (int32_t i = 0; i < Size(); ++i) {
    const uint16_t c = GetUInt16LE(buf.data() + 2 * i);
    if (c == 0) break;
    wide.push_back(static_cast<char16_t>(c));
  }
  Text = AnsiFromUtf16(wide);
  return true;
}

void TWideStringField::WriteText(const AnsiString& Text) {
  uint8_t* buf = ClearedTextBuffer();
  const std::u16string wide = Utf16FromAnsi(Text);
  // Unit i goes to bytes 2i and 2i+1; SetAsString has limited the count of units to Size().
  for (size_t i = 0; i < wide.size(); ++i) {
    PutUInt16LE(buf + 2 * i, static_cast<uint16_t>(wide[i]));
  }
  SetData(buf);
}

// --- Integer fields --------------------------------------------------------------------------

TIntegralField::TIntegralField(TDataSet* DataSet, const AnsiString& FieldName, TFieldType DataType,
                               bool Required, int64_t MinValue, int64_t MaxValue)
    : TField(DataSet, FieldName, DataType, 0, Required), FMinValue(MinValue), FMaxValue(MaxValue) {}

// 2 bytes for Smallint and Word, 8 for Largeint, and 4 for every other type, Integer and AutoInc
// included.
int32_t TIntegralField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

// The 8-byte buffer fits every width. NULL reads as 0. Word is read unsigned, so 65535 stays
// 65535.
int64_t TIntegralField::AsLargeInt() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  switch (DataType()) {
    case ftSmallint:
      return GetInt16LE(buf);
    case ftWord:
      return GetUInt16LE(buf);
    case ftLargeint:
      return GetInt64LE(buf);
    default:
      return GetInt32LE(buf);
  }
}

void TIntegralField::SetAsLargeInt(int64_t Value) {
  // The range check runs before narrowing, so the casts never wrap: a Smallint given 40000 raises
  // instead of storing a negative number.
  CheckRange(Value, FMinValue, FMaxValue);
  uint8_t buf[8] = {};
  switch (DataType()) {
    case ftSmallint:
      PutInt16LE(buf, static_cast<int16_t>(Value));
      break;
    case ftWord:
      PutUInt16LE(buf, static_cast<uint16_t>(Value));
      break;
    case ftLargeint:
      PutInt64LE(buf, Value);
      break;
    default:
      PutInt32LE(buf, static_cast<int32_t>(Value));
      break;
  }
  SetData(buf);
}

double TIntegralField::AsFloat() const { return static_cast<double>(AsLargeInt()); }

void TIntegralField::SetAsFloat(double Value) {
  // std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(Value);
  // Outside the int64 range the field's range check cannot see the value: refuse it here.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
    DatabaseErrorFmt(dbtexts::SInvalidIntegerValue, {floatText(Value)});
  }
  SetAsLargeInt(static_cast<int64_t>(r));
}

// NULL gives an empty string, distinct from "0".
AnsiString TIntegralField::AsString() const {
  if (IsNull()) return AnsiString();
  return std::to_string(AsLargeInt());
}

// Blank text stores NULL rather than 0.
void TIntegralField::SetAsString(const AnsiString& Value) {
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  SetAsLargeInt(parseIntegerOrRaise(Value));
}

// The size argument is ignored; the width is fixed at 4 bytes with the full int32 range.
TIntegerField::TIntegerField(TDataSet* DataSet, const AnsiString& FieldName, int32_t, bool Required)
    : TIntegralField(DataSet, FieldName, ftInteger, Required, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max()) {}

// Lets subclasses choose their own data type and range.
TIntegerField::TIntegerField(TDataSet* DataSet, const AnsiString& FieldName, TFieldType DataType,
                             bool Required, int64_t MinValue, int64_t MaxValue)
    : TIntegralField(DataSet, FieldName, DataType, Required, MinValue, MaxValue) {}

TSmallintField::TSmallintField(TDataSet* DataSet, const AnsiString& FieldName, int32_t,
                               bool Required)
    : TIntegerField(DataSet, FieldName, ftSmallint, Required, -32768, 32767) {}

TWordField::TWordField(TDataSet* DataSet, const AnsiString& FieldName, int32_t, bool Required)
    : TIntegerField(DataSet, FieldName, ftWord, Required, 0, 65535) {}

// Same int32 storage and range as TIntegerField; only the data type differs.
TAutoIncField::TAutoIncField(TDataSet* DataSet, const AnsiString& FieldName, int32_t, bool Required)
    : TIntegerField(DataSet, FieldName, ftAutoInc, Required, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()) {}

TLargeintField::TLargeintField(TDataSet* DataSet, const AnsiString& FieldName, int32_t,
                               bool Required)
    : TIntegralField(DataSet, FieldName, ftLargeint, Required, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max()) {}

// --- Float fields ----------------------------------------------------------------------------

TFloatField::TFloatField(TDataSet* DataSet, const AnsiString& FieldName, int32_t, bool Required,
                         TFieldType DataType)
    : TField(DataSet, FieldName, DataType, 0, Required) {}

// An 8-byte little-endian double; NULL reads as 0.
double TFloatField::AsFloat() const {
  uint8_t buf[8] = {};
  return GetData(buf) ? GetDoubleLE(buf) : 0;
}

// The double is stored as given. The text path goes through parseDouble, which refuses non-finite
// values.
void TFloatField::SetAsFloat(double Value) {
  uint8_t buf[8];
  PutDoubleLE(buf, Value);
  SetData(buf);
}

// Rounds to the nearest integer and refuses NaN and values outside int64, as
// TIntegralField::SetAsFloat does.
int64_t TFloatField::AsLargeInt() const {
  const double r = std::round(AsFloat());
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
    DatabaseErrorFmt(dbtexts::SInvalidIntegerValue, {floatText(AsFloat())});
  }
  return static_cast<int64_t>(r);
}

AnsiString TFloatField::AsString() const {
  if (IsNull()) return AnsiString();
  return floatText(AsFloat());
}

void TFloatField::SetAsString(const AnsiString& Value) {
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  SetAsFloat(parseFloatOrRaise(Value));
}

// Stores the same double as TFloatField; only the data type differs.
TCurrencyField::TCurrencyField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size,
                               bool Required)
    : TFloatField(DataSet, FieldName, Size, Required, ftCurrency) {}

// --- Boolean field ---------------------------------------------------------------------------

TBooleanField::TBooleanField(TDataSet* DataSet, const AnsiString& FieldName, int32_t, bool Required)
    : TField(DataSet, FieldName, ftBoolean, 0, Required) {}

// Stored as a 16-bit value; any nonzero value reads true, and NULL reads false.
bool TBooleanField::AsBoolean() const {
  uint8_t buf[2] = {};
  return GetData(buf) && GetUInt16LE(buf) != 0;
}

void TBooleanField::SetAsBoolean(bool Value) {
  uint8_t buf[2];
  PutUInt16LE(buf, Value ? 1 : 0);
  SetData(buf);
}

AnsiString TBooleanField::AsString() const {
  if (IsNull()) return AnsiString();
  return AsBoolean() ? "True" : "False";
}

// Matching ignores case after trimming. Blank text clears the field, and an unknown word raises
// with the original text.
void TBooleanField::SetAsString(const AnsiString& Value) {
  const AnsiString t = AnsiUpperCase(trimmed(Value));
  if (t.empty())
    Clear();
  else if (t == "TRUE" || t == "T" || t == "Y" || t == "YES" || t == "1")
    SetAsBoolean(true);
  else if (t == "FALSE" || t == "F" || t == "N" || t == "NO" || t == "0")
    SetAsBoolean(false);
  else
    DatabaseErrorFmt(dbtexts::SInvalidBoolValue, {Value});
}

// --- Date and time fields --------------------------------------------------------------------

TDateTimeField::TDateTimeField(TDataSet* DataSet, const AnsiString& FieldName, int32_t,
                               bool Required, TFieldType DataType)
    : TField(DataSet, FieldName, DataType, 0, Required) {}

// Date and Time use 4 bytes; DateTime and TimeStamp use 8.
int32_t TDateTimeField::DataSize() const {
  return DataType() == ftDate || DataType() == ftTime ? 4 : 8;
}

// Date and Time keep an int32 in the ZEV format. The 8-byte form is a double equal to (Value +
// kDateDelta) * kMSecsPerDay, which SetAsDateTime writes and this line inverts. NULL reads as 0.
TDateTime TDateTimeField::AsDateTime() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  switch (DataType()) {
    case ftDate:
      return ZEVDateToDateTime(GetInt32LE(buf));
    case ftTime:
      return ZEVTimeToDateTime(GetInt32LE(buf));
    default:
      return GetDoubleLE(buf) / kMSecsPerDay - kDateDelta;
  }
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
  uint8_t buf[8] = {};
  switch (DataType()) {
    case ftDate:
      PutInt32LE(buf, DateTimeToZEVDate(Value));
      break;
    case ftTime:
      PutInt32LE(buf, DateTimeToZEVTime(Value));
      break;
    default:
      PutDoubleLE(buf, (Value + kDateDelta) * kMSecsPerDay);
      break;
  }
  SetData(buf);
}

AnsiString TDateTimeField::AsString() const {
  if (IsNull()) return AnsiString();
  // A date field prints only the date, a time field only the time, and other types print both.
  return DateTimeToText(AsDateTime(), DataType() != ftTime, DataType() != ftDate);
}

// Blank text stores NULL; any other text must pass TextToDateTime.
void TDateTimeField::SetAsString(const AnsiString& Value) {
  if (trimmed(Value).empty()) {
    Clear();
    return;
  }
  TDateTime v = 0;
  if (!TextToDateTime(Value, v)) DatabaseErrorFmt(dbtexts::SInvalidDateTime, {Value});
  SetAsDateTime(v);
}

TDateField::TDateField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size, bool Required)
    : TDateTimeField(DataSet, FieldName, Size, Required, ftDate) {}

TTimeField::TTimeField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size, bool Required)
    : TDateTimeField(DataSet, FieldName, Size, Required, ftTime) {}

// --- BLOB fields -----------------------------------------------------------------------------

TBlobField::TBlobField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size, bool Required,
                       TFieldType DataType)
    : TField(DataSet, FieldName, DataType, Size, Required) {}

TMemoField::TMemoField(TDataSet* DataSet, const AnsiString& FieldName, int32_t Size, bool Required,
                       TFieldType DataType)
    : TBlobField(DataSet, FieldName, Size, Required, DataType) {}

// --- Factory ---------------------------------------------------------------------------------

std::unique_ptr<TField> CreateField(TDataSet& DataSet, const TFieldDef& Def) {
  TDataSet* ds = &DataSet;
  const AnsiString& n = Def.Name();
  const int32_t s = Def.Size();
  const bool r = Def.Required();
  std::unique_ptr<TField> f;
  switch (Def.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      f = std::make_unique<TStringField>(ds, n, s, r, Def.DataType());
      break;
    case ftWideString:
      f = std::make_unique<TWideStringField>(ds, n, s, r);
      break;
    case ftSmallint:
      f = std::make_unique<TSmallintField>(ds, n, s, r);
      break;
    case ftWord:
      f = std::make_unique<TWordField>(ds, n, s, r);
      break;
    case ftInteger:
      f = std::make_unique<TIntegerField>(ds, n, s, r);
      break;
    case ftAutoInc:
      f = std::make_unique<TAutoIncField>(ds, n, s, r);
      break;
    case ftLargeint:
      f = std::make_unique<TLargeintField>(ds, n, s, r);
      break;
    case ftFloat:
      f = std::make_unique<TFloatField>(ds, n, s, r);
      break;
    case ftCurrency:
      f = std::make_unique<TCurrencyField>(ds, n, s, r);
      break;
    case ftBoolean:
      f = std::make_unique<TBooleanField>(ds, n, s, r);
      break;
    case ftDate:
      f = std::make_unique<TDateField>(ds, n, s, r);
      break;
    case ftTime:
      f = std::make_unique<TTimeField>(ds, n, s, r);
      break;
    case ftDateTime:
    case ftTimeStamp:
      f = std::make_unique<TDateTimeField>(ds, n, s, r, Def.DataType());
      break;
    case ftBlob:
    case ftGraphic:
      f = std::make_unique<TBlobField>(ds, n, s, r, Def.DataType());
      break;
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
      f = std::make_unique<TMemoField>(ds, n, s, r, Def.DataType());
      break;
    default:
      DatabaseErrorFmt(dbtexts::SUnknownFieldType, {n}, ds);
  }
  // Copies the definition's field number onto the new field.
  f->SetFieldNo(Def.FieldNo());
  return f;
}

}  // namespace zev
