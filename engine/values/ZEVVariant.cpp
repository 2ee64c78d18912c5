/*
 * Holds one value of a storage type as little-endian bytes in TABSVariant, either in a buffer it
 * owns or linked to bytes it does not own, and converts, compares and streams it. Reading goes
 * through TRawValue, a type, pointer and readable size: kindOf sorts the storage type into a
 * reading kind, the raw readers decode the bytes, and the conversion functions turn them into the
 * asked type or raise. Setters build a byte image and keep an owned copy; Cast converts into a
 * temporary and copies it back. Compare finds a common type, casts linked copies of either side to
 * it, then compares bytes of one type.
 */
#include "engine/values/ZEVVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "engine/base/ZEVCollation.h"
#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/os/ZEVStream.h"
#include "engine/values/ZEVTableErrors.h"
#include "engine/values/ZEVValueText.h"

namespace zev {

namespace {

using namespace valuetext;

// --- Raw values -------------------------------------------------------------------------------

// How a storage type's bytes are read.
enum class TKind {
  Str,
  WideStr,
  Signed,
  Unsigned,
  Float,
  Date,
  Time,
  DateTime,
  Logical,
  // Blob, Clob, WideClob, Bytes and VarBytes: never decoded as text or numbers, shown in
  // hexadecimal in messages.
  Raw,
  None
};

// Indexed by the storage type's code.
constexpr TKind kKinds[] = {
    TKind::None,   TKind::Str,    TKind::WideStr, TKind::Str,      TKind::WideStr,  TKind::Signed,
    TKind::Signed, TKind::Signed, TKind::Signed,  TKind::Unsigned, TKind::Unsigned, TKind::Unsigned,
    TKind::Float,  TKind::Float,  TKind::Float,   TKind::Date,     TKind::Time,     TKind::DateTime,
    TKind::Raw,    TKind::Raw,    TKind::Raw,     TKind::Logical,  TKind::Float,    TKind::Raw,
    TKind::Raw,    TKind::None,
};
// Ties the table length to bftBFile, the highest storage code.
static_assert(sizeof kKinds / sizeof kKinds[0] == bftBFile + 1);

// Codes past bftBFile, such as a damaged byte read from a stream, map to None instead of indexing
// beyond the table.
TKind kindOf(TABSBaseFieldType Type) { return Type <= bftBFile ? kKinds[Type] : TKind::None; }

// The byte count of a fixed-size storage type; 0 for the sized and unknown ones.
int32_t fixedSize(TABSBaseFieldType Type) {
  // Passes 0 because fixed types ignore the field size; string, raw and unknown kinds answer 0
  // before GetMemoryDataSize could raise. bftExtended gives 10, bftDateTime 8, bftLogical 2.
  switch (kindOf(Type)) {
    case TKind::Signed:
    case TKind::Unsigned:
    case TKind::Float:
    case TKind::Date:
    case TKind::Time:
    case TKind::DateTime:
    case TKind::Logical:
      return GetMemoryDataSize(Type, 0);
    default:
      return 0;
  }
}

// A value's bytes, at most Size of them readable.
struct TRawValue {
  TABSBaseFieldType Type;
  const uint8_t* P;
  // May be zero or negative, and P may be null; every reader clamps to it.
  int32_t Size;
};

// The first fixedSize bytes of a fixed-size value; a value holding fewer reads as zero-padded.
struct TFixedBytes {
  // Sixteen bytes cover the largest fixed size, the 10-byte extended; the zero fill makes short
  // values read as zero-padded.
  uint8_t Bytes[16] = {};
  explicit TFixedBytes(const TRawValue& V) {
    // A bftSignedInt32 value with Size 2 copies two bytes, and the upper two read as zero.
    const int32_t n = std::min<int32_t>(std::max<int32_t>(V.Size, 0), fixedSize(V.Type));
    if (n > 0 && V.P) std::memcpy(Bytes, V.P, static_cast<size_t>(n));
  }
};

// Stops at the first zero byte within Bound, or at Bound: "AB\0C" with Bound 4 gives 2.
size_t ansiLength(const uint8_t* P, int32_t Bound) {
  if (!P || Bound <= 0) return 0;
  const void* zero = std::memchr(P, 0, static_cast<size_t>(Bound));
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - P)
              : static_cast<size_t>(Bound);
}

size_t wideLength(const uint8_t* P, int32_t Bound) {
  size_t n = 0;
  if (!P) return 0;
  while (static_cast<int64_t>(n + 1) * 2 <= Bound && GetUInt16LE(P + 2 * n) != 0) ++n;
  return n;
}

AnsiString rawAnsi(const uint8_t* P, int32_t Bound) {
  return AnsiString(reinterpret_cast<const char*>(P), ansiLength(P, Bound));
}

std::u16string rawWide(const uint8_t* P, int32_t Bound) {
  std::u16string s(wideLength(P, Bound), u'\0');
  // Decodes each unit as little-endian whatever the host order.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(GetUInt16LE(P + 2 * i));
  return s;
}

int64_t rawSigned(const TRawValue& V) {
  const TFixedBytes b(V);
  switch (V.Type) {
    case bftSignedInt8:
      return static_cast<int8_t>(b.Bytes[0]);
    case bftSignedInt16:
      return GetInt16LE(b.Bytes);
    case bftSignedInt32:
      return GetInt32LE(b.Bytes);
    default:
      // Only bftSignedInt64 reaches here among the signed kinds.
      return GetInt64LE(b.Bytes);
  }
}

uint32_t rawUnsigned(const TRawValue& V) {
  const TFixedBytes b(V);
  switch (V.Type) {
    case bftUnsignedInt8:
      return b.Bytes[0];
    case bftUnsignedInt16:
      return GetUInt16LE(b.Bytes);
    default:
      return GetUInt32LE(b.Bytes);
  }
}

double rawFloat(const TRawValue& V) {
  const TFixedBytes b(V);
  switch (V.Type) {
    case bftSingle:
      return std::bit_cast<float>(GetUInt32LE(b.Bytes));
    case bftExtended:
      return ExtendedToDouble(b.Bytes);
    default:
      // Covers bftDouble and bftCurrency, both stored as 8-byte doubles.
      return GetDoubleLE(b.Bytes);
  }
}

// Date and Time values are both one little-endian int32.
int32_t rawInt32(const TRawValue& V) { return GetInt32LE(TFixedBytes(V).Bytes); }

TABSDateTime rawDateTime(const TRawValue& V) {
  TABSDateTime value;
  value.Load(TFixedBytes(V).Bytes);
  return value;
}

// Any non-zero 16-bit value reads as true.
bool rawLogical(const TRawValue& V) { return GetUInt16LE(TFixedBytes(V).Bytes) != 0; }

// --- Conversions
// ---------------------------------------------------------------------------------- Each answers
// the value of V (not NULL) as the asked type or raises 30048 naming Target.

AnsiString valueText(const TRawValue& V);

[[noreturn]] void cannotConvert(const TRawValue& V, TABSBaseFieldType Target) {
  // The message shows the value through valueText, so raw kinds appear in hexadecimal.
  errors::Raise(errors::kCannotConvert, {valueText(V), BaseFieldTypeName(Target)});
}

// Raw and unknown kinds raise, so BLOB and byte values have no text form here.
AnsiString textOf(const TRawValue& V, TABSBaseFieldType Target) {
  switch (kindOf(V.Type)) {
    case TKind::Str:
      return rawAnsi(V.P, V.Size);
    case TKind::WideStr:
      return AnsiFromUtf16(rawWide(V.P, V.Size));
    case TKind::Signed:
      return std::to_string(rawSigned(V));
    case TKind::Unsigned:
      return std::to_string(rawUnsigned(V));
    case TKind::Float:
      // Singles print through float so 0.1f gives "0.1" rather than the longer text of its double
      // widening.
      if (V.Type == bftSingle) return floatText(static_cast<float>(rawFloat(V)));
      return floatText(rawFloat(V));
    case TKind::Date:
      return dateText(rawInt32(V));
    case TKind::Time:
      return timeText(rawInt32(V));
    case TKind::DateTime: {
      const TABSDateTime dt = rawDateTime(V);
      // Joined by one blank, a form parseDateTime reads back.
      return dateText(dt.Date) + " " + timeText(dt.Time);
    }
    case TKind::Logical:
      return rawLogical(V) ? "TRUE" : "FALSE";
    default:
      cannotConvert(V, Target);
  }
}

// The text of a value for messages: its text form, or its bytes in hexadecimal.
AnsiString valueText(const TRawValue& V) {
  // Raw and unknown kinds never reach textOf, and the others cannot raise there, so building a
  // message never raises again.
  switch (kindOf(V.Type)) {
    case TKind::Raw:
    case TKind::None:
      return hexText(V.P, V.Size);
    default:
      return textOf(V, bftVarchar);
  }
}

std::u16string wideTextOf(const TRawValue& V, TABSBaseFieldType Target) {
  // Wide strings are copied directly; only other kinds pass through ANSI text.
  if (kindOf(V.Type) == TKind::WideStr) return rawWide(V.P, V.Size);
  return Utf16FromAnsi(textOf(V, Target));
}

// Integers from integers, floats (rounded to the nearest), booleans and integer texts, within
// [Min, Max].
int64_t integerOf(const TRawValue& V, TABSBaseFieldType Target, int64_t Min, int64_t Max) {
  int64_t value = 0;
  switch (kindOf(V.Type)) {
    case TKind::Signed:
      value = rawSigned(V);
      break;
    case TKind::Unsigned:
      value = rawUnsigned(V);
      break;
    case TKind::Float: {
      // std::round halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      const double rounded = std::round(rawFloat(V));
      // 2^63 is the first double past the signed 64-bit range.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        cannotConvert(V, Target);
      value = static_cast<int64_t>(rounded);
      break;
    }
    case TKind::Logical:
      value = rawLogical(V) ? 1 : 0;
      break;
    case TKind::Str:
    case TKind::WideStr:
      // The whole trimmed text must be an integer: " +42 " gives 42, "4.0" raises.
      if (!parseInteger(textOf(V, Target), value)) cannotConvert(V, Target);
      break;
    default:
      cannotConvert(V, Target);
  }
  // The target's own range: 300 converted to bftSignedInt8 raises.
  if (value < Min || value > Max) cannotConvert(V, Target);
  return value;
}

int64_t integerOf(const TRawValue& V, TABSBaseFieldType Target) {
  struct TRange {
    TABSBaseFieldType Type;
    int64_t Min, Max;
  };
  static constexpr TRange kRanges[] = {
      {bftSignedInt8, INT8_MIN, INT8_MAX},    {bftSignedInt16, INT16_MIN, INT16_MAX},
      {bftSignedInt32, INT32_MIN, INT32_MAX}, {bftUnsignedInt8, 0, UINT8_MAX},
      {bftUnsignedInt16, 0, UINT16_MAX},      {bftUnsignedInt32, 0, UINT32_MAX}};
  // Targets not listed, bftSignedInt64 among them, get the full signed 64-bit range.
  for (const TRange& r : kRanges)
    if (r.Type == Target) return integerOf(V, Target, r.Min, r.Max);
  return integerOf(V, Target, INT64_MIN, INT64_MAX);
}

// Floats from numbers, booleans, number texts and dates (as platform date-times).
double doubleOf(const TRawValue& V, TABSBaseFieldType Target) {
  switch (kindOf(V.Type)) {
    case TKind::Signed:
      return static_cast<double>(rawSigned(V));
    case TKind::Unsigned:
      return rawUnsigned(V);
    case TKind::Float:
      return rawFloat(V);
    case TKind::Logical:
      return rawLogical(V) ? 1 : 0;
    case TKind::Date:
      // Dates become platform date-times: day kDateDelta + 1 gives 1.0, and a Time of 43200000
      // gives 0.5.
      return ZEVDateToDateTime(rawInt32(V));
    case TKind::Time:
      return ZEVTimeToDateTime(rawInt32(V));
    case TKind::DateTime:
      return ZEVDateTimeToDateTime(rawDateTime(V));
    case TKind::Str:
    case TKind::WideStr: {
      double value;
      if (!parseFloat(textOf(V, Target), value)) cannotConvert(V, Target);
      return value;
    }
    default:
      cannotConvert(V, Target);
  }
}

float singleOf(const TRawValue& V) {
  if (V.Type == bftSingle) return static_cast<float>(rawFloat(V));
  if (kindOf(V.Type) == TKind::Str || kindOf(V.Type) == TKind::WideStr) {
    // Reading the text straight into a float avoids rounding twice through double.
    float value;  // read as single directly: no double rounding
    if (!parseFloat(textOf(V, bftSingle), value)) cannotConvert(V, bftSingle);
    return value;
  }
  const double value = doubleOf(V, bftSingle);
  // Finite values beyond the float range, such as 1e39, raise; infinities and NaN pass through
  // unchanged.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    cannotConvert(V, bftSingle);
  return static_cast<float>(value);
}

int32_t dateOf(const TRawValue& V) {
  switch (kindOf(V.Type)) {
    case TKind::Date:
      return rawInt32(V);
    case TKind::DateTime:
      return rawDateTime(V).Date;
    case TKind::Float: {
      const double value = rawFloat(V);
      // The bound keeps the day number inside int32 after kDateDelta is added, and rejects NaN and
      // infinities.
      if (!(std::fabs(value) < 2e9)) cannotConvert(V, bftDate);
      return DateTimeToZEVDate(value);
    }
    case TKind::Str:
    case TKind::WideStr: {
      TABSDateTime value;
      // A date-time text is accepted and its time dropped.
      if (!parseDateTime(textOf(V, bftDate), value)) cannotConvert(V, bftDate);
      return value.Date;
    }
    default:
      cannotConvert(V, bftDate);
  }
}

int32_t timeOf(const TRawValue& V) {
  switch (kindOf(V.Type)) {
    case TKind::Time:
      return rawInt32(V);
    case TKind::DateTime:
      return rawDateTime(V).Time;
    case TKind::Float: {
      const double value = rawFloat(V);
      if (!std::isfinite(value)) cannotConvert(V, bftTime);
      // Only the fraction counts: 1.75 gives 64800000.
      return DateTimeToZEVTime(value);
    }
    case TKind::Str:
    case TKind::WideStr: {
      int32_t value;
      if (!parseTime(textOf(V, bftTime), value)) cannotConvert(V, bftTime);
      return value;
    }
    default:
      cannotConvert(V, bftTime);
  }
}

// A time alone falls on day 0 of the platform date-times (30 December 1899).
TABSDateTime dateTimeOf(const TRawValue& V) {
  switch (kindOf(V.Type)) {
    case TKind::Date:
      return {rawInt32(V), 0};
    case TKind::Time:
      return {kDateDelta, rawInt32(V)};
    case TKind::DateTime:
      return rawDateTime(V);
    case TKind::Float: {
      const double value = rawFloat(V);
      if (!(std::fabs(value) < 2e9)) cannotConvert(V, bftDateTime);
      // 1.5 gives date kDateDelta + 1 and time 43200000.
      return DateTimeToZEVDateTime(value);
    }
    case TKind::Str:
    case TKind::WideStr: {
      TABSDateTime value;
      if (!parseDateTime(textOf(V, bftDateTime), value)) cannotConvert(V, bftDateTime);
      return value;
    }
    default:
      cannotConvert(V, bftDateTime);
  }
}

// Booleans from booleans, numbers (non-zero is true) and the texts "TRUE", "FALSE" (any case)
// or an integer.
bool booleanOf(const TRawValue& V) {
  switch (kindOf(V.Type)) {
    case TKind::Logical:
      return rawLogical(V);
    case TKind::Signed:
      return rawSigned(V) != 0;
    case TKind::Unsigned:
      return rawUnsigned(V) != 0;
    case TKind::Float:
      return rawFloat(V) != 0;
    case TKind::Str:
    case TKind::WideStr: {
      const AnsiString text = textOf(V, bftLogical);
      const std::string_view s = trimmed(text);
      // Texts like "yes" fall through to the integer parse and raise; "2" gives true.
      if (equalsIgnoringCase(s, "TRUE")) return true;
      if (equalsIgnoringCase(s, "FALSE")) return false;
      int64_t value;
      if (!parseInteger(s, value)) cannotConvert(V, bftLogical);
      return value != 0;
    }
    default:
      cannotConvert(V, bftLogical);
  }
}

// --- Comparison ---------------------------------------------------------------------------------

int collationResult(int Result, bool Wide) {
  // Maps the CompareString results to -1, 0, 1; any other result raises, a zero from the wide call
  // with its own message.
  switch (Result) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    case CSTR_GREATER_THAN:
      return 1;
    default:
      if (Wide && Result == 0) errors::Raise(errors::kWideCollationMissing);
      errors::Raise(errors::kUnknownCollationResult, {Result});
  }
}

uint32_t collationFlags(bool CaseInsensitive) {
  // NORM_IGNORECASE is added only for case-insensitive comparison.
  return SORT_STRINGSORT | (CaseInsensitive ? NORM_IGNORECASE : 0);
}

int limitedCount(size_t Length, int32_t CompareLength) {
  // A negative CompareLength means no limit; length 5 with CompareLength 3 gives 3.
  const size_t n =
      CompareLength >= 0 ? std::min(Length, static_cast<size_t>(CompareLength)) : Length;
  return static_cast<int>(n);
}

int compareAnsi(const TRawValue& A, const TRawValue& B, bool CaseInsensitive,
                int32_t CompareLength) {
  const char* s1 = reinterpret_cast<const char*>(A.P);
  const char* s2 = reinterpret_cast<const char*>(B.P);
  const int n1 = limitedCount(ansiLength(A.P, A.Size), CompareLength);
  const int n2 = limitedCount(ansiLength(B.P, B.Size), CompareLength);
  // Passing explicit lengths means no terminator is needed; an empty side is passed as "" rather
  // than the raw pointer.
  return collationResult(CompareStringA(LOCALE_USER_DEFAULT, collationFlags(CaseInsensitive),
                                        n1 ? s1 : "", n1, n2 ? s2 : "", n2),
                         false);
}

int compareWide(const TRawValue& A, const TRawValue& B, bool CaseInsensitive,
                int32_t CompareLength) {
  // Copying into u16string decodes the little-endian units and yields aligned pointers for the
  // call.
  std::u16string s1 = rawWide(A.P, A.Size), s2 = rawWide(B.P, B.Size);
  s1.resize(static_cast<size_t>(limitedCount(s1.size(), CompareLength)));
  s2.resize(static_cast<size_t>(limitedCount(s2.size(), CompareLength)));
  return collationResult(
      CompareStringW(LOCALE_USER_DEFAULT, collationFlags(CaseInsensitive), s1.c_str(),
                     static_cast<int>(s1.size()), s2.c_str(), static_cast<int>(s2.size())),
      true);
}

// Unsigned bytes over the shorter of the two, then the shorter first.
int compareBytes(const TRawValue& A, const TRawValue& B) {
  // Example: bytes 01 02 against 01 02 03 tie over two bytes, then the shorter gives -1.
  const int32_t n = std::min(std::max(A.Size, 0), std::max(B.Size, 0));
  const int c = n > 0 ? std::memcmp(A.P, B.P, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return A.Size < B.Size ? -1 : (A.Size > B.Size ? 1 : 0);
}

template <class T>
int threeWay(T A, T B) {
  // Uses only operator<, so T needs no other comparison.
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Two non-NULL values of one storage type, each with its readable size.
int compareRaw(const TRawValue& A, const TRawValue& B, bool CaseInsensitive,
               int32_t CompareLength) {
  // Char, Varchar and Bytes go through the locale collation up to a zero byte; VarBytes alone
  // compares byte by byte over its size.
  switch (A.Type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
      return compareAnsi(A, B, CaseInsensitive, CompareLength);
    case bftWideChar:
    case bftWideVarchar:
      return compareWide(A, B, CaseInsensitive, CompareLength);
    case bftVarBytes:
      return compareBytes(A, B);
    default:
      break;
  }
  switch (kindOf(A.Type)) {
    case TKind::Signed:
      return threeWay(rawSigned(A), rawSigned(B));
    case TKind::Unsigned:
      return threeWay(rawUnsigned(A), rawUnsigned(B));
    case TKind::Float:
      return threeWay(rawFloat(A), rawFloat(B));
    case TKind::Date:
    case TKind::Time:
      return threeWay(rawInt32(A), rawInt32(B));
    case TKind::DateTime: {
      const TABSDateTime a = rawDateTime(A), b = rawDateTime(B);
      const int byDate = threeWay(a.Date, b.Date);
      return byDate != 0 ? byDate : threeWay(a.Time, b.Time);
    }
    case TKind::Logical:
      return threeWay(rawLogical(A), rawLogical(B));
    default:
      // Blob, Clob and WideClob land here and raise.
      errors::Raise(errors::kUnknownCompareDataType, {BaseFieldTypeName(A.Type)});
  }
}

bool isIntegerType(TABSBaseFieldType Type) {
  return kindOf(Type) == TKind::Signed || kindOf(Type) == TKind::Unsigned;
}

// The type two values of different storage types are compared in; 30044 when there is none.
TABSBaseFieldType commonType(TABSBaseFieldType A, TABSBaseFieldType B) {
  // The tests run in order: both strings give wide if either is wide, integers give
  // bftSignedInt64, other numbers bftDouble, date and time types bftDateTime; Date against Time
  // thus compares as date-times.
  if (A == B) return A;
  const TKind ka = kindOf(A), kb = kindOf(B);
  const bool stringA = ka == TKind::Str || ka == TKind::WideStr;
  const bool stringB = kb == TKind::Str || kb == TKind::WideStr;
  if (stringA && stringB)
    return ka == TKind::WideStr || kb == TKind::WideStr ? bftWideVarchar : bftVarchar;
  if (isIntegerType(A) && isIntegerType(B)) return bftSignedInt64;
  if (IsNumericFieldType(A) && IsNumericFieldType(B)) return bftDouble;
  if (IsDateTimeFieldType(A) && IsDateTimeFieldType(B)) return bftDateTime;
  // A string against another type takes that type's side: Varchar against SignedInt32 gives
  // bftSignedInt64, so "42" compares as a number; against Date it gives Date, against Logical
  // Logical.
  if (stringA || stringB) {
    const TABSBaseFieldType other = stringA ? B : A;
    if (isIntegerType(other)) return bftSignedInt64;
    if (IsNumericFieldType(other)) return bftDouble;
    if (IsDateTimeFieldType(other) || other == bftLogical) return other;
  }
  errors::Raise(errors::kIncompatibleCompare, {BaseFieldTypeName(A), BaseFieldTypeName(B)});
}

}  // namespace

int CompareValues(TABSBaseFieldType Type, const uint8_t* Value1, const uint8_t* Value2,
                  int32_t MaxSize, bool CaseInsensitive, int32_t CompareLength) {
  // Fixed-size values are read whole; MaxSize bounds the sized ones.
  const int32_t fixed = fixedSize(Type);
  // Fixed-size values read their whole width whatever MaxSize says; both values are taken to be of
  // Type.
  const int32_t bound = fixed > 0 ? fixed : MaxSize;
  return compareRaw({Type, Value1, bound}, {Type, Value2, bound}, CaseInsensitive, CompareLength);
}

// --- TABSVariant
// ----------------------------------------------------------------------------------

TABSVariant::TABSVariant(TABSBaseFieldType DataType) : FDataType(DataType) {}

// Always a deep copy, so a copy of a linked variant owns its bytes.
TABSVariant::TABSVariant(const TABSVariant& Other) { Assign(Other, true); }

TABSVariant& TABSVariant::operator=(const TABSVariant& Other) {
  if (this != &Other) Assign(Other, true);
  return *this;
}

TABSVariant::~TABSVariant() = default;

// Without a data pointer the variant counts as NULL even when the flag is clear.
bool TABSVariant::IsNull() const { return FIsNull || FPData == nullptr; }

void TABSVariant::freeData() {
  // Releases only owned bytes; linked bytes are merely forgotten.
  FOwnedData.reset();
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
}

void TABSVariant::SetNull() {
  freeData();
  // Keeps the data type, so a NULL still has one; Clear below resets it as well.
  FIsNull = true;
}

void TABSVariant::Clear() {
  SetNull();
  FDataType = bftUnknown;
}

// A size-0 value still gets a byte so that it is data, not NULL (the empty string).
void TABSVariant::setOwned(const void* Buffer, int32_t Size, TABSBaseFieldType DataType) {
  const int32_t size = std::max<int32_t>(Size, 0);
  auto bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int32_t>(size, 1)));
  if (size > 0) std::memcpy(bytes.get(), Buffer, static_cast<size_t>(size));
  FOwnedData = std::move(bytes);  // Buffer may have pointed into the old bytes: copied first
  FPData = FOwnedData.get();
  // FDataSize keeps the requested size, not the allocation, so an empty value has size 0 yet stays
  // non-NULL.
  FDataSize = size;
  FDataType = DataType;
  FIsDataLinked = false;
  FIsNull = false;
}

void TABSVariant::SetData(const void* Buffer, int32_t Size, TABSBaseFieldType DataType,
                          bool CopyDataFlag) {
  // A null buffer means NULL of the given type.
  if (!Buffer) {
    SetNull();
    FDataType = DataType;
    return;
  }
  auto* linked = const_cast<uint8_t*>(static_cast<const uint8_t*>(Buffer));
  // Bytes inside the variant's own buffer would not outlive the link: they are copied.
  const std::less_equal<const uint8_t*> notAfter;
  const bool own = FOwnedData && notAfter(FOwnedData.get(), linked) &&
                   notAfter(linked, FOwnedData.get() + FDataSize);
  if (CopyDataFlag || own) {
    setOwned(Buffer, Size, DataType);
    return;
  }
  // Linking: the variant then points at the caller's bytes, which must outlive it and stay
  // unchanged while linked.
  FOwnedData.reset();
  FPData = linked;
  FDataSize = std::max<int32_t>(Size, 0);
  FDataType = DataType;
  FIsDataLinked = true;
  FIsNull = false;
}

void TABSVariant::Assign(const TABSVariant& Source, bool CopyDataFlag) {
  if (this == &Source) return;
  if (Source.IsNull()) {
    SetNull();
    FDataType = Source.FDataType;
    return;
  }
  // With CopyDataFlag false this variant links to Source's bytes and depends on Source staying
  // alive.
  SetData(Source.FPData, Source.FDataSize, Source.FDataType, CopyDataFlag);
}

void TABSVariant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
  // Raises when the value exceeds MaxSize; NULL or empty values write nothing.
  if (FDataSize > MaxSize) errors::Raise(errors::kBufferSizeExceeded);
  if (FDataSize > 0 && FPData) std::memcpy(Buffer, FPData, static_cast<size_t>(FDataSize));
}

// --- Setters ----------------------------------------------------------------------------------

namespace {

// The low bytes of a number, little-endian.
struct TLittleEndian {
  // Each setter takes only the low 1, 2, 4 or 8 bytes it needs.
  uint8_t Bytes[10] = {};
  explicit TLittleEndian(uint64_t Value) { PutUInt64LE(Bytes, Value); }
};

}  // namespace

void TABSVariant::SetAsShortint(int8_t Value) {
  // Widening through the same-width unsigned type keeps the two's-complement bytes: -2 stored as
  // FE.
  setOwned(TLittleEndian(static_cast<uint8_t>(Value)).Bytes, 1, bftSignedInt8);
}
void TABSVariant::SetAsSmallint(int16_t Value) {
  setOwned(TLittleEndian(static_cast<uint16_t>(Value)).Bytes, 2, bftSignedInt16);
}
void TABSVariant::SetAsInteger(int32_t Value) {
  setOwned(TLittleEndian(static_cast<uint32_t>(Value)).Bytes, 4, bftSignedInt32);
}
void TABSVariant::SetAsInt64(int64_t Value) {
  setOwned(TLittleEndian(static_cast<uint64_t>(Value)).Bytes, 8, bftSignedInt64);
}
// One byte has no byte order, so its address is used directly.
void TABSVariant::SetAsByte(uint8_t Value) { setOwned(&Value, 1, bftUnsignedInt8); }
void TABSVariant::SetAsWord(uint16_t Value) {
  setOwned(TLittleEndian(Value).Bytes, 2, bftUnsignedInt16);
}
void TABSVariant::SetAsCardinal(uint32_t Value) {
  setOwned(TLittleEndian(Value).Bytes, 4, bftUnsignedInt32);
}
void TABSVariant::SetAsSingle(float Value) {
  setOwned(TLittleEndian(std::bit_cast<uint32_t>(Value)).Bytes, 4, bftSingle);
}
void TABSVariant::SetAsDouble(double Value) {
  setOwned(TLittleEndian(std::bit_cast<uint64_t>(Value)).Bytes, 8, bftDouble);
}
void TABSVariant::SetAsExtended(double Value) {
  uint8_t b[10];
  DoubleToExtended(Value, b);
  setOwned(b, 10, bftExtended);
}
void TABSVariant::SetAsAnsiString(const AnsiString& Value) {
  // Stops at an embedded zero, and the stored size includes the terminator: "abc" takes 4 bytes.
  const size_t n = std::strlen(Value.c_str());  // the value ends at an embedded zero
  setOwned(Value.c_str(), static_cast<int32_t>(n + 1), bftVarchar);
}
void TABSVariant::SetAsWideString(const std::u16string& Value) {
  size_t n = 0;
  while (n < Value.size() && Value[n] != u'\0') ++n;
  // Two bytes per unit plus a zero unit: "ab" takes 6 bytes.
  std::vector<uint8_t> bytes((n + 1) * 2, 0);
  for (size_t i = 0; i < n; ++i) PutUInt16LE(bytes.data() + 2 * i, Value[i]);
  setOwned(bytes.data(), static_cast<int32_t>(bytes.size()), bftWideVarchar);
}
void TABSVariant::SetAsZEVDate(int32_t Value) {
  setOwned(TLittleEndian(static_cast<uint32_t>(Value)).Bytes, 4, bftDate);
}
void TABSVariant::SetAsZEVTime(int32_t Value) {
  setOwned(TLittleEndian(static_cast<uint32_t>(Value)).Bytes, 4, bftTime);
}
void TABSVariant::SetAsZEVDateTime(const TABSDateTime& Value) {
  uint8_t b[TABSDateTime::Size];
  Value.Store(b);
  setOwned(b, TABSDateTime::Size, bftDateTime);
}
// Drops the fraction, so only the day is kept.
void TABSVariant::SetAsTDate(TDateTime Value) { SetAsZEVDate(DateTimeToZEVDate(Value)); }
void TABSVariant::SetAsTTime(TDateTime Value) { SetAsZEVTime(DateTimeToZEVTime(Value)); }
void TABSVariant::SetAsTDateTime(TDateTime Value) {
  SetAsZEVDateTime(DateTimeToZEVDateTime(Value));
}
void TABSVariant::SetAsBoolean(bool Value) {
  // Booleans take two bytes holding 1 or 0.
  setOwned(TLittleEndian(Value ? 1 : 0).Bytes, 2, bftLogical);
}
void TABSVariant::SetAsCurrency(double Value) {
  // Stored with the same double bits as SetAsDouble; only the type differs.
  setOwned(TLittleEndian(std::bit_cast<uint64_t>(Value)).Bytes, 8, bftCurrency);
}

// --- Accessors --------------------------------------------------------------------------------

namespace {

TRawValue rawOf(const TABSVariant& V) {
  // Every typed accessor except the two string ones raises on NULL through here.
  if (V.IsNull()) errors::Raise(errors::kValueIsNull);
  return {V.DataType(), V.Data(), V.DataSize()};
}

}  // namespace

int8_t TABSVariant::AsShortint() const {
  // The narrowing cast keeps the value because integerOf already checked the target range.
  return static_cast<int8_t>(integerOf(rawOf(*this), bftSignedInt8));
}
int16_t TABSVariant::AsSmallint() const {
  return static_cast<int16_t>(integerOf(rawOf(*this), bftSignedInt16));
}
int32_t TABSVariant::AsInteger() const {
  return static_cast<int32_t>(integerOf(rawOf(*this), bftSignedInt32));
}
int64_t TABSVariant::AsInt64() const {
  return static_cast<int64_t>(integerOf(rawOf(*this), bftSignedInt64));
}
uint8_t TABSVariant::AsByte() const {
  return static_cast<uint8_t>(integerOf(rawOf(*this), bftUnsignedInt8));
}
uint16_t TABSVariant::AsWord() const {
  return static_cast<uint16_t>(integerOf(rawOf(*this), bftUnsignedInt16));
}
uint32_t TABSVariant::AsCardinal() const {
  return static_cast<uint32_t>(integerOf(rawOf(*this), bftUnsignedInt32));
}
float TABSVariant::AsSingle() const { return singleOf(rawOf(*this)); }
double TABSVariant::AsDouble() const { return doubleOf(rawOf(*this), bftDouble); }
double TABSVariant::AsExtended() const { return doubleOf(rawOf(*this), bftExtended); }
AnsiString TABSVariant::AsAnsiString() const {
  // NULL reads as an empty string instead of raising.
  return IsNull() ? AnsiString() : textOf(rawOf(*this), bftVarchar);
}
std::u16string TABSVariant::AsWideString() const {
  return IsNull() ? std::u16string() : wideTextOf(rawOf(*this), bftWideVarchar);
}
int32_t TABSVariant::AsZEVDate() const { return dateOf(rawOf(*this)); }
int32_t TABSVariant::AsZEVTime() const { return timeOf(rawOf(*this)); }
TABSDateTime TABSVariant::AsZEVDateTime() const { return dateTimeOf(rawOf(*this)); }
TDateTime TABSVariant::AsTDate() const { return ZEVDateToDateTime(AsZEVDate()); }
TDateTime TABSVariant::AsTTime() const { return ZEVTimeToDateTime(AsZEVTime()); }
TDateTime TABSVariant::AsTDateTime() const {
  const TRawValue v = rawOf(*this);
  // Float values return as they are rather than passing through dateTimeOf, which would round the
  // time to milliseconds.
  if (kindOf(v.Type) == TKind::Float) return rawFloat(v);  // already a platform date-time
  return ZEVDateTimeToDateTime(dateTimeOf(v));
}
bool TABSVariant::AsBoolean() const { return booleanOf(rawOf(*this)); }
double TABSVariant::AsCurrency() const { return doubleOf(rawOf(*this), bftCurrency); }

// --- Cast -------------------------------------------------------------------------------------

void TABSVariant::Cast(TABSBaseFieldType NewDataType) {
  // Same type does nothing; a linked value stays linked.
  if (NewDataType == FDataType) return;
  if (IsNull()) {
    SetNull();
    FDataType = NewDataType;
    return;
  }
  // Built in a temporary, so a conversion that raises leaves this variant unchanged.
  TABSVariant result;
  switch (NewDataType) {
    case bftChar:
    case bftVarchar:
      result.SetAsAnsiString(textOf(rawOf(*this), NewDataType));
      break;
    case bftWideChar:
    case bftWideVarchar:
      result.SetAsWideString(wideTextOf(rawOf(*this), NewDataType));
      break;
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      const auto value = static_cast<uint64_t>(integerOf(rawOf(*this), NewDataType));
      // Stores the low fixedSize bytes of the checked value: -1 as bftSignedInt16 gives FF FF.
      result.SetData(TLittleEndian(value).Bytes, fixedSize(NewDataType), NewDataType);
      break;
    }
    case bftSingle:
      result.SetAsSingle(AsSingle());
      break;
    case bftDouble:
      result.SetAsDouble(AsDouble());
      break;
    case bftExtended:
      result.SetAsExtended(AsExtended());
      break;
    case bftCurrency:
      result.SetAsCurrency(AsCurrency());
      break;
    case bftDate:
      result.SetAsZEVDate(AsZEVDate());
      break;
    case bftTime:
      result.SetAsZEVTime(AsZEVTime());
      break;
    case bftDateTime:
      result.SetAsZEVDateTime(AsZEVDateTime());
      break;
    case bftLogical:
      result.SetAsBoolean(AsBoolean());
      break;
    case bftBytes:
    // Only the two byte types convert into each other; their bytes move unchanged.
    case bftVarBytes:
      // Raw bytes only move between the two byte types.
      if (FDataType != bftBytes && FDataType != bftVarBytes)
        cannotConvert(rawOf(*this), NewDataType);
      result.SetData(FPData, FDataSize, NewDataType);
      break;
    default:
      cannotConvert(rawOf(*this), NewDataType);
  }
  // Sets the requested type over the one the setter chose, such as bftChar over bftVarchar.
  result.FDataType = NewDataType;
  // Deep copy, so this variant owns the converted bytes.
  Assign(result, true);
}

// --- Compare ----------------------------------------------------------------------------------

TABSCompareResult TABSVariant::Compare(const TABSVariant& Value,
                                       const TABSCompareOptions& Options) const {
  const bool leftNull = IsNull(), rightNull = Value.IsNull();
  // With TrueFalseNullLogic NULLs get their own results; otherwise NULL sorts lowest and two NULLs
  // are equal.
  if (leftNull || rightNull) {
    if (Options.TrueFalseNullLogic)
      return leftNull && rightNull ? cmprBothNull : (leftNull ? cmprLeftNull : cmprRightNull);
    return leftNull && rightNull ? cmprEqual : (leftNull ? cmprLower : cmprGreater);
  }
  // Raises when the two types have no common comparison type.
  const TABSBaseFieldType common = commonType(FDataType, Value.FDataType);
  TABSVariant leftCopy, rightCopy;
  const TABSVariant* left = this;
  const TABSVariant* right = &Value;
  if (FDataType != common) {
    // Linking avoids copying the original; Cast then builds owned converted bytes in the copy.
    leftCopy.Assign(*this, false);
    leftCopy.Cast(common);
    left = &leftCopy;
  }
  if (Value.FDataType != common) {
    rightCopy.Assign(Value, false);
    rightCopy.Cast(common);
    right = &rightCopy;
  }
  int32_t compareLength = -1;
  // For a partial key, the right value's length limits both sides: "ABCDE" against key "ABC"
  // compares equal.
  if (Options.PartialKey && IsStringFieldType(common))
    compareLength = static_cast<int32_t>(IsWideStringFieldType(common)
                                             ? wideLength(right->FPData, right->FDataSize)
                                             : ansiLength(right->FPData, right->FDataSize));
  const int c =
      compareRaw({common, left->FPData, left->FDataSize}, {common, right->FPData, right->FDataSize},
                 Options.CaseInsensitive, compareLength);
  return c < 0 ? cmprLower : (c > 0 ? cmprGreater : cmprEqual);
}

// --- Streams ----------------------------------------------------------------------------------
//   data type   1 byte
//   null flag   1 byte, 0xFF NULL, 0 a value
//   size        int32 LE       } only for a value
//   bytes       size bytes     }

void TABSVariant::SaveToStream(TABSStream& Stream, const TStreamCodes& Codes) const {
  const uint8_t type = FDataType;
  // The type is written even for NULL, so a reloaded NULL keeps its type.
  Stream.WriteBuffer(&type, 1, Codes.DataType);
  const uint8_t nullFlag = IsNull() ? 0xFF : 0;
  Stream.WriteBuffer(&nullFlag, 1, Codes.NullFlag);
  if (IsNull()) return;
  uint8_t size[4];
  // Size and bytes follow only for a value, each written with its own code from Codes.
  PutInt32LE(size, FDataSize);
  Stream.WriteBuffer(size, 4, Codes.DataSize);
  Stream.WriteBuffer(FPData, FDataSize, Codes.Data);
}

// Everything is read before the variant changes, so a failed read leaves it as it was.
void TABSVariant::LoadFromStream(TABSStream& Stream, const TStreamCodes& Codes) {
  uint8_t type = 0, nullFlag = 0;
  Stream.ReadBuffer(&type, 1, Codes.DataType);
  Stream.ReadBuffer(&nullFlag, 1, Codes.NullFlag);
  const auto dataType = static_cast<TABSBaseFieldType>(type);
  // Any non-zero flag reads as NULL, not only the 0xFF the writer uses.
  if (nullFlag != 0) {
    SetNull();
    FDataType = dataType;
    return;
  }
  uint8_t sizeBytes[4];
  Stream.ReadBuffer(sizeBytes, 4, Codes.DataSize);
  const int32_t size = GetInt32LE(sizeBytes);
  // Codes.Data becomes the error code, with the position, stream size, size asked and bytes left
  // as arguments.
  if (size < 0)  // a damaged record: the bytes it announces cannot be read
    throw EABSException(Codes.Data, errors::kStreamReadError.Text,
                        {Stream.GetPosition(), Stream.GetSize(), size, 0});
  // More bytes than the stream holds fail as the short read they are, before a damaged size
  // can ask for gigabytes.
  const int64_t left = Stream.GetSize() - Stream.GetPosition();
  if (size > left)
    throw EABSException(Codes.Data, errors::kStreamReadError.Text,
                        {Stream.GetPosition(), Stream.GetSize(), size, left});
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  Stream.ReadBuffer(bytes.data(), size, Codes.Data);
  // A size of 0 yields an empty, non-NULL value.
  setOwned(bytes.data(), size, dataType);
}

}  // namespace zev
