// Field objects: their buffer forms per class, the conversions between the typed accessors,
// NULL reads, the conversion errors and their texts, the factory, and the definition
// collections.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/DBError.h"
#include "engine/base/ZEVEndian.h"
#include "engine/dataset/DataDefs.h"
#include "engine/dataset/DataSet.h"
#include "engine/dataset/Field.h"

namespace {

using namespace zev;

// A dataset of one row with a single column of the given type; the record buffer is a NULL
// flag byte then the field's buffer form.
class TOneFieldDataSet : public TDataSet {
 public:
  // SetName gives the dataset the name "Tbl", which is the prefix that some error texts carry, as
  // in "Tbl: Field 'Odd' is of an unknown type".
  TOneFieldDataSet(TFieldType Type, int32_t Size) : TDataSet(nullptr), FType(Type), FSize(Size) {
    SetName("Tbl");
  }
  // Close is called here because virtual calls made from the base destructor would no longer reach
  // this class's InternalClose.
  ~TOneFieldDataSet() override { Close(); }

  // Assumes the dataset is open, so that InternalInitFieldDefs has made the one column "Col" at
  // index 0.
  TField& Field() { return *Fields()[0]; }
  // The bytes of the field in the current buffer.
  std::vector<uint8_t> Bytes() {
    const uint8_t* p = ActiveBuffer();
    // Skips the NULL flag byte and takes exactly DataSize bytes, so for ftInteger the record [1,
    // 4, 3, 2, 1] yields {4, 3, 2, 1}.
    return std::vector<uint8_t>(p + 1, p + 1 + Field().DataSize());
  }

  // NULL is the flag byte 0 (or no active buffer), and that case returns false; a null Buffer only
  // asks whether a value is present.
  bool GetFieldData(const TField& Field, void* Buffer) override {
    const uint8_t* p = ActiveBuffer();
    if (!p || p[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, p + 1, Field.DataSize());
    return true;
  }
  // A null Buffer stores flag 0, so the field then reads as NULL; any other Buffer sets the flag
  // to 1 and copies DataSize bytes after it.
  void SetFieldData(TField& Field, const void* Buffer) override {
    uint8_t* p = ActiveBuffer();
    p[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(p + 1, Buffer, Field.DataSize());
  }

 protected:
  // The field definitions must be built before FRow is sized, because RecordBufferSize depends on
  // the FDataSize that InternalInitFieldDefs sets. FPos -1 places the cursor before the single
  // row.
  void InternalOpen() override {
    FOpen = true;
    InternalInitFieldDefs();
    FRow.assign(RecordBufferSize(), 0);
    FPos = -1;
  }
  void InternalClose() override { FOpen = false; }
  bool IsCursorOpen() const override { return FOpen; }
  // Clearing first keeps a reopen from adding a second "Col". The field created here is thrown
  // away right after; it is made only to learn the buffer size of its class.
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("Col", FType, FSize, false);
    FDataSize = CreateField(*this, FieldDefs().Items(0))->DataSize();
  }
  // One flag byte plus the field's form. For example, ftInteger gives 1 + 4 = 5 bytes and ftString
  // of size 5 gives 1 + 6 = 7 bytes.
  int32_t RecordBufferSize() const override { return 1 + FDataSize; }
  // FPos -1 is before the row, 0 is the row and 1 is after it. From -1, gmNext moves to 0 and
  // returns grOK; a second gmNext moves to 1 and returns grEOF. Other modes leave FPos where it
  // is.
  TGetResult GetRecord(uint8_t* Buffer, TGetMode Mode, bool) override {
    if (Mode == gmNext) ++FPos;
    if (Mode == gmPrior) --FPos;
    if (FPos < 0) return grBOF;
    if (FPos > 0) return grEOF;
    std::memcpy(Buffer, FRow.data(), FRow.size());
    return grOK;
  }
  // -1 and 1 let the next gmNext or gmPrior land on the row at 0.
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = 1; }
  // A zeroed buffer has flag 0, so every new record starts with its column NULL.
  void InternalInitRecord(uint8_t* Buffer) override { std::memset(Buffer, 0, FRow.size()); }
  void InternalEdit() override {}
  // Copies the whole edited record, flag byte included, back into the one stored row.
  void InternalPost() override { std::memcpy(FRow.data(), RecordBuffer(), FRow.size()); }
  void InternalCancel() override {}
  void InternalDelete() override {}
  // There is only one row, so every record and every bookmark leads to position 0.
  void InternalSetToRecord(const uint8_t*) override { FPos = 0; }
  TBookmark GetBookmarkData(const uint8_t*) override { return {0}; }
  void InternalGotoBookmark(const TBookmark&) override { FPos = 0; }

 private:
  TFieldType FType;
  int32_t FSize;
  // Stays 0 until InternalInitFieldDefs runs, so RecordBufferSize is 1 before the dataset is
  // opened.
  int32_t FDataSize = 0;
  // The one stored row, a flag byte then the field's bytes; it is all zero after opening, so the
  // column starts NULL.
  std::vector<uint8_t> FRow;
  int FPos = -1;
  bool FOpen = false;
};

// An open dataset on one row whose column is NULL, in edit state.
std::unique_ptr<TOneFieldDataSet> editing(TFieldType Type, int32_t Size = 0) {
  auto ds = std::make_unique<TOneFieldDataSet>(Type, Size);
  // Opening runs InternalOpen, which builds the column and sizes the row before Edit uses it.
  ds->Open();
  // The tests never post, so their writes stay in the active buffer and Bytes reads them from
  // there.
  ds->Edit();
  return ds;
}

// Returns the message of an EDatabaseError; exceptions of other types pass through. When nothing
// is thrown, the marker text makes EXPECT_EQ show that the call succeeded.
std::string errorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "<no EDatabaseError>";
}

// Builds the expected bytes in little-endian order whatever the host's order, for example 7 gives
// {7, 0, 0, 0}.
std::vector<uint8_t> le32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutInt32LE(b.data(), v);
  return b;
}
std::vector<uint8_t> leDouble(double v) {
  std::vector<uint8_t> b(8);
  PutDoubleLE(b.data(), v);
  return b;
}

// Size is the size handed to FieldDefs.Add, and Expected is the field's bytes without the flag
// byte.
struct BufferCase {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  std::function<void(TField&)> Write;
  std::vector<uint8_t> Expected;
};

TEST(FieldBuffer, FormsPerFieldClass) {
  // A string of size 5 takes 6 bytes, so "abc" is followed by zeros up to the terminator.
  std::vector<uint8_t> text = {'a', 'b', 'c', 0, 0, 0};
  // Wide size 3 takes (3 + 1) * 2 = 8 bytes: each input byte becomes one 16-bit little-endian
  // unit, and zero units fill the rest.
  std::vector<uint8_t> wide = {0xE9, 0, 'x', 0, 0, 0, 0, 0};
  const BufferCase cases[] = {
      {"string", ftString, 5, [](TField& f) { f.SetAsString("abc"); }, text},
      {"wide string", ftWideString, 3, [](TField& f) { f.SetAsString("\xE9x"); }, wide},
      {"smallint", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-2); }, {0xFE, 0xFF}},
      {"word", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); }, {0xFF, 0xFF}},
      {"integer", ftInteger, 0, [](TField& f) { f.SetAsInteger(0x01020304); }, le32(0x01020304)},
      {"autoinc", ftAutoInc, 0, [](TField& f) { f.SetAsInteger(7); }, le32(7)},
      {"largeint",
       ftLargeint,
       0,
       [](TField& f) { f.SetAsLargeInt(0x0102030405060708LL); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"float", ftFloat, 0, [](TField& f) { f.SetAsFloat(1.5); }, leDouble(1.5)},
      {"currency", ftCurrency, 0, [](TField& f) { f.SetAsFloat(-2.25); }, leDouble(-2.25)},
      {"boolean", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); }, {1, 0}},
      {"date 30 Dec 1899", ftDate, 0, [](TField& f) { f.SetAsDateTime(0); }, le32(693594)},
      {"date drops the time", ftDate, 0, [](TField& f) { f.SetAsDateTime(1.75); }, le32(693595)},
      {"time 12:00", ftTime, 0, [](TField& f) { f.SetAsDateTime(0.5); }, le32(43200000)},
      {"time of a dated value", ftTime, 0, [](TField& f) { f.SetAsDateTime(45000.25); },
       le32(21600000)},
      {"date-time", ftDateTime, 0, [](TField& f) { f.SetAsDateTime(1.5); },
       leDouble(693595.5 * 86400000.0)},
      {"timestamp", ftTimeStamp, 0, [](TField& f) { f.SetAsDateTime(0); },
       leDouble(693594.0 * 86400000.0)},
  };
  // A fresh dataset for each case, so the buffer size matches that case's type and size.
  for (const BufferCase& c : cases) {
    auto ds = editing(c.Type, c.Size);
    c.Write(ds->Field());
    EXPECT_EQ(ds->Bytes(), c.Expected) << c.Name;
    // Writing any value sets the flag byte, so the field is no longer NULL.
    EXPECT_FALSE(ds->Field().IsNull()) << c.Name;
  }
}

TEST(FieldBuffer, ValuesReadBackFromTheBufferForms) {
  auto date = editing(ftDate);
  date->Field().SetAsDateTime(45292);  // 1 January 2024
  EXPECT_EQ(date->Field().AsDateTime(), 45292);
  // A date field's text is in year-month-day form.
  EXPECT_EQ(date->Field().AsString(), "2024-01-01");
  auto time = editing(ftTime);
  time->Field().SetAsDateTime(0.5);
  EXPECT_EQ(time->Field().AsDateTime(), 0.5);
  EXPECT_EQ(time->Field().AsString(), "12:00:00");
  auto stamp = editing(ftDateTime);
  stamp->Field().SetAsString("1899-12-30 06:00:00");
  // Six hours on the base day is a quarter day, which is 0.25.
  EXPECT_DOUBLE_EQ(stamp->Field().AsDateTime(), 0.25);
  stamp->Field().SetAsDateTime(-1.25);  // 29 Dec 1899 06:00 in the platform's form
  // A negative value's fraction still adds time, so -1.25 reads as 06:00 on the day before the
  // base day, not 18:00.
  EXPECT_EQ(stamp->Field().AsString(), "1899-12-29 06:00:00");
}

struct ConversionCase {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  std::function<void(TField&)> Write;
  // Check gets a const field, which shows that reads need nothing beyond the buffer written by
  // Write.
  std::function<void(const TField&)> Check;
};

TEST(FieldConversion, BetweenTheTypedAccessors) {
  const ConversionCase cases[] = {
      {"string from integer", ftString, 20, [](TField& f) { f.SetAsInteger(-42); },
       [](const TField& f) {
         EXPECT_EQ(f.AsString(), "-42");
         EXPECT_EQ(f.AsInteger(), -42);
         EXPECT_EQ(f.AsFloat(), -42.0);
       }},
      {"string from float", ftString, 20, [](TField& f) { f.SetAsFloat(3.25); },
       [](const TField& f) {
         EXPECT_EQ(f.AsString(), "3.25");
         EXPECT_EQ(f.AsFloat(), 3.25);
       }},
      {"string from boolean", ftString, 20, [](TField& f) { f.SetAsBoolean(true); },
       [](const TField& f) {
         // A boolean written into a string field is stored as "T", while a boolean field itself
         // reads "True" or "False".
         EXPECT_EQ(f.AsString(), "T");
         EXPECT_TRUE(f.AsBoolean());
       }},
      {"string ansi", ftString, 20, [](TField& f) { f.SetAsAnsiString("Matière\xE9"); },
       [](const TField& f) { EXPECT_EQ(f.AsAnsiString(), "Matière\xE9"); }},
      {"integer from text", ftInteger, 0, [](TField& f) { f.SetAsString(" 123 "); },
       [](const TField& f) {
         // Surrounding spaces are dropped when the text is parsed, and the integer reads back as
         // "123" without them.
         EXPECT_EQ(f.AsInteger(), 123);
         EXPECT_EQ(f.AsString(), "123");
         EXPECT_EQ(f.AsFloat(), 123.0);
         EXPECT_TRUE(f.AsBoolean());
       }},
      {"integer from float rounds", ftInteger, 0, [](TField& f) { f.SetAsFloat(2.6); },
       [](const TField& f) { EXPECT_EQ(f.AsInteger(), 3); }},
      {"largeint from text", ftLargeint, 0, [](TField& f) { f.SetAsString("9000000000"); },
       [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), 9000000000LL); }},
      {"float from text", ftFloat, 0, [](TField& f) { f.SetAsString("-1.5e3"); },
       [](const TField& f) {
         EXPECT_EQ(f.AsFloat(), -1500.0);
         // A whole float value reads back without a fraction or an exponent.
         EXPECT_EQ(f.AsString(), "-1500");
         EXPECT_EQ(f.AsInteger(), -1500);
       }},
      {"float text uses a dot", ftFloat, 0, [](TField& f) { f.SetAsFloat(0.1); },
       [](const TField& f) { EXPECT_EQ(f.AsString(), "0.1"); }},
      {"boolean from text", ftBoolean, 0, [](TField& f) { f.SetAsString("false"); },
       [](const TField& f) {
         EXPECT_FALSE(f.AsBoolean());
         EXPECT_EQ(f.AsString(), "False");
         EXPECT_EQ(f.AsInteger(), 0);
       }},
      {"boolean from integer", ftBoolean, 0, [](TField& f) { f.SetAsInteger(5); },
       [](const TField& f) { EXPECT_EQ(f.AsString(), "True"); }},
      {"empty text clears a number", ftInteger, 0, [](TField& f) { f.SetAsString(""); },
       [](const TField& f) { EXPECT_TRUE(f.IsNull()); }},
      {"wide string through the code page", ftWideString, 10,
       [](TField& f) { f.SetAsString("\x80 \xE9t\xE9"); },
       [](const TField& f) { EXPECT_EQ(f.AsString(), "\x80 \xE9t\xE9"); }},
      {"date-time text", ftDateTime, 0, [](TField& f) { f.SetAsString("2024-02-29 13:45:10"); },
       [](const TField& f) { EXPECT_EQ(f.AsString(), "2024-02-29 13:45:10"); }},
  };
  for (const ConversionCase& c : cases) {
    // The Check lambdas cannot stream the case name into their EXPECTs, so the trace names the
    // failing case instead.
    SCOPED_TRACE(c.Name);
    auto ds = editing(c.Type, c.Size);
    c.Write(ds->Field());
    c.Check(ds->Field());
  }
}

TEST(FieldConversion, NullReadsAsZeroEmptyAndFalse) {
  for (TFieldType type : {ftString, ftWideString, ftSmallint, ftInteger, ftLargeint, ftFloat,
                          ftBoolean, ftDate, ftTime, ftDateTime}) {
    // The size 8 matters only to the string kinds; the numeric and date kinds ignore it.
    auto ds = editing(type, 8);
    TField& f = ds->Field();
    const bool dated = type == ftDate || type == ftTime || type == ftDateTime;
    // The date kinds are written with a date-time value, and their numeric reads below are left
    // out.
    if (dated)
      f.SetAsDateTime(1.5);
    else
      f.SetAsString("1");
    EXPECT_FALSE(f.IsNull()) << int(type);
    // After Clear, each kind must report NULL and read as empty text, and the non-date kinds as 0
    // and false.
    f.Clear();
    EXPECT_TRUE(f.IsNull()) << int(type);
    EXPECT_EQ(f.AsString(), "") << int(type);
    if (!dated) {
      EXPECT_EQ(f.AsInteger(), 0) << int(type);
      EXPECT_FALSE(f.AsBoolean()) << int(type);
      EXPECT_EQ(f.AsFloat(), 0.0) << int(type);
    }
  }
}

struct ErrorCase {
  const char* Name;
  TFieldType Type;
  int32_t Size;
  std::function<void(TField&)> Action;
  const char* Message;
};

TEST(FieldConversion, ErrorsAndTheirTexts) {
  const ErrorCase cases[] = {
      {"not an integer", ftInteger, 0, [](TField& f) { f.SetAsString("12a"); },
       "'12a' is not a valid integer value"},
      {"integer text past int64", ftLargeint, 0,
       [](TField& f) { f.SetAsString("99999999999999999999"); },
       "'99999999999999999999' is not a valid integer value"},
      {"not a float", ftFloat, 0, [](TField& f) { f.SetAsString("1,5"); },
       "'1,5' is not a valid floating point value"},
      {"string read as integer", ftString, 10,
       [](TField& f) {
         // The string field accepts any text; the error comes only on the read as an integer.
         f.SetAsString("abc");
         (void)f.AsInteger();
       },
       "'abc' is not a valid integer value"},
      {"smallint range", ftSmallint, 0, [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'Col'. The allowed range is -32768 to 32767"},
      {"word range", ftWord, 0, [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'Col'. The allowed range is 0 to 65535"},
      {"integer range from largeint", ftInteger, 0, [](TField& f) { f.SetAsLargeInt(1LL << 31); },
       "2147483648 is not a valid value for field 'Col'. The allowed range is -2147483648 to "
       "2147483647"},
      {"largeint read as integer", ftLargeint, 0,
       [](TField& f) {
         // -(2^40) fits a largeint, but reading it as an integer falls outside the 32-bit range
         // and raises the range error.
         f.SetAsLargeInt(-(1LL << 40));
         (void)f.AsInteger();
       },
       "-1099511627776 is not a valid value for field 'Col'. The allowed range is -2147483648 "
       "to 2147483647"},
      {"not a boolean", ftBoolean, 0, [](TField& f) { f.SetAsString("peut-être"); },
       "'peut-être' is not a valid boolean value"},
      {"not a date", ftDate, 0, [](TField& f) { f.SetAsString("2023-02-29"); },
       "'2023-02-29' is not a valid date and time"},
      {"blob as string", ftBlob, 0, [](TField& f) { (void)f.AsString(); },
       "Field 'Col' of BLOB type is not supported"},
      {"memo written", ftMemo, 0, [](TField& f) { f.SetAsString("x"); },
       "Field 'Col' of BLOB type is not supported"},
      {"date as integer", ftDate, 0, [](TField& f) { f.SetAsInteger(1); },
       "Cannot access field 'Col' as type Integer"},
      {"wide string too long", ftWideString, 2, [](TField& f) { f.SetAsString("abc"); },
       "Tbl: Value of field 'Col' is longer than 2 characters"},
  };
  for (const ErrorCase& c : cases) {
    auto ds = editing(c.Type, c.Size);
    // Each case gets its own dataset so that a failed write does not affect the next case.
    EXPECT_EQ(errorOf([&] { c.Action(ds->Field()); }), c.Message) << c.Name;
  }
}

TEST(FieldFactory, PicksTheClassFromTheType) {
  struct FactoryCase {
    TFieldType Type;
    int32_t Size;
    std::function<bool(TField*)> IsClass;
    int32_t DataSize;
  };
  // The typed null pointer only carries its type: decltype(Sample) gives the pointer type that
  // dynamic_cast checks against.
  auto is = [](auto* Sample) {
    return [](TField* f) { return dynamic_cast<decltype(Sample)>(f) != nullptr; };
  };
  // DataSize is the size plus 1 for the strings and (size + 1) * 2 for wide strings; it is 0 for
  // the BLOB and memo kinds.
  const FactoryCase cases[] = {
      {ftString, 10, is((TStringField*)nullptr), 11},
      {ftFixedChar, 4, is((TStringField*)nullptr), 5},
      {ftGuid, 38, is((TStringField*)nullptr), 39},
      {ftWideString, 10, is((TWideStringField*)nullptr), 22},
      {ftSmallint, 0, is((TSmallintField*)nullptr), 2},
      {ftWord, 0, is((TWordField*)nullptr), 2},
      {ftInteger, 0, is((TIntegerField*)nullptr), 4},
      {ftAutoInc, 0, is((TAutoIncField*)nullptr), 4},
      {ftLargeint, 0, is((TLargeintField*)nullptr), 8},
      {ftFloat, 0, is((TFloatField*)nullptr), 8},
      {ftCurrency, 0, is((TCurrencyField*)nullptr), 8},
      {ftBoolean, 0, is((TBooleanField*)nullptr), 2},
      {ftDate, 0, is((TDateField*)nullptr), 4},
      {ftTime, 0, is((TTimeField*)nullptr), 4},
      {ftDateTime, 0, is((TDateTimeField*)nullptr), 8},
      {ftTimeStamp, 0, is((TDateTimeField*)nullptr), 8},
      {ftBlob, 0, is((TBlobField*)nullptr), 0},
      {ftGraphic, 0, is((TBlobField*)nullptr), 0},
      {ftMemo, 0, is((TMemoField*)nullptr), 0},
      {ftFmtMemo, 0, is((TMemoField*)nullptr), 0},
      {ftWideMemo, 0, is((TMemoField*)nullptr), 0},
  };
  // The dataset is never opened; it serves only as the owner whose name "Tbl" prefixes the
  // factory's error.
  TOneFieldDataSet ds(ftInteger, 0);
  TFieldDefs defs;
  for (const FactoryCase& c : cases) {
    // The names F0, F1 and so on come from the running count, and each case is marked required,
    // which is checked below.
    const TFieldDef& def = defs.Add("F" + std::to_string(defs.Count()), c.Type, c.Size, true);
    std::unique_ptr<TField> f = CreateField(ds, def);
    EXPECT_TRUE(c.IsClass(f.get())) << int(c.Type);
    EXPECT_EQ(f->DataType(), c.Type);
    EXPECT_EQ(f->DataSize(), c.DataSize) << int(c.Type);
    EXPECT_EQ(f->FieldNo(), def.FieldNo());
    EXPECT_TRUE(f->Required());
    EXPECT_EQ(f->DataSet(), &ds);
  }
  // Each of these types makes CreateField throw rather than return a field.
  for (TFieldType type : {ftUnknown, ftBCD, ftBytes, ftVarBytes, ftVariant}) {
    const TFieldDef& def = defs.Add("Odd", type);
    EXPECT_EQ(errorOf([&] { CreateField(ds, def); }), "Tbl: Field 'Odd' is of an unknown type");
  }
}

TEST(FieldDefinitions, CollectionsFindNamesIgnoringCase) {
  TFieldDefs fields;
  fields.Add("Id", ftAutoInc);
  TFieldDef& nom = fields.Add("Nom", ftString, 50, true);
  TFieldDef& ville = fields.AddFieldDef();
  ville.SetName("Ville\xE9");
  EXPECT_EQ(fields.Count(), 3);
  // Field numbers count from 1 in the order of adding, so "Nom", added second, is 2.
  EXPECT_EQ(nom.FieldNo(), 2);
  EXPECT_EQ(ville.FieldNo(), 3);
  EXPECT_EQ(fields.Find("NOM"), &nom);
  EXPECT_EQ(fields.Find("VILLE\xC9"), &ville);  // é / É
  EXPECT_EQ(fields.IndexOf("rue"), -1);
  EXPECT_EQ(fields.Find("rue"), nullptr);
  // Items is indexed from 0, so index 1 is "Nom" with its size 50.
  EXPECT_EQ(fields.Items(1).Size(), 50);
  fields.Clear();
  EXPECT_EQ(fields.Count(), 0);

  TIndexDefs indexes;
  TIndexDef& pk = indexes.Add("idxPrimaryKey", "Id", {ixPrimary, ixUnique});
  TIndexDef& byName = indexes.AddIndexDef();
  byName.SetName("idxNom");
  byName.SetFields("Nom;Ville");
  byName.SetCaseInsFields("Nom");
  EXPECT_EQ(indexes.Find("IDXPRIMARYKEY"), &pk);
  EXPECT_EQ(indexes.IndexOf("idxnom"), 1);
  EXPECT_TRUE(pk.Options().Contains(ixPrimary));
  EXPECT_TRUE(pk.Options().Contains(ixUnique));
  EXPECT_FALSE(pk.Options().Contains(ixDescending));
  // Exclude works on a copy here, so pk's own options keep ixPrimary.
  TIndexOptions o = pk.Options();
  o.Exclude(ixPrimary);
  EXPECT_EQ(o, TIndexOptions{ixUnique});
  // An index added through AddIndexDef starts with no options.
  EXPECT_TRUE(byName.Options().Empty());
  indexes.Clear();
  // Clear removes every definition, so a name that was found before is no longer found.
  EXPECT_EQ(indexes.Find("idxNom"), nullptr);
}

}  // namespace
