/*
 * Copies and stores table constraint definitions. Not-null and check definitions share one column
 * layout, written and read by saveColumnPart and loadColumnPart with different code sets, and a
 * check then adds its minimum and maximum records. Unique and primary definitions share a layout
 * with 32-bit name counts and a column list, and a primary differs only by its kind.
 * TABSConstraintDefs writes a kind byte before each definition; on loading it reads that byte,
 * creates the matching class, and lets that class read the rest. Each Clone creates an empty
 * object of its own class, and Assign then copies level by level, each level only when the source
 * has that class.
 */
#include "engine/values/ZEVConstraintDefs.h"

#include "engine/base/ZEVRaise.h"
#include "engine/values/ZEVDefinitionErrors.h"

namespace zev {

namespace {

using namespace metadata;

// Stream codes of the kind byte (write / read).
constexpr int kWriteConstraintType = 10219, kReadConstraintType = 10220;

// The codes of one short string: its count and its bytes.
struct TShortStringCodes {
  int Count, Bytes;
};

// The codes of a column constraint in one direction: the three object ids, then the three
// names (schema, table, column).
struct TColumnConstraintCodes {
  int SchemaID, TableID, ColumnID;
  TShortStringCodes SchemaName, TableName, ColumnName;
};

// A not-null and a check share the column layout but not the codes, so every item of a check's
// column part carries the check's own codes.
constexpr TColumnConstraintCodes kWriteNotNull{10240,          10241,          10242,
                                               {10243, 10244}, {10245, 10246}, {10247, 10248}};
constexpr TColumnConstraintCodes kReadNotNull{10249,          10250,          10251,
                                              {10252, 10253}, {10254, 10255}, {10256, 10257}};
constexpr TColumnConstraintCodes kWriteCheck{10227,          10228,          10229,
                                             {10221, 10222}, {10223, 10224}, {10225, 10226}};
constexpr TColumnConstraintCodes kReadCheck{10230,          10231,          10232,
                                            {10233, 10234}, {10235, 10236}, {10237, 10238}};
// These are the same code values that ZEVFieldDefs.cpp passes for a field's default value record.
constexpr TABSVariant::TStreamCodes kWriteCheckValue{10179, 10180, 10181, 10182};
constexpr TABSVariant::TStreamCodes kReadCheckValue{10183, 10184, 10185, 10186};

// Unique and primary constraints (write / read).
constexpr int kWriteUniqueSchemaID = 30313, kReadUniqueSchemaID = 30303;
constexpr int kWriteUniqueTableID = 30314, kReadUniqueTableID = 30304;
constexpr int kWriteUniqueIndexID = 30318, kReadUniqueIndexID = 30317;
constexpr TShortStringCodes kWriteUniqueSchemaName{30315, 30316},
    kReadUniqueSchemaName{30305, 30306};
constexpr TShortStringCodes kWriteUniqueTableName{30317, 30318}, kReadUniqueTableName{30307, 30308};
constexpr TShortStringCodes kWriteUniqueIndexName{30323, 30324}, kReadUniqueIndexName{30321, 30322};
constexpr int kWriteUniqueColumnCount = 30319, kReadUniqueColumnCount = 30309;
constexpr int kWriteUniqueColumnID = 30320, kReadUniqueColumnID = 30310;
constexpr TShortStringCodes kWriteUniqueColumnName{30321, 30322},
    kReadUniqueColumnName{30311, 30312};

// The width argument is the size of the length prefix: 1 for the column constraints' names, 4 for
// the unique and primary names, as the layout comments show.
void writeShort1(TABSStream& Stream, const AnsiString& Value, const TShortStringCodes& Codes) {
  WriteShortString(Stream, Value, 1, Codes.Count, Codes.Bytes);
}
AnsiString readShort1(TABSStream& Stream, const TShortStringCodes& Codes) {
  return ReadShortString(Stream, 1, Codes.Count, Codes.Bytes);
}
void writeShort4(TABSStream& Stream, const AnsiString& Value, const TShortStringCodes& Codes) {
  WriteShortString(Stream, Value, 4, Codes.Count, Codes.Bytes);
}
AnsiString readShort4(TABSStream& Stream, const TShortStringCodes& Codes) {
  return ReadShortString(Stream, 4, Codes.Count, Codes.Bytes);
}

/* Stored column constraint (not-null or check), after the header:
     schema id, table id, column id                         int32 each
     schema name, table name, column name                   1-byte count N, N bytes each
                                                            (length byte + characters)
   a check then adds its minimum and maximum as TABSVariant records.                      */
void saveColumnPart(TABSStream& Stream, const TABSConstraintDefNotNull& Def,
                    const TColumnConstraintCodes& Codes) {
  // The ids come before the names, and loadColumnPart must read them in this same order with the
  // read codes of the same kind.
  WriteInt32(Stream, Def.FTableSchemaObjectID, Codes.SchemaID);
  WriteInt32(Stream, Def.FTableObjectID, Codes.TableID);
  WriteInt32(Stream, Def.FColumnObjectID, Codes.ColumnID);
  writeShort1(Stream, Def.FTableSchemaName, Codes.SchemaName);
  writeShort1(Stream, Def.FTableName, Codes.TableName);
  writeShort1(Stream, Def.FColumnName, Codes.ColumnName);
}

// This takes the not-null class, so a check passes itself through its base and fills the same six
// members.
void loadColumnPart(TABSStream& Stream, TABSConstraintDefNotNull& Def,
                    const TColumnConstraintCodes& Codes) {
  Def.FTableSchemaObjectID = ReadInt32(Stream, Codes.SchemaID);
  Def.FTableObjectID = ReadInt32(Stream, Codes.TableID);
  Def.FColumnObjectID = ReadInt32(Stream, Codes.ColumnID);
  Def.FTableSchemaName = readShort1(Stream, Codes.SchemaName);
  Def.FTableName = readShort1(Stream, Codes.TableName);
  Def.FColumnName = readShort1(Stream, Codes.ColumnName);
}

}  // namespace

// --- TABSConstraintDef -----------------------------------------------------------------------

void TABSConstraintDef::Assign(const TABSMetaObjectDef& Source) {
  // The kind is copied only from another constraint; from any other definition, only the base part
  // changes and FConstraintType keeps its value.
  TABSMetaObjectDef::Assign(Source);
  if (const auto* source = dynamic_cast<const TABSConstraintDef*>(&Source))
    FConstraintType = source->FConstraintType;
}

// --- TABSConstraintDefNotNull ----------------------------------------------------------------

void TABSConstraintDefNotNull::Assign(const TABSMetaObjectDef& Source) {
  TABSConstraintDef::Assign(Source);
  // A check is also a not-null definition, so assigning from either copies the three names and the
  // three ids.
  const auto* source = dynamic_cast<const TABSConstraintDefNotNull*>(&Source);
  if (!source) return;
  FTableSchemaName = source->FTableSchemaName;
  FTableName = source->FTableName;
  FColumnName = source->FColumnName;
  FTableSchemaObjectID = source->FTableSchemaObjectID;
  FTableObjectID = source->FTableObjectID;
  FColumnObjectID = source->FColumnObjectID;
}

void TABSConstraintDefNotNull::SaveToStream(TABSStream& Stream) const {
  // This calls the base header directly and writes no kind byte; TABSConstraintDefs::saveItem
  // writes that byte before calling here.
  TABSMetaObjectDef::SaveToStream(Stream);
  saveColumnPart(Stream, *this, kWriteNotNull);
}

void TABSConstraintDefNotNull::LoadFromStream(TABSStream& Stream) {
  TABSMetaObjectDef::LoadFromStream(Stream);
  loadColumnPart(Stream, *this, kReadNotNull);
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefNotNull::Clone() const {
  // Creating the exact class keeps FConstraintType right, because the constructor sets the kind
  // before Assign copies it again.
  auto copy = std::make_unique<TABSConstraintDefNotNull>();
  copy->Assign(*this);
  return copy;
}

// --- TABSConstraintDefCheck ------------------------------------------------------------------

void TABSConstraintDefCheck::Assign(const TABSMetaObjectDef& Source) {
  // The not-null Assign has already copied the kind and the column part, so this level only adds
  // the two values.
  TABSConstraintDefNotNull::Assign(Source);
  const auto* source = dynamic_cast<const TABSConstraintDefCheck*>(&Source);
  if (!source) return;
  FMinValue.Assign(source->FMinValue);
  FMaxValue.Assign(source->FMaxValue);
}

void TABSConstraintDefCheck::SaveToStream(TABSStream& Stream) const {
  // This skips TABSConstraintDefNotNull::SaveToStream so that the column part is written once,
  // with the check's codes rather than the not-null ones.
  TABSMetaObjectDef::SaveToStream(Stream);
  saveColumnPart(Stream, *this, kWriteCheck);
  // The minimum comes before the maximum, and both use one code set; LoadFromStream reads them in
  // the same order.
  FMinValue.SaveToStream(Stream, kWriteCheckValue);
  FMaxValue.SaveToStream(Stream, kWriteCheckValue);
}

void TABSConstraintDefCheck::LoadFromStream(TABSStream& Stream) {
  TABSMetaObjectDef::LoadFromStream(Stream);
  loadColumnPart(Stream, *this, kReadCheck);
  FMinValue.LoadFromStream(Stream, kReadCheckValue);
  FMaxValue.LoadFromStream(Stream, kReadCheckValue);
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefCheck::Clone() const {
  auto copy = std::make_unique<TABSConstraintDefCheck>();
  copy->Assign(*this);
  return copy;
}

// --- TABSConstraintDefUnique / TABSConstraintDefPrimary --------------------------------------

void TABSConstraintDefUnique::Assign(const TABSMetaObjectDef& Source) {
  // Columns is copied whole, so the target ends with exactly the source's names and ids, in the
  // source's order.
  TABSConstraintDef::Assign(Source);
  const auto* source = dynamic_cast<const TABSConstraintDefUnique*>(&Source);
  if (!source) return;
  FTableSchemaName = source->FTableSchemaName;
  FTableName = source->FTableName;
  FIndexName = source->FIndexName;
  FTableSchemaObjectID = source->FTableSchemaObjectID;
  FTableObjectID = source->FTableObjectID;
  FIndexObjectID = source->FIndexObjectID;
  Columns = source->Columns;
}

/* Stored unique or primary constraint, after the header:
     schema id, table id, index id                          int32 each
     schema name, table name, index name                    int32 count N, N bytes each
     column count                                           int32
     per column: column id int32, column name (int32 count N, N bytes)                     */
void TABSConstraintDefUnique::SaveToStream(TABSStream& Stream) const {
  TABSMetaObjectDef::SaveToStream(Stream);
  WriteInt32(Stream, FTableSchemaObjectID, kWriteUniqueSchemaID);
  WriteInt32(Stream, FTableObjectID, kWriteUniqueTableID);
  WriteInt32(Stream, FIndexObjectID, kWriteUniqueIndexID);
  writeShort4(Stream, FTableSchemaName, kWriteUniqueSchemaName);
  writeShort4(Stream, FTableName, kWriteUniqueTableName);
  writeShort4(Stream, FIndexName, kWriteUniqueIndexName);
  // The column count is written as a 32-bit value before the per-column pairs, so that
  // LoadFromStream knows how many pairs follow.
  WriteInt32(Stream, static_cast<int32_t>(Columns.size()), kWriteUniqueColumnCount);
  for (const TABSConstraintColumn& column : Columns) {
    WriteInt32(Stream, column.ColumnObjectID, kWriteUniqueColumnID);
    writeShort4(Stream, column.ColumnName, kWriteUniqueColumnName);
  }
}

void TABSConstraintDefUnique::LoadFromStream(TABSStream& Stream) {
  TABSMetaObjectDef::LoadFromStream(Stream);
  FTableSchemaObjectID = ReadInt32(Stream, kReadUniqueSchemaID);
  FTableObjectID = ReadInt32(Stream, kReadUniqueTableID);
  FIndexObjectID = ReadInt32(Stream, kReadUniqueIndexID);
  FTableSchemaName = readShort4(Stream, kReadUniqueSchemaName);
  FTableName = readShort4(Stream, kReadUniqueTableName);
  FIndexName = readShort4(Stream, kReadUniqueIndexName);
  // If the stored count is zero or negative, the loop never runs and the list loads with no
  // columns.
  const int32_t columnCount = ReadInt32(Stream, kReadUniqueColumnCount);
  // Clearing first makes loading replace the current columns instead of appending to them.
  Columns.clear();
  for (int32_t i = 0; i < columnCount; ++i) {
    TABSConstraintColumn column;
    column.ColumnObjectID = ReadInt32(Stream, kReadUniqueColumnID);
    column.ColumnName = readShort4(Stream, kReadUniqueColumnName);
    Columns.push_back(std::move(column));
  }
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefUnique::Clone() const {
  auto copy = std::make_unique<TABSConstraintDefUnique>();
  copy->Assign(*this);
  return copy;
}

// A primary uses the unique Assign and stream layout; only this Clone and its kind ctPK set it
// apart.
std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefPrimary::Clone() const {
  auto copy = std::make_unique<TABSConstraintDefPrimary>();
  copy->Assign(*this);
  return copy;
}

// --- TABSConstraintDefs ----------------------------------------------------------------------

TABSConstraintDefNotNull* TABSConstraintDefs::AddNotNull() {
  // Add returns the stored object as its base type, and the cast holds because it was created as
  // this class just before. The list keeps ownership of the object.
  return static_cast<TABSConstraintDefNotNull*>(Add(std::make_unique<TABSConstraintDefNotNull>()));
}

TABSConstraintDefCheck* TABSConstraintDefs::AddCheck() {
  return static_cast<TABSConstraintDefCheck*>(Add(std::make_unique<TABSConstraintDefCheck>()));
}

TABSConstraintDefPrimary* TABSConstraintDefs::AddPK() {
  return static_cast<TABSConstraintDefPrimary*>(Add(std::make_unique<TABSConstraintDefPrimary>()));
}

TABSConstraintDefUnique* TABSConstraintDefs::AddUnique() {
  return static_cast<TABSConstraintDefUnique*>(Add(std::make_unique<TABSConstraintDefUnique>()));
}

TABSConstraintDefUnique& TABSConstraintDefs::AddKey(const AnsiString& IndexName, bool Primary,
                                                    const std::vector<AnsiString>& Columns) {
  // Example: Primary true with Columns {"ID", "Code"} gives FName "C_PK$ID$Code" and two columns,
  // each with ColumnObjectID -1. With an empty Columns the name stays "C_PK" and the column list
  // stays empty.
  TABSConstraintDefUnique& constraint = Primary ? *AddPK() : *AddUnique();
  constraint.FName = Primary ? "C_PK" : "C_Unique";
  for (const AnsiString& column : Columns) {
    constraint.FName += "$" + column;
    constraint.Columns.push_back({column, -1});
  }
  // Only the index name is filled here; the schema, table and index ids stay -1 and the schema and
  // table names keep their defaults.
  constraint.FIndexName = IndexName;
  return constraint;
}

std::unique_ptr<TABSMetaObjectDef> TABSConstraintDefs::loadItem(TABSStream& Stream) const {
  // The kind byte is read before anything else, because it decides which class reads the remaining
  // bytes.
  const uint8_t type = ReadUInt8(Stream, kReadConstraintType);
  std::unique_ptr<TABSMetaObjectDef> def;
  switch (type) {
    case ctPK:
      def = std::make_unique<TABSConstraintDefPrimary>();
      break;
    case ctUnique:
      def = std::make_unique<TABSConstraintDefUnique>();
      break;
    case ctNotNull:
      def = std::make_unique<TABSConstraintDefNotNull>();
      break;
    case ctCheck:
      def = std::make_unique<TABSConstraintDefCheck>();
      break;
    default:
      // ctFK (1) and any byte above 4 fall here; a foreign key cannot be loaded by this list.
      errors::Raise(errors::kUnknownConstraintType, {type});
  }
  def->LoadFromStream(Stream);
  return def;
}

void TABSConstraintDefs::saveItem(TABSStream& Stream, const TABSMetaObjectDef& Def) const {
  // The byte comes from FConstraintType, so a primary is written as ctPK and loadItem creates a
  // primary again.
  WriteUInt8(Stream, static_cast<const TABSConstraintDef&>(Def).FConstraintType,
             kWriteConstraintType);
  Def.SaveToStream(Stream);
}

bool TABSConstraintDefs::isOwnKind(const TABSMetaObjectDef& Def) const {
  // Any subclass of TABSConstraintDef passes, whether not-null, check, unique or primary.
  return dynamic_cast<const TABSConstraintDef*>(&Def) != nullptr;
}

}  // namespace zev
