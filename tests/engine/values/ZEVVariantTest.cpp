// TABSVariant: NULL handling, linked and copied data, conversions and Cast round trips,
// comparison (NULL rules, collation, partial keys, type promotion), the raw value comparison,
// stream records and the slot size check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/ZEVEndian.h"
#include "engine/os/ZEVStream.h"
#include "engine/values/ZEVVariant.h"
#include "tests/engine/base/EngineErrorOf.h"

namespace {

using namespace zev;

// Builds the text that errorOf is expected to return: the message followed by the native error
// code.
std::string withCode(const std::string& Message, int Code) {
  return Message + " - Native error: " + std::to_string(Code);
}

// Copies exactly DataSize bytes from Data, so tests compare the stored encoding, terminators
// included, rather than a converted value.
std::vector<uint8_t> bytesOf(const TABSVariant& V) {
  return std::vector<uint8_t>(V.Data(), V.Data() + V.DataSize());
}

TABSVariant ansi(const AnsiString& Text) {
  TABSVariant v;
  v.SetAsAnsiString(Text);
  return v;
}

TABSVariant wide(const std::u16string& Text) {
  TABSVariant v;
  v.SetAsWideString(Text);
  return v;
}

TABSVariant integer(int32_t Value) {
  TABSVariant v;
  v.SetAsInteger(Value);
  return v;
}

// --- NULL -------------------------------------------------------------------------------------

TEST(ZEVVariantNull, SetNullKeepsTheTypeClearForgetsItAndValuesAreRefused) {
  // A default variant is a NULL of bftUnknown; constructing with a type gives a NULL that already
  // carries that type.
  TABSVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);
  EXPECT_TRUE(TABSVariant(bftDate).IsNull());
  EXPECT_EQ(TABSVariant(bftDate).DataType(), bftDate);

  v.SetAsInteger(7);
  EXPECT_FALSE(v.IsNull());
  // SetNull drops the bytes (DataSize 0) but keeps bftSignedInt32; typed getters then raise 30016,
  // while AsAnsiString returns an empty string.
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.DataSize(), 0);
  int code = 0;
  EXPECT_EQ(errorOf([&] { v.AsInteger(); }, &code), withCode("Value is Null", 30016));
  EXPECT_EQ(code, 30016);
  EXPECT_EQ(errorOf([&] { v.AsZEVDateTime(); }), withCode("Value is Null", 30016));
  EXPECT_EQ(v.AsAnsiString(), "");
  v.Cast(bftVarchar);  // NULL stays NULL, of the new type
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  // Only Clear resets the type to bftUnknown.
  v.Clear();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);

  // A null pointer makes the value NULL whatever size is passed.
  v.SetData(nullptr, 4, bftSignedInt32);  // no data is NULL
  EXPECT_TRUE(v.IsNull());
}

TEST(ZEVVariantNull, StringsOfSizeZeroOrOneAreEmptyNotNull) {
  // Size 0 carries no bytes at all and size 1 only the terminator; both read as an empty string
  // that is not NULL and equals ansi("").
  for (int32_t size : {0, 1}) {
    TABSVariant v;
    v.SetData("", size, bftVarchar);
    EXPECT_FALSE(v.IsNull()) << size;
    EXPECT_EQ(v.AsAnsiString(), "") << size;
    EXPECT_EQ(v.Compare(ansi("")), cmprEqual) << size;
  }
}

TEST(ZEVVariantCompare, NullSidesFollowTheNullRules) {
  struct Case {
    bool LeftNull, RightNull, ThreeValued;
    TABSCompareResult Expected;
  };
  const Case cases[] = {
      {true, false, false, cmprLower},    {false, true, false, cmprGreater},
      {true, true, false, cmprEqual},     {true, false, true, cmprLeftNull},
      {false, true, true, cmprRightNull}, {true, true, true, cmprBothNull},
      {false, false, true, cmprEqual},
  };
  for (const Case& c : cases) {
    // Without TrueFalseNullLogic a NULL sorts below any value and two NULLs are equal; with it,
    // each NULL pattern gets its own result, and two non-NULL values still compare normally.
    const TABSVariant left = c.LeftNull ? TABSVariant(bftSignedInt32) : integer(5);
    // A NULL of another type: the NULL rules come before any type check.
    const TABSVariant right = c.RightNull ? TABSVariant(bftBlob) : integer(5);
    // The designated initializer sets one option of the compare settings and leaves the others at
    // their defaults.
    EXPECT_EQ(left.Compare(right, {.TrueFalseNullLogic = c.ThreeValued}), c.Expected)
        << c.LeftNull << c.RightNull << c.ThreeValued;
  }
}

// --- Linked and copied data -------------------------------------------------------------------

TEST(ZEVVariantData, LinkedDataFollowsItsSourceCopiedDataDoesNot) {
  // The last SetData argument chooses between keeping a pointer into row (false) and copying its
  // four bytes (true); Assign takes the same choice, and the copy constructor copies.
  uint8_t row[4];
  PutInt32LE(row, 1000);
  TABSVariant linked, copied;
  linked.SetData(row, 4, bftSignedInt32, false);
  copied.SetData(row, 4, bftSignedInt32, true);
  TABSVariant assignedLinked, assignedCopied;
  assignedLinked.Assign(linked, false);
  assignedCopied.Assign(linked, true);
  const TABSVariant constructed(linked);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_TRUE(assignedLinked.IsDataLinked());
  EXPECT_FALSE(copied.IsDataLinked());
  EXPECT_FALSE(assignedCopied.IsDataLinked());
  EXPECT_FALSE(constructed.IsDataLinked());

  // Rewriting row shows which variants still point into it: only the two linked ones read -2.
  PutInt32LE(row, -2);
  EXPECT_EQ(linked.AsInteger(), -2);
  EXPECT_EQ(assignedLinked.AsInteger(), -2);
  EXPECT_EQ(copied.AsInteger(), 1000);
  EXPECT_EQ(assignedCopied.AsInteger(), 1000);
  EXPECT_EQ(constructed.AsInteger(), 1000);

  linked.SetAsInteger(5);  // a setter takes owned bytes and leaves the row alone
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(GetInt32LE(row), -2);

  TABSVariant self = ansi("xabc");  // a link into its own bytes would dangle: copied
  // The source is the 'a', 'b', 'c' and terminator after the leading 'x', four bytes inside the
  // very buffer that SetData is about to replace.
  self.SetData(self.Data() + 1, 4, bftVarchar, false);
  EXPECT_FALSE(self.IsDataLinked());
  EXPECT_EQ(self.AsAnsiString(), "abc");
}

TEST(ZEVVariantData, CopyDataToAddressRefusesASmallerSlot) {
  // DataSize counts the terminator, so "abc" needs 4 bytes.
  const TABSVariant v = ansi("abc");
  ASSERT_EQ(v.DataSize(), 4);
  uint8_t slot[6] = {9, 9, 9, 9, 9, 9};
  int code = 0;
  // A 3-byte slot raises 20056 before anything is written, so slot[0] keeps its 9; a slot of
  // exactly 4 takes the bytes and leaves the rest of the buffer untouched.
  EXPECT_EQ(errorOf([&] { v.CopyDataToAddress(slot, 3); }, &code),
            withCode("Buffer size exceeded", 20056));
  EXPECT_EQ(code, 20056);
  EXPECT_EQ(slot[0], 9);
  v.CopyDataToAddress(slot, 4);
  const uint8_t expected[] = {'a', 'b', 'c', 0, 9, 9};
  EXPECT_EQ(std::memcmp(slot, expected, sizeof expected), 0);
}

// --- Conversions ------------------------------------------------------------------------------

struct RoundTripCase {
  // Name labels failures, Set fills an empty variant, Type is the storage type that Set must
  // produce, and Text is the expected string form.
  const char* Name;
  std::function<void(TABSVariant&)> Set;
  TABSBaseFieldType Type;
  const char* Text;
};

TEST(ZEVVariantCast, EveryTypeRoundTripsThroughBothStringTypes) {
  const RoundTripCase cases[] = {
      {"int8", [](TABSVariant& v) { v.SetAsShortint(-128); }, bftSignedInt8, "-128"},
      {"int16", [](TABSVariant& v) { v.SetAsSmallint(-32768); }, bftSignedInt16, "-32768"},
      {"int32", [](TABSVariant& v) { v.SetAsInteger(2147483647); }, bftSignedInt32, "2147483647"},
      {"int64", [](TABSVariant& v) { v.SetAsInt64(std::numeric_limits<int64_t>::min()); },
       bftSignedInt64, "-9223372036854775808"},
      {"uint8", [](TABSVariant& v) { v.SetAsByte(255); }, bftUnsignedInt8, "255"},
      {"uint16", [](TABSVariant& v) { v.SetAsWord(65535); }, bftUnsignedInt16, "65535"},
      {"uint32", [](TABSVariant& v) { v.SetAsCardinal(4294967295u); }, bftUnsignedInt32,
       "4294967295"},
      {"single", [](TABSVariant& v) { v.SetAsSingle(0.1f); }, bftSingle, "0.1"},
      {"double", [](TABSVariant& v) { v.SetAsDouble(0.1); }, bftDouble, "0.1"},
      {"double big", [](TABSVariant& v) { v.SetAsDouble(-1.2345678901234567e300); }, bftDouble,
       "-1.2345678901234567e+300"},
      {"extended", [](TABSVariant& v) { v.SetAsExtended(1.0 / 3); }, bftExtended,
       "0.3333333333333333"},
      {"currency", [](TABSVariant& v) { v.SetAsCurrency(12.34); }, bftCurrency, "12.34"},
      {"date first", [](TABSVariant& v) { v.SetAsZEVDate(1); }, bftDate, "0001-01-01"},
      {"date 1899", [](TABSVariant& v) { v.SetAsTDate(0.0); }, bftDate, "1899-12-30"},
      {"date leap", [](TABSVariant& v) { v.SetAsTDate(36526 + 59); }, bftDate, "2000-02-29"},
      {"time", [](TABSVariant& v) { v.SetAsZEVTime(45296789); }, bftTime, "12:34:56.789"},
      {"time whole", [](TABSVariant& v) { v.SetAsZEVTime(0); }, bftTime, "00:00:00"},
      {"datetime",
       [](TABSVariant& v) {
         // Day 730120 is 2000-01-01 (693594 + 36526), and 86399001 ms is 23:59:59 plus 1 ms.
         v.SetAsZEVDateTime({730120, 86399001});
       },
       bftDateTime, "2000-01-01 23:59:59.001"},
      {"true", [](TABSVariant& v) { v.SetAsBoolean(true); }, bftLogical, "TRUE"},
      {"false", [](TABSVariant& v) { v.SetAsBoolean(false); }, bftLogical, "FALSE"},
      {"char", [](TABSVariant& v) { v.SetData("Caf\xE9", 5, bftChar); }, bftChar, "Caf\xE9"},
      {"wide", [](TABSVariant& v) { v.SetAsWideString(u"Caf\u00E9"); }, bftWideVarchar, "Caf\xE9"},
  };
  // Each value is cast to a string type, checked as text, cast back and compared byte for byte
  // with the original, so text forms must be exact: 0.1f prints as "0.1" and still parses back to
  // the same single, and one third keeps all 10 extended bytes. In the same way, 36526 + 59 is
  // 2000-02-29, 45296789 ms is 12:34:56.789, and a whole-second time prints without a fraction.
  for (const RoundTripCase& c : cases) {
    for (TABSBaseFieldType via : {bftVarchar, bftWideVarchar}) {
      TABSVariant v;
      c.Set(v);
      ASSERT_EQ(v.DataType(), c.Type) << c.Name;
      const std::vector<uint8_t> original = bytesOf(v);
      v.Cast(via);
      EXPECT_EQ(v.DataType(), via) << c.Name;
      EXPECT_EQ(v.AsAnsiString(), c.Text) << c.Name;
      v.Cast(c.Type);
      EXPECT_EQ(v.DataType(), c.Type) << c.Name;
      EXPECT_EQ(bytesOf(v), original) << c.Name << " via " << int(via);
    }
  }
}

TEST(ZEVVariantCast, SameTypeIsExactAndStorageEncodingsAreTheFieldSlots) {
  uint8_t extended[10] = {1, 2, 3, 4, 5, 6, 7, 0x80, 0xFF, 0x3F};  // more than a double holds
  TABSVariant v;
  v.SetData(extended, 10, bftExtended);
  // Casting to the type a value already has keeps its bytes, so the low mantissa bits that a
  // double could not hold survive.
  v.Cast(bftExtended);
  EXPECT_EQ(std::memcmp(v.Data(), extended, 10), 0);

  // Wide strings are UTF-16 little-endian with a two-byte zero terminator, ANSI strings have a
  // one-byte terminator, and a boolean is a 16-bit little-endian 1.
  EXPECT_EQ(bytesOf(wide(u"A\u20AC")), (std::vector<uint8_t>{0x41, 0, 0xAC, 0x20, 0, 0}));
  EXPECT_EQ(bytesOf(ansi("ab")), (std::vector<uint8_t>{'a', 'b', 0}));
  TABSVariant b;
  b.SetAsBoolean(true);
  EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 0}));
  b.SetData("\x00\x01", 2, bftLogical);  // any non-zero 16-bit value is true
  EXPECT_TRUE(b.AsBoolean());
  TABSVariant d;
  d.SetAsTDateTime(-1.25);  // before 1899: the day before, six hours in
  EXPECT_EQ(d.AsZEVDateTime().Date, 693593);
  EXPECT_EQ(d.AsZEVDateTime().Time, 21600000);
  // AsTDateTime rebuilds -1.25 from day 693593 and the positive six-hour time.
  EXPECT_DOUBLE_EQ(d.AsTDateTime(), -1.25);
}

TEST(ZEVVariantCast, NumbersWidenAndNarrowWithinRange) {
  TABSVariant v;
  // -5 passes through int64, double and int16 unchanged because it fits each of them.
  v.SetAsShortint(-5);
  v.Cast(bftSignedInt64);
  EXPECT_EQ(v.AsInt64(), -5);
  v.Cast(bftDouble);
  EXPECT_EQ(v.AsDouble(), -5.0);
  v.Cast(bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), -5);

  v.SetAsCardinal(4294967295u);
  // The full unsigned 32-bit range fits in a signed 64-bit value.
  EXPECT_EQ(v.AsInt64(), 4294967295);
  v.SetAsDouble(2.5);
  EXPECT_EQ(v.AsInteger(), 3);  // to the nearest, halves away from zero
  v.SetAsDouble(-2.6);
  // -2.6 rounds to -3, the nearest integer, not to -2 as truncation would give.
  EXPECT_EQ(v.AsInt64(), -3);
  v.SetAsDouble(0.1);
  // Narrowing 0.1 to a single gives the nearest single, the same value as the 0.1f literal.
  EXPECT_EQ(v.AsSingle(), 0.1f);
  v.SetAsSingle(0.1f);
  EXPECT_EQ(v.AsDouble(), static_cast<double>(0.1f));
  v.SetAsInteger(0);
  EXPECT_FALSE(v.AsBoolean());
  v.SetAsBoolean(true);
  EXPECT_EQ(v.AsByte(), 1);
  v.SetAsCurrency(99.5);
  EXPECT_EQ(v.AsExtended(), 99.5);

  struct OutOfRange {
    const char* Name;
    std::function<void(TABSVariant&)> Set;
    std::function<void(const TABSVariant&)> Get;
    const char* Message;
  };
  // Each value lies outside its target's range; the message quotes the value as its own type
  // prints it, so the double 1e20 appears as '1e+20', and all cases share code 30048.
  const OutOfRange cases[] = {
      {"300 to int8", [](TABSVariant& x) { x.SetAsInt64(300); },
       [](const TABSVariant& x) { x.AsShortint(); }, "Cannot convert '300' to SHORTINT"},
      {"-1 to uint32", [](TABSVariant& x) { x.SetAsInteger(-1); },
       [](const TABSVariant& x) { x.AsCardinal(); }, "Cannot convert '-1' to CARDINAL"},
      {"1e20 to int64", [](TABSVariant& x) { x.SetAsDouble(1e20); },
       [](const TABSVariant& x) { x.AsInt64(); }, "Cannot convert '1e+20' to LARGEINT"},
      {"65536 to word", [](TABSVariant& x) { x.SetAsCardinal(65536); },
       [](const TABSVariant& x) { x.AsWord(); }, "Cannot convert '65536' to WORD"},
      {"1e300 to single", [](TABSVariant& x) { x.SetAsDouble(1e300); },
       [](const TABSVariant& x) { x.AsSingle(); }, "Cannot convert '1e+300' to SINGLE"},
  };
  for (const OutOfRange& c : cases) {
    TABSVariant x;
    c.Set(x);
    EXPECT_EQ(errorOf([&] { c.Get(x); }), withCode(c.Message, 30048)) << c.Name;
  }
}

TEST(ZEVVariantCast, StringsBecomeNumbersDatesAndBooleans) {
  // Parsing accepts surrounding spaces and a leading plus sign, reaches the int64 minimum, and
  // takes exponent notation.
  EXPECT_EQ(ansi(" 42 ").AsInteger(), 42);
  EXPECT_EQ(ansi("+7").AsSmallint(), 7);
  EXPECT_EQ(ansi("-9223372036854775808").AsInt64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ansi("1.5e3").AsDouble(), 1500.0);
  EXPECT_EQ(wide(u"-0.25").AsCurrency(), -0.25);
  // A date string gives day 730120 as a ZEV date and 36526 as a platform date; a fraction of a
  // second such as .7 means 700 ms.
  EXPECT_EQ(ansi("2000-01-01").AsZEVDate(), 730120);
  EXPECT_EQ(ansi("2000-01-01").AsTDate(), 36526.0);
  EXPECT_EQ(ansi("12:34:56.7").AsZEVTime(), 45296700);
  EXPECT_DOUBLE_EQ(ansi("2000-01-01 06:00:00").AsTDateTime(), 36526.25);
  EXPECT_EQ(ansi("2000-01-01").AsZEVDateTime().Time, 0);
  // Boolean names match regardless of case, and numeric text is true when non-zero.
  EXPECT_TRUE(ansi("true").AsBoolean());
  EXPECT_FALSE(ansi("False").AsBoolean());
  EXPECT_TRUE(ansi("2").AsBoolean());
  EXPECT_FALSE(ansi("0").AsBoolean());

  TABSVariant d;
  // Storing a platform date drops its time part, so 36526.75 prints as the date alone.
  d.SetAsTDate(36526.75);
  EXPECT_EQ(d.AsAnsiString(), "2000-01-01");
  d.SetAsTTime(0.75);
  EXPECT_EQ(d.AsAnsiString(), "18:00:00");
  d.Cast(bftDateTime);  // a time alone falls on day 0
  EXPECT_EQ(d.AsAnsiString(), "1899-12-30 18:00:00");
  d.SetAsDouble(36526.5);  // a float is a platform date-time
  // The integer part 36526 gives day 730120, and the .5 gives 43200000 ms, which is noon.
  EXPECT_EQ(d.AsZEVDate(), 730120);
  EXPECT_EQ(d.AsZEVTime(), 43200000);
}

TEST(ZEVVariantCast, MissingConversionsFailWithTheValueAndTheTargetType) {
  struct Case {
    const char* Name;
    std::function<void(TABSVariant&)> Set;
    std::function<void(TABSVariant&)> Convert;
    const char* Message;
  };
  // Every failed conversion raises 30048 and quotes the value in its string form; bytes and blobs
  // appear as hex, two digits per byte.
  const Case cases[] = {
      {"text to integer", [](TABSVariant& v) { v.SetAsAnsiString("12abc"); },
       [](TABSVariant& v) { v.AsInteger(); }, "Cannot convert '12abc' to INTEGER"},
      {"text to float", [](TABSVariant& v) { v.SetAsAnsiString("1,5"); },
       [](TABSVariant& v) { v.Cast(bftDouble); }, "Cannot convert '1,5' to FLOAT"},
      {"no leap day", [](TABSVariant& v) { v.SetAsAnsiString("2023-02-29"); },
       [](TABSVariant& v) { v.Cast(bftDate); }, "Cannot convert '2023-02-29' to DATE"},
      {"bad time", [](TABSVariant& v) { v.SetAsAnsiString("24:00:00"); },
       [](TABSVariant& v) { v.AsZEVTime(); }, "Cannot convert '24:00:00' to TIME"},
      {"bad boolean", [](TABSVariant& v) { v.SetAsAnsiString("yes"); },
       [](TABSVariant& v) { v.AsBoolean(); }, "Cannot convert 'yes' to LOGICAL"},
      {"bytes to date", [](TABSVariant& v) { v.SetData("\x01\xAB", 2, bftBytes); },
       [](TABSVariant& v) { v.Cast(bftDate); }, "Cannot convert '01AB' to DATE"},
      {"blob to number", [](TABSVariant& v) { v.SetData("\x00\x00\x00\x00\x00\x10", 6, bftBlob); },
       [](TABSVariant& v) { v.AsDouble(); }, "Cannot convert '000000000010' to FLOAT"},
      {"number to bytes", [](TABSVariant& v) { v.SetAsInteger(3); },
       [](TABSVariant& v) { v.Cast(bftVarBytes); }, "Cannot convert '3' to VARBYTES"},
      {"date to integer", [](TABSVariant& v) { v.SetAsZEVDate(1); },
       [](TABSVariant& v) { v.AsInteger(); }, "Cannot convert '0001-01-01' to INTEGER"},
      {"time to date", [](TABSVariant& v) { v.SetAsZEVTime(1); },
       [](TABSVariant& v) { v.Cast(bftDate); }, "Cannot convert '00:00:00.001' to DATE"},
  };
  for (const Case& c : cases) {
    TABSVariant v;
    c.Set(v);
    const std::vector<uint8_t> before = bytesOf(v);
    const TABSBaseFieldType type = v.DataType();
    int code = 0;
    // Convert runs inside errorOf, so the raised error is caught and v can still be inspected
    // afterwards.
    EXPECT_EQ(errorOf([&] { c.Convert(v); }, &code), withCode(c.Message, 30048)) << c.Name;
    EXPECT_EQ(code, 30048) << c.Name;
    EXPECT_EQ(v.DataType(), type) << c.Name;  // a failed Cast changes nothing
    EXPECT_EQ(bytesOf(v), before) << c.Name;
  }
}

// --- Compare ----------------------------------------------------------------------------------

TEST(ZEVVariantCompare, StringsByCollationWithCaseAndPartialKeys) {
  // Strings compare case-sensitively unless CaseInsensitive is set, and character by character
  // rather than by length.
  EXPECT_EQ(ansi("abc").Compare(ansi("ABD"), {.CaseInsensitive = true}), cmprLower);
  EXPECT_EQ(ansi("abc").Compare(ansi("ABC"), {.CaseInsensitive = true}), cmprEqual);
  EXPECT_NE(ansi("abc").Compare(ansi("ABC")), cmprEqual);
  EXPECT_EQ(ansi("b").Compare(ansi("ab")), cmprGreater);  // not by length

  // PartialKey compares only over the right side's length: "abc" matches the key "ab", but "ab"
  // against the key "abc" is still lower.
  EXPECT_EQ(ansi("abc").Compare(ansi("ab"), {.PartialKey = true}), cmprEqual);
  EXPECT_EQ(ansi("ab").Compare(ansi("abc"), {.PartialKey = true}), cmprLower);
  EXPECT_EQ(ansi("abc").Compare(ansi("ab")), cmprGreater);
  EXPECT_EQ(ansi("ABX").Compare(ansi("ab"), {.CaseInsensitive = true, .PartialKey = true}),
            cmprEqual);
  EXPECT_EQ(wide(u"abc").Compare(wide(u"ab"), {.PartialKey = true}), cmprEqual);

  // Mixed widths compare as wide strings.
  EXPECT_EQ(wide(u"abc").Compare(ansi("ABD"), {.CaseInsensitive = true}), cmprLower);
  EXPECT_EQ(ansi("Caf\xE9").Compare(wide(u"Caf\u00E9")), cmprEqual);
}

TEST(ZEVVariantCompare, DifferentTypesMeetInACommonType) {
  TABSVariant minusOne, maxCardinal, half, date, dateTime, flag, money;
  minusOne.SetAsShortint(-1);
  maxCardinal.SetAsCardinal(4294967295u);
  half.SetAsDouble(2.5);
  date.SetAsZEVDate(730120);
  dateTime.SetAsZEVDateTime({730120, 0});
  flag.SetAsBoolean(true);
  money.SetAsCurrency(2.5);

  EXPECT_EQ(minusOne.Compare(maxCardinal), cmprLower);  // signed 64-bit, not unsigned 32
  EXPECT_EQ(maxCardinal.Compare(minusOne), cmprGreater);
  // An integer against a double compares as floating point: 3 is above 2.5 and 2 below it, where
  // truncating 2.5 would have made 2 equal.
  EXPECT_EQ(integer(3).Compare(half), cmprGreater);
  EXPECT_EQ(integer(2).Compare(half), cmprLower);
  EXPECT_EQ(half.Compare(money), cmprEqual);
  // A date equals a date-time at time 0 on the same day, and becomes lower once that time is 1 ms.
  EXPECT_EQ(date.Compare(dateTime), cmprEqual);
  dateTime.SetAsZEVDateTime({730120, 1});
  EXPECT_EQ(date.Compare(dateTime), cmprLower);
  EXPECT_EQ(ansi("10").Compare(integer(9)), cmprGreater);  // as numbers, not as text
  EXPECT_EQ(integer(9).Compare(ansi("10")), cmprLower);
  // A string meets a date or a logical by being parsed as that type.
  EXPECT_EQ(ansi("2000-01-01").Compare(date), cmprEqual);
  EXPECT_EQ(ansi("TRUE").Compare(flag), cmprEqual);
}

TEST(ZEVVariantCompare, IncompatibleTypesFail) {
  TABSVariant date, flag, bytes, blob;
  date.SetAsZEVDate(1);
  flag.SetAsBoolean(false);
  bytes.SetData("ab", 2, bftBytes);
  blob.SetData("\0\0\0\0\0\0", 6, bftBlob);
  int code = 0;
  // Pairs without a common type raise 30044 and name both types.
  EXPECT_EQ(errorOf([&] { integer(1).Compare(date); }, &code),
            withCode("Cannot compare Incompatible DataTypes: 'INTEGER' and 'DATE'", 30044));
  EXPECT_EQ(code, 30044);
  EXPECT_EQ(errorOf([&] { flag.Compare(integer(0)); }),
            withCode("Cannot compare Incompatible DataTypes: 'LOGICAL' and 'INTEGER'", 30044));
  EXPECT_EQ(errorOf([&] { bytes.Compare(ansi("ab")); }),
            withCode("Cannot compare Incompatible DataTypes: 'BYTES' and 'STRING'", 30044));
  // Blob values have no comparison at all, even against themselves, and raise 30047.
  EXPECT_EQ(errorOf([&] { blob.Compare(blob); }, &code),
            withCode("Unknown DataType: 'BLOB'", 30047));
  // A string compared with an integer is parsed as a 64-bit integer, so text that is not a number
  // raises the conversion error 30048 instead.
  EXPECT_EQ(errorOf([&] { ansi("x").Compare(integer(1)); }, &code),
            withCode("Cannot convert 'x' to LARGEINT", 30048));
}

// A date-time compares its date first, so date 2 beats date 1 even against the largest time;
// logical treats any non-zero 16-bit value as true and puts false below it.
TEST(ZEVVariantCompareValues, RawValuesByStorageType) {
  struct Case {
    const char* Name;
    TABSBaseFieldType Type;
    std::vector<uint8_t> A, B;
    int32_t MaxSize;
    bool CaseInsensitive;
    int32_t CompareLength;
    int Expected;
  };
  // For wide types MaxSize counts bytes: 4 covers 'a' and 'b' only, so the differing third
  // characters are never read.
  const Case cases[] = {
      // A slot filled without a terminator: nothing past MaxSize is read.
      {"full slots",
       bftVarchar,
       {'a', 'b', 'c', 'd', 'X'},
       {'a', 'b', 'c', 'd', 'Y'},
       4,
       false,
       -1,
       0},
      {"terminated", bftChar, {'a', 'b', 0, 'X'}, {'a', 'b', 0, 'Y'}, 4, false, -1, 0},
      {"prefix", bftVarchar, {'a', 'b', 'X', 0}, {'a', 'b', 'Y', 0}, 4, false, 2, 0},
      {"case", bftVarchar, {'a', 'b', 'c', 0}, {'A', 'B', 'D', 0}, 4, true, -1, -1},
      {"bytes as text", bftBytes, {'b', 0, 1}, {'a', 'z', 2}, 3, false, -1, 1},
      {"wide full",
       bftWideVarchar,
       {'a', 0, 'b', 0, 'X', 0},
       {'a', 0, 'b', 0, 'Y', 0},
       4,
       false,
       -1,
       0},
      {"wide", bftWideChar, {'a', 0, 0, 0}, {'b', 0, 0, 0}, 4, false, -1, -1},
      {"varbytes unsigned", bftVarBytes, {0x80, 0}, {0x7F, 0xFF}, 2, false, -1, 1},
      {"int32 signed", bftSignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}, 0, false, -1, -1},
      {"uint32 unsigned",
       bftUnsignedInt32,
       {0xFF, 0xFF, 0xFF, 0xFF},
       {1, 0, 0, 0},
       0,
       false,
       -1,
       1},
      {"int8 signed", bftSignedInt8, {0x80}, {0x7F}, 1, false, -1, -1},
      {"uint16", bftUnsignedInt16, {0x00, 0x80}, {0xFF, 0x7F}, 2, false, -1, 1},
      {"int64",
       bftSignedInt64,
       {0, 0, 0, 0, 0, 0, 0, 0x80},
       {0, 0, 0, 0, 0, 0, 0, 0},
       8,
       false,
       -1,
       -1},
      {"date signed", bftDate, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, 4, false, -1, -1},
      {"datetime date first",
       bftDateTime,
       {2, 0, 0, 0, 0, 0, 0, 0},
       {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
       8,
       false,
       -1,
       1},
      {"datetime then time",
       bftDateTime,
       {1, 0, 0, 0, 5, 0, 0, 0},
       {1, 0, 0, 0, 6, 0, 0, 0},
       8,
       false,
       -1,
       -1},
      {"logical any non-zero", bftLogical, {2, 0}, {0, 1}, 2, false, -1, 0},
      {"logical false first", bftLogical, {0, 0}, {0, 1}, 2, false, -1, -1},
      {"single", bftSingle, {0, 0, 0x80, 0xBF}, {0, 0, 0, 0}, 4, false, -1, -1},  // -1.0 vs 0
      {"extended",
       bftExtended,
       {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F},
       {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x40},
       10,
       false,
       -1,
       -1},  // 1 vs 2
  };
  // CompareValues returns -1, 0 or 1 for two raw slots of one storage type. Text types stop at a
  // terminator or after MaxSize bytes, and a non-negative CompareLength limits them further;
  // fixed-size numbers ignore MaxSize (int32 passes 0) and are read little-endian with the
  // signedness of their type.
  for (const Case& c : cases)
    EXPECT_EQ(CompareValues(c.Type, c.A.data(), c.B.data(), c.MaxSize, c.CaseInsensitive,
                            c.CompareLength),
              c.Expected)
        << c.Name;

  // Memo and unknown types have no raw comparison and raise 30047.
  const uint8_t slot[10] = {};
  EXPECT_EQ(errorOf([&] { CompareValues(bftClob, slot, slot, 10, false); }),
            withCode("Unknown DataType: 'MEMO'", 30047));
  EXPECT_EQ(errorOf([&] { CompareValues(bftUnknown, slot, slot, 10, false); }),
            withCode("Unknown DataType: 'Unknown'", 30047));
}

// --- Streams ----------------------------------------------------------------------------------

constexpr TABSVariant::TStreamCodes kCodes{10179, 10180, 10181, 10182};
constexpr TABSVariant::TStreamCodes kReadCodes{10183, 10184, 10185, 10186};

// Copies the whole stream buffer regardless of the current position.
std::vector<uint8_t> streamBytes(TABSMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.GetSize());
}

TEST(ZEVVariantStream, RecordsHoldTypeNullFlagSizeAndBytes) {
  TABSMemoryStream stream;
  // A non-NULL record is one type byte, a NULL flag of 0, the data size as a little-endian int32,
  // and then the data bytes.
  integer(0x01020304).SaveToStream(stream, kCodes);
  EXPECT_EQ(streamBytes(stream), (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));

  TABSMemoryStream nullStream;
  // A NULL record stops after its type byte and a 0xFF flag, with no size or data.
  TABSVariant(bftDate).SaveToStream(nullStream, kCodes);
  EXPECT_EQ(streamBytes(nullStream), (std::vector<uint8_t>{15, 0xFF}));
}

TEST(ZEVVariantStream, ValuesRoundTripAndLoadingReplacesTheContent) {
  TABSVariant dateTime, extended;
  dateTime.SetAsZEVDateTime({730120, 123});
  extended.SetAsExtended(-2.5);
  // Includes a NULL, an empty string and multi-byte encodings, written back to back into one
  // stream.
  const TABSVariant values[] = {TABSVariant(bftDate),
                                integer(-7),
                                ansi("Caf\xE9"),
                                wide(u"\u20AC"),
                                dateTime,
                                extended,
                                ansi("")};
  TABSMemoryStream stream;
  for (const TABSVariant& v : values) v.SaveToStream(stream, kCodes);
  stream.SetPosition(0);
  for (const TABSVariant& v : values) {
    // Each load target starts out holding other content of another type, which the loaded type,
    // NULL state and bytes must fully replace; the loaded bytes are owned, not linked into the
    // stream.
    TABSVariant loaded = ansi("previous content");
    loaded.LoadFromStream(stream, kReadCodes);
    EXPECT_EQ(loaded.DataType(), v.DataType());
    EXPECT_EQ(loaded.IsNull(), v.IsNull());
    EXPECT_EQ(bytesOf(loaded), bytesOf(v));
    EXPECT_FALSE(loaded.IsDataLinked());
  }
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(ZEVVariantStream, ATruncatedRecordFailsWithTheCodeOfItsItem) {
  struct Case {
    std::vector<uint8_t> Bytes;
    int Code;
  };
  // Each cut ends at or inside one item: no type byte, no NULL flag, two of the four size bytes,
  // and two of the four data bytes.
  const Case cases[] = {
      {{}, 10183}, {{7}, 10184}, {{7, 0, 4, 0}, 10185}, {{7, 0, 4, 0, 0, 0, 1, 2}, 10186}};
  for (const Case& c : cases) {
    TABSMemoryStream stream;
    stream.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    stream.SetPosition(0);
    // v holds 5 before each load, so the test can tell that a failed load left it untouched.
    TABSVariant v = integer(5);
    int code = 0;
    EXPECT_NE(errorOf([&] { v.LoadFromStream(stream, kReadCodes); }, &code), "");
    EXPECT_EQ(code, c.Code) << c.Bytes.size();
    EXPECT_EQ(v.AsInteger(), 5);  // unchanged
  }
}

}  // namespace
