/*
 * Maps between three type vocabularies (declared types, storage types and dataset field types)
 * through one constant table that is scanned from the top, so every lookup takes the first
 * matching row and the row order fixes the default in each direction. Beside it sit range tests
 * over the enum codes, the memory and disk byte counts of each storage type, and the encodings of
 * dates, times and 80-bit extended floats. Nothing here keeps state: each function reads only
 * constants and its arguments.
 */
#include "engine/values/ZEVTypes.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVExcept.h"
#include "engine/values/ZEVTableErrors.h"

namespace zev {

namespace {

// The order decides the defaults of every lookup.
constexpr TABSTypeTableRow kTypeTable[] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};
constexpr int kTypeTableSize = sizeof kTypeTable / sizeof kTypeTable[0];
// Pins the row count, so adding or removing a row must also change this assertion and the count
// the header documents.
static_assert(kTypeTableSize == 62);

// Returns the first row the predicate accepts, or nullptr; a later row is reachable only through a
// key that no earlier row shares.
template <class Match>
const TABSTypeTableRow* firstRow(Match&& Matches) {
  for (const TABSTypeTableRow& row : kTypeTable)
    if (Matches(row)) return &row;
  return nullptr;
}

}  // namespace

const TABSTypeTableRow* TypeTable() { return kTypeTable; }
int TypeTableSize() { return kTypeTableSize; }

// aftUnknown has no row and raises, with the numeric code as the message argument.
TABSBaseFieldType AdvancedFieldTypeToBaseFieldType(TABSAdvancedFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.AdvancedType == Type; });
  if (!row) throw EABSException(errors::kUnsupportedAdvancedType.Code,
                                errors::kUnsupportedAdvancedType.Text,
                                {std::to_string(static_cast<int>(Type))});
  return row->BaseType;
}

// Many rows share a storage type, so the first wins: bftChar gives aftChar (not aftGuid) and
// bftSignedInt32 gives aftInteger (not aftAutoInc); bftUnknown and bftBFile have no row and raise.
TABSAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TABSBaseFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.BaseType == Type; });
  if (!row) throw EABSException(errors::kUnsupportedBaseType.Code,
                                errors::kUnsupportedBaseType.Text,
                                {std::to_string(static_cast<int>(Type))});
  return row->AdvancedType;
}

// ftSmallint gives aftSmallint rather than aftShortint, ftBCD reaches the second FLOAT row and
// gives aftDouble; dataset types with no row, such as ftVariant, raise.
TABSAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.DataType == Type; });
  if (!row) throw EABSException(errors::kUnknownFieldDataType.Code,
                                errors::kUnknownFieldDataType.Text,
                                {std::to_string(static_cast<int>(Type))});
  return row->AdvancedType;
}

// Unlike the lookups above, an unmatched type answers ftUnknown instead of raising.
TFieldType AdvancedFieldTypeToFieldType(TABSAdvancedFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.AdvancedType == Type; });
  return row ? row->DataType : ftUnknown;
}

// The name comes from the first row with the type: aftDouble is named FLOAT, not DOUBLE, and
// aftBoolean LOGICAL.
AnsiString AdvancedFieldTypeName(TABSAdvancedFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.AdvancedType == Type; });
  return row ? row->SQLName : "Unknown";
}

// bftSignedInt32 reads INTEGER and bftClob MEMO; error messages use this, so it never raises.
AnsiString BaseFieldTypeName(TABSBaseFieldType Type) {
  const auto* row = firstRow([&](const TABSTypeTableRow& Row) { return Row.BaseType == Type; });
  return row ? row->SQLName : "Unknown";
}

// These class tests rely on each class occupying a contiguous run of enum codes; inserting a code
// inside a run changes membership.
bool IsStringFieldType(TABSBaseFieldType Type) { return Type >= bftChar && Type <= bftWideVarchar; }
bool IsWideStringFieldType(TABSBaseFieldType Type) {
  return Type == bftWideChar || Type == bftWideVarchar;
}
bool IsBLOBFieldType(TABSBaseFieldType Type) { return Type >= bftBlob && Type <= bftWideClob; }
bool IsNumericFieldType(TABSBaseFieldType Type) {
  // Single, Double and Extended count as numeric and Logical does not; Currency lies outside the
  // run and is added on its own.
  return (Type >= bftSignedInt8 && Type <= bftExtended) || Type == bftCurrency;
}
bool IsDateTimeFieldType(TABSBaseFieldType Type) { return Type >= bftDate && Type <= bftDateTime; }
bool IsAutoincFieldType(TABSAdvancedFieldType Type) {
  return Type >= aftAutoInc && Type <= aftAutoIncCardinal;
}
bool IsBLOBAdvancedFieldType(TABSAdvancedFieldType Type) {
  return Type >= aftBlob && Type <= aftWideMemo;
}
bool IsWideStringAdvancedFieldType(TABSAdvancedFieldType Type) {
  return Type == aftWideChar || Type == aftWideString;
}
// Guid counts with the strings because the table stores it as bftChar.
bool IsStringLikeAdvancedFieldType(TABSAdvancedFieldType Type) {
  return (Type >= aftChar && Type <= aftWideString) || Type == aftGuid;
}

// FieldSize matters only for the string and byte types; every other type has a fixed count and
// ignores it.
int32_t GetMemoryDataSize(TABSBaseFieldType Type, int32_t FieldSize) {
  switch (Type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      // One byte beyond the declared size: a 10-character CHAR takes 11 bytes.
      return FieldSize + 1;
    case bftWideChar:
    case bftWideVarchar:
      // Two bytes per character, the extra one included: 10 wide characters take 22 bytes.
      return (FieldSize + 1) * 2;
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftCurrency:
    case bftDateTime:
      return 8;
    case bftExtended:
      return 10;
    case bftBlob:
    case bftClob:
    case bftWideClob:
      // BLOB types hold a fixed-size slot in the record rather than their content.
      return kBLOBMemorySlotSize;
    default:
      // bftUnknown and bftBFile land here; BaseFieldTypeName names them Unknown since no row
      // carries them.
      throw EABSException(errors::kUnknownDataTypeSize.Code, errors::kUnknownDataTypeSize.Text,
                          {BaseFieldTypeName(Type)});
  }
}

int32_t GetDiskDataSize(TABSBaseFieldType Type, int32_t FieldSize) {
  // Only the BLOB slot differs, 6 bytes on disk against 10 in memory; all other types have one
  // size for both.
  return IsBLOBFieldType(Type) ? kBLOBDiskSlotSize : GetMemoryDataSize(Type, FieldSize);
}

// --- Dates and times ------------------------------------------------------------------------

int32_t DateTimeToZEVDate(TDateTime Value) {
  // Truncates toward zero: 1.75 gives day kDateDelta + 1 and -1.25 gives kDateDelta - 1.
  return static_cast<int32_t>(std::trunc(Value)) + kDateDelta;
}

int32_t DateTimeToZEVTime(TDateTime Value) {
  // The fraction is taken as a magnitude, so -1.25 yields 0.25 of a day, matching how negative
  // platform date-times carry their time.
  const double fraction = std::fabs(Value - std::trunc(Value));
  // Rounds to the nearest millisecond: 0.25 gives 21600000.
  return static_cast<int32_t>(std::llround(fraction * kMSecsPerDay));
}

TDateTime ZEVDateToDateTime(int32_t Date) { return static_cast<double>(Date) - kDateDelta; }

TDateTime ZEVTimeToDateTime(int32_t Time) { return static_cast<double>(Time) / kMSecsPerDay; }

// Two little-endian int32 in the order Store writes them, so the slot layout does not depend on
// the host.
void TABSDateTime::Load(const uint8_t* Buffer) {
  Date = GetInt32LE(Buffer);
  Time = GetInt32LE(Buffer + 4);
}

void TABSDateTime::Store(uint8_t* Buffer) const {
  PutInt32LE(Buffer, Date);
  PutInt32LE(Buffer + 4, Time);
}

TABSDateTime DateTimeToZEVDateTime(TDateTime Value) {
  return {DateTimeToZEVDate(Value), DateTimeToZEVTime(Value)};
}

// Negative platform date-times (before 30 December 1899) keep the time as a positive fraction
// of their day, as the platform writes them.
TDateTime ZEVDateTimeToDateTime(const TABSDateTime& Value) {
  // Example: Date kDateDelta - 1 with Time 21600000 gives days -1 and time 0.25, hence -1.25,
  // which DateTimeToZEVDateTime maps back to the same pair.
  const double days = ZEVDateToDateTime(Value.Date);
  const double time = ZEVTimeToDateTime(Value.Time);
  return days < 0 ? days - time : days + time;
}

// --- 80-bit extended ------------------------------------------------------------------------
// Sign and 15-bit exponent (bias 16383) in the top two bytes, a 64-bit mantissa with an
// explicit integer bit below them.

void DoubleToExtended(double Value, uint8_t* Extended) {
  // Starting from ten zero bytes, a zero input stays all zero apart from the sign bit: -0.0 gives
  // top word 0x8000.
  std::memset(Extended, 0, 10);
  uint64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  const bool negative = bits >> 63;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint16_t top = negative ? 0x8000 : 0;
  uint64_t mantissa = 0;
  if (exponent == 0x7FF) {  // infinities and NaNs
    top |= 0x7FFF;
    // Infinity keeps a zero fraction under the integer bit while a NaN keeps its payload, so
    // ExtendedToDouble can tell the two apart.
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent != 0 || fraction != 0) {
    // Re-biases from 1023 to 16383: 1.0 has exponent 1023, so e is 0, the top word 16383 and the
    // mantissa 1 << 63.
    int e = exponent - 1023;
    // Subnormals have no hidden bit; the fraction is shifted up until bit 52 is set, lowering e
    // once per shift, so the smallest one (fraction 1) needs 52 shifts, reaching e = -1074 and a
    // biased exponent of 15309.
    if (exponent == 0) {  // subnormal: normalise
      e = -1022;
      while (!(fraction & (uint64_t{1} << 52))) {
        fraction <<= 1;
        --e;
      }
      // Clears bit 52 because the explicit integer bit is set separately below.
      fraction &= (uint64_t{1} << 52) - 1;
    }
    top |= static_cast<uint16_t>(e + 16383);
    // The 52 fraction bits sit just under the integer bit at 63 and the low 11 bits stay zero, so
    // no precision is lost.
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  }
  // Mantissa in bytes 0 to 7, sign and exponent in bytes 8 and 9, both little-endian.
  PutInt64LE(Extended, static_cast<int64_t>(mantissa));
  PutInt16LE(Extended + 8, static_cast<int16_t>(top));
}

// Reads the value as the 64-bit mantissa times 2 to the power exponent - 16383 - 63; converting
// the mantissa to double rounds it to 53 bits.
double ExtendedToDouble(const uint8_t* Extended) {
  const uint64_t mantissa = static_cast<uint64_t>(GetInt64LE(Extended));
  const uint16_t top = static_cast<uint16_t>(GetInt16LE(Extended + 8));
  const bool negative = top & 0x8000;
  const int exponent = top & 0x7FFF;
  double value;
  // Shifting out the integer bit leaves the fraction: non-zero means NaN, zero means infinity.
  if (exponent == 0x7FFF)
    value = (mantissa << 1) ? std::nan("") : HUGE_VAL;
  else
    value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -value : value;
}

}  // namespace zev
