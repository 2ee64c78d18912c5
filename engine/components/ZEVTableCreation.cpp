// TABSTable::CreateTable: the framework or engine definitions of the component become the
// engine's field, index and constraint definitions, validated, and a cursor creates the table.
#include <algorithm>
#include <charconv>

#include "engine/base/DBError.h"
#include "engine/base/ZEVRaise.h"
#include "engine/components/ZEVTableComponent.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"

namespace zev {

namespace {

constexpr int32_t kDefaultMaxIndexedSize = 20;
// The fixed size that deriveFieldDefs forces on every GUID field, in both the framework list and
// the engine list.
constexpr int32_t kGuidSize = 38;

// Empty items are kept so that position c still matches field c: "40;;10" gives three items, the
// middle one empty, which is what the size lookup in buildEngineIndexDefs relies on.
std::vector<AnsiString> splitItems(const AnsiString& List) { return SplitFieldList(List, true); }

// Membership ignores case: "name" is found in {"NAME"}.
bool contains(const std::vector<AnsiString>& Items, const AnsiString& Name) {
  return std::any_of(Items.begin(), Items.end(),
                     [&](const AnsiString& item) { return zev::AnsiSameText(item, Name); });
}

// The reverse of splitItems, joining with ';': {"40","20"} gives "40;20". The empty-text test
// keeps a separator off the front.
AnsiString joined(const std::vector<AnsiString>& Items) {
  AnsiString text;
  for (const AnsiString& item : Items) text += (text.empty() ? "" : ";") + item;
  return text;
}

// The types whose definition needs a positive size; validate raises kInvalidFieldSize for any of
// them with a size of 0 or below. The range test depends on the enum order from aftChar to
// aftWideString.
bool isSizedType(zev::TABSAdvancedFieldType Type) {
  return (Type >= zev::aftChar && Type <= zev::aftWideString) || Type == zev::aftGuid ||
         Type == zev::aftBytes || Type == zev::aftVarBytes;
}

// Like isSizedType but without aftGuid, so a GUID column in an index always gets the default
// indexed size, whatever size the index lists for it.
bool keepsIndexedSize(zev::TABSAdvancedFieldType Type) {
  return (Type >= zev::aftChar && Type <= zev::aftWideString) || Type == zev::aftBytes ||
         Type == zev::aftVarBytes;
}

// A value whose text is empty becomes NULL of the storage type, any other is converted to it.
void normaliseValue(zev::TABSVariant& Value, zev::TABSBaseFieldType Type) {
  if (Value.IsNull() || Value.AsAnsiString().empty())
    Value = zev::TABSVariant(Type);
  else
    Value.Cast(Type);
}

// Stops at the first bad field. An empty name raises with the field's position. A sized type with
// a size of 0 or below raises. A BLOB field with a compression algorithm raises when its mode is 0
// or above 9, so modes 1 to 9 pass.
void validate(const TABSAdvFieldDefs& Fields, const AnsiString& TableName) {
  for (int i = 0; i < Fields.Count(); ++i) {
    const TABSAdvFieldDef& field = Fields.Items(i);
    if (field.FName.empty()) zev::errors::Raise(zev::errors::kMissingFieldName, {i, TableName});
    if (isSizedType(field.FDataType) && field.FSize <= 0)
      zev::errors::Raise(zev::errors::kInvalidFieldSize,
                         {TableName, field.FName, zev::AdvancedFieldTypeName(field.FDataType),
                          field.FSize});
    const bool blob = field.FDataType >= zev::aftBlob && field.FDataType <= zev::aftWideMemo;
    if (blob && field.FBLOBCompressionAlgorithm != zev::acaNone &&
        (field.FBLOBCompressionMode == 0 || field.FBLOBCompressionMode > 9))
      zev::errors::Raise(zev::errors::kInvalidBlobCompressionMode, {field.FName, TableName});
  }
}

}  // namespace

// Only spaces are trimmed: "  ab " gives "ab", and a text made only of spaces, or an empty one,
// gives "".
AnsiString TrimBlanks(const AnsiString& Text) {
  const size_t first = Text.find_first_not_of(' ');
  if (first == AnsiString::npos) return "";
  return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

// Both ';' and ',' separate items, and each item is trimmed. The ';' appended to List flushes the
// last item: "A, B;C" gives {"A","B","C"}. With KeepEmpty off, "A;;B" gives {"A","B"}. A blank
// list gives no items even with KeepEmpty on.
std::vector<AnsiString> SplitFieldList(const AnsiString& List, bool KeepEmpty) {
  std::vector<AnsiString> items;
  if (TrimBlanks(List).empty()) return items;
  AnsiString item;
  for (char c : List + ";") {
    if (c != ';' && c != ',') {
      item += c;
      continue;
    }
    const AnsiString name = TrimBlanks(item);
    if (KeepEmpty || !name.empty()) items.push_back(name);
    item.clear();
  }
  return items;
}

// The steps run in order: the component must be closed, the name must be present, the definitions
// are derived and validated, the engine lists are built, and then a cursor creates the table.
// deriveFieldDefs and deriveIndexDefs rewrite the component's own lists, so those changes stay
// even when a later step raises.
void TABSTable::CreateTable() {
  CheckInactive();
  const AnsiString tableName = TrimBlanks(TableName());
  if (tableName.empty()) DatabaseError("Missing TableName property", this);
  const TABSDatabaseHold hold(Sessions().GetSessionByName(SessionName()), DatabaseName(),
                              GetOwner());
  TABSDatabase& database = hold.Database();

  deriveFieldDefs(tableName);
  deriveIndexDefs();
  zev::TABSFieldDefs fieldDefs;
  zev::TABSIndexDefs indexDefs;
  zev::TABSConstraintDefs constraints;
  buildEngineFieldDefs(fieldDefs, constraints);
  buildEngineIndexDefs(indexDefs, constraints);
  // The transaction check comes after the definitions are built, so an error in a definition is
  // raised ahead of kOperationInTransaction.
  if (database.Handle()->InTransaction())
    zev::errors::Raise(zev::errors::kOperationInTransaction, {AnsiString("CreateTable")});
  zev::TABSLocalCursor cursor(*database.Handle());
  cursor.SetTableName(tableName);
  // The cursor is marked exclusive, and tableRequest passes that mark on to the table object when
  // it creates the table.
  cursor.SetExclusive(true);
  cursor.CreateTable(fieldDefs, indexDefs, constraints);
}

// Field definitions: the engine's list derived from the framework's when it is empty (the
// persistent fields added to the framework's first), else normalised and the framework's list
// rewritten from it; validated either way.
void TABSTable::deriveFieldDefs(const AnsiString& TableName) {
  // Persistent data fields missing from FieldDefs are added first, so that a table built from the
  // framework list also holds them.
  for (zev::TField* field : Fields())
    if (field->FieldKind() == zev::fkData && !FieldDefs().Find(field->FieldName()))
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  // When the engine list is empty, it is built from the framework list, which is left as it is
  // except that GUID definitions get their size.
  if (FAdvFieldDefs.Count() == 0) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      zev::TFieldDef& def = FieldDefs().Items(i);
      if (def.DataType() == zev::ftGuid) def.SetSize(kGuidSize);
      FAdvFieldDefs.Add(def.Name(), zev::FieldTypeToAdvancedFieldType(def.DataType()), def.Size(),
                        def.Required());
    }
    validate(FAdvFieldDefs, TableName);
    return;
  }
  for (int i = 0; i < FAdvFieldDefs.Count(); ++i) {
    TABSAdvFieldDef& field = FAdvFieldDefs.Items(i);
    const zev::TABSBaseFieldType base = zev::AdvancedFieldTypeToBaseFieldType(field.FDataType);
    normaliseValue(field.FDefaultValue, base);
    normaliseValue(field.FMinValue, base);
    normaliseValue(field.FMaxValue, base);
    // A type that is neither string nor bytes has its size cleared: an integer field given size 4
    // ends with 0.
    if (field.FSize != 0 && !zev::IsStringFieldType(base) && base != zev::bftBytes &&
        base != zev::bftVarBytes)
      field.FSize = 0;
    // Set after the clearing above, so a GUID field has kGuidSize whatever the base-type test
    // decided.
    if (field.FDataType == zev::aftGuid) field.FSize = kGuidSize;
  }
  validate(FAdvFieldDefs, TableName);
  // The framework list is rebuilt from the engine list, so after CreateTable both lists name the
  // same fields in the same order.
  FieldDefs().Clear();
  for (int i = 0; i < FAdvFieldDefs.Count(); ++i) {
    const TABSAdvFieldDef& field = FAdvFieldDefs.Items(i);
    FieldDefs().Add(field.FName, zev::AdvancedFieldTypeToFieldType(field.FDataType), field.FSize,
                    field.FRequired);
  }
}

// Index definitions, the same way.
void TABSTable::deriveIndexDefs() {
  // As with fields, an empty engine list is built from the framework index list, and otherwise the
  // framework list is rewritten from the engine one.
  if (FAdvIndexDefs.Count() == 0) {
    for (int i = 0; i < IndexDefs().Count(); ++i) {
      const zev::TIndexDef& def = IndexDefs().Items(i);
      TABSAdvIndexDef& index = FAdvIndexDefs.Add(def.Name(), def.Fields(), def.Options());
      index.FDescFields = def.DescFields();
      index.FCaseInsFields = def.CaseInsFields();
    }
    return;
  }
  IndexDefs().Clear();
  for (int i = 0; i < FAdvIndexDefs.Count(); ++i) {
    const TABSAdvIndexDef& index = FAdvIndexDefs.Items(i);
    zev::TIndexOptions options = index.FOptions;
    const AnsiString fields = zev::AnsiUpperCase(TrimBlanks(index.FFields));
    // Compared as whole upper-cased strings, so order matters: Fields "A;B" with DescFields "a;b"
    // sets ixDescending, but "B;A" does not. The same holds for case-insensitivity below.
    if (!fields.empty() && zev::AnsiUpperCase(TrimBlanks(index.FDescFields)) == fields)
      options.Include(zev::ixDescending);
    if (!fields.empty() && zev::AnsiUpperCase(TrimBlanks(index.FCaseInsFields)) == fields)
      options.Include(zev::ixCaseInsensitive);
    zev::TIndexDef& def = IndexDefs().Add(index.FName, index.FFields, options);
    def.SetDescFields(index.FDescFields);
    def.SetCaseInsFields(index.FCaseInsFields);
  }
}

// The engine's field definitions, with a not-null constraint for each required field and a
// check constraint for each field with a minimum or a maximum (neither named).
void TABSTable::buildEngineFieldDefs(zev::TABSFieldDefs& Fields,
                                     zev::TABSConstraintDefs& Constraints) const {
  for (int i = 0; i < FAdvFieldDefs.Count(); ++i) {
    const TABSAdvFieldDef& source = FAdvFieldDefs.Items(i);
    zev::TABSFieldDef& field = *Fields.AddCreated();
    // Names are cut to 255 characters, and the constraints below use the cut name, so they match
    // the column.
    field.FName = source.FName.substr(0, 255);
    field.SetFieldDefDataType(source.FDataType, source.FSize);
    field.FBLOBCompressionAlgorithm = source.FBLOBCompressionAlgorithm;
    field.FBLOBCompressionMode = source.FBLOBCompressionMode;
    // A block size of 0 or below becomes 102400.
    field.FBLOBBlockSize = source.FBLOBBlockSize > 0 ? source.FBLOBBlockSize : 102400;
    field.FAutoincIncrement = source.FAutoincIncrement;
    field.FAutoincInitialValue = source.FAutoincInitialValue;
    field.FAutoincMinValue = source.FAutoincMinValue;
    field.FAutoincMaxValue = source.FAutoincMaxValue;
    field.FAutoincCycled = source.FAutoincCycled;
    field.FDefaultValue = source.FDefaultValue;
    if (source.FRequired) Constraints.AddNotNull()->FColumnName = field.FName;
    if (!source.FMinValue.IsNull() || !source.FMaxValue.IsNull()) {
      zev::TABSConstraintDefCheck& check = *Constraints.AddCheck();
      check.FColumnName = field.FName;
      check.FMinValue = source.FMinValue;
      check.FMaxValue = source.FMaxValue;
    }
  }
  // Offsets are computed once, after every field is in the list.
  Fields.RecalcFieldOffsets();
}

// The engine's index definitions, with the key constraint of each primary or unique index;
// the engine lists are rewritten with the sizes the columns got.
void TABSTable::buildEngineIndexDefs(zev::TABSIndexDefs& Indexes,
                                     zev::TABSConstraintDefs& Constraints) {
  for (int i = 0; i < FAdvIndexDefs.Count(); ++i) {
    TABSAdvIndexDef& source = FAdvIndexDefs.Items(i);
    // Both the empty name and the field-list errors come before the index is added to the engine
    // list.
    if (source.FName.empty()) zev::errors::Raise(zev::errors::kInvalidIndexName, {source.FName});
    const std::vector<AnsiString> fields = splitItems(source.FFields);
    if (fields.empty()) zev::errors::Raise(zev::errors::kIndexWithoutFields, {source.FFields});
    const std::vector<AnsiString> descending = splitItems(source.FDescFields);
    const std::vector<AnsiString> caseInsensitive = splitItems(source.FCaseInsFields);
    const std::vector<AnsiString> sizes = splitItems(source.FMaxIndexedSizes);
    zev::TABSIndexDef& index = *Indexes.AddCreated();
    index.FName = source.FName;
    index.FIndexType = zev::itBTree;
    index.FUnique = source.FOptions.Contains(zev::ixUnique);
    index.FPrimary = source.FOptions.Contains(zev::ixPrimary);
    index.FTemporary = source.FTemporary;
    std::vector<AnsiString> sizeTexts;
    for (size_t c = 0; c < fields.size(); ++c) {
      // Checked against the framework list, which deriveFieldDefs has already rewritten to the
      // same names as the engine list.
      if (FieldDefs().IndexOf(fields[c]) < 0)
        zev::errors::Raise(zev::errors::kIndexFieldUnknown, {fields[c]});
      zev::TABSIndexColumn column;
      column.FFieldName = fields[c];
      // Named columns take precedence over the option: with ixDescending and no DescFields every
      // column is descending, but with DescFields "B" only B is, whatever the option says.
      column.FDescending = contains(descending, fields[c]) ||
                           (source.FOptions.Contains(zev::ixDescending) && descending.empty());
      column.FCaseInsensitive =
          contains(caseInsensitive, fields[c]) ||
          (source.FOptions.Contains(zev::ixCaseInsensitive) && caseInsensitive.empty());
      int32_t size = 0;
      if (c < sizes.size() && !sizes[c].empty()) {
        const char* first = sizes[c].data();
        const char* last = first + sizes[c].size();
        const auto [end, error] = std::from_chars(first, last, size);
        if (error != std::errc() || end != last)
          zev::errors::Raise(zev::errors::kInvalidIndexedSize, {sizes[c], fields[c], index.FName});
      }
      const TABSAdvFieldDef* field = FAdvFieldDefs.Find(fields[c]);
      // For example, a string field listed with "40" keeps 40, while a GUID field listed with
      // "40", or any field listed with "0" or "-3", gets 20.
      if (!(size > 0 && (!field || keepsIndexedSize(field->FDataType)))) size = kDefaultMaxIndexedSize;
      column.FMaxIndexedSize = size;
      sizeTexts.push_back(std::to_string(size));
      index.FIndexColumns.push_back(column);
    }
    // The component's list is rewritten with the sizes actually used: a three-field index with
    // "40;;" becomes "40;20;20".
    source.FMaxIndexedSizes = joined(sizeTexts);
    // Each primary or unique index gets a key constraint under the index's own name, over the
    // index's columns.
    if (index.FPrimary || index.FUnique)
      Constraints.AddKey(index.FName, index.FPrimary, index.ColumnNames());
  }
}

}  // namespace zev
