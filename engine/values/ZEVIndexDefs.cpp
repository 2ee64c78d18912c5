/*
 * Copies, stores, loads and builds index definitions, and lets a table's index list store and look
 * up its indexes. An index definition is written as the shared header (name and object id)
 * followed by its own fields, and it is read back in the same order. The list writes only the
 * indexes that are not temporary. Loading goes through the base list, which builds each item with
 * createDef, so every loaded item is a TABSIndexDef. FindIndex scans the list in order and answers
 * the object id of the first index that serves a column request.
 */
#include "engine/values/ZEVIndexDefs.h"

#include "engine/base/ZEVRaise.h"
#include "engine/values/ZEVDefinitionErrors.h"

namespace zev {

namespace {

using namespace metadata;

// Stream codes of an index list and an index definition (write / read).
constexpr int kWriteIndexCount = 10343;
// Each item has its own code for writing and another for reading, so a failed transfer names the
// item it stopped at.
constexpr int kWriteIndexType = 10344, kReadIndexType = 10349;
constexpr int kWriteUnique = 10345, kReadUnique = 10350;
constexpr int kWritePrimary = 10346, kReadPrimary = 10351;
constexpr int kWriteColumnCount = 10347, kReadColumnCount = 10352;
constexpr int kWriteRootPageNo = 10348, kReadRootPageNo = 10353;
constexpr int kWriteColumnNameLength = 10354, kWriteColumnNameBytes = 10355;
constexpr int kReadColumnNameLength = 10358, kReadColumnNameBytes = 10359;
constexpr int kWriteDescending = 10356, kReadDescending = 10360;
constexpr int kWriteCaseInsensitive = 10357, kReadCaseInsensitive = 10361;
constexpr int kWriteMaxIndexedSize = 20169, kReadMaxIndexedSize = 20168;

}  // namespace

// --- TABSIndexDef ----------------------------------------------------------------------------

void TABSIndexDef::Assign(const TABSMetaObjectDef& Source) {
  // The base copies the name, object id and schema members first; a source of another class stops
  // after that shared part.
  TABSMetaObjectDef::Assign(Source);
  const auto* source = dynamic_cast<const TABSIndexDef*>(&Source);
  if (!source) return;
  FIndexType = source->FIndexType;
  FIndexColumns = source->FIndexColumns;
  FUnique = source->FUnique;
  FPrimary = source->FPrimary;
  FRootPageNo = source->FRootPageNo;
  // The session and temporary flag are copied although never stored, so a clone of a temporary
  // index stays temporary and keeps its owner.
  FTemporary = source->FTemporary;
  FSessionID = source->FSessionID;
  FTableState = source->FTableState;
  FNeedRebuild = source->FNeedRebuild;
}

/* Stored index definition, after the header:
     index type 1 byte, unique 1 byte, primary 1 byte, column count int32, root page int32,
     per column: field name (length byte + characters), descending 1 byte,
                 case-insensitive 1 byte, maximum indexed size int32                       */
void TABSIndexDef::SaveToStream(TABSStream& Stream) const {
  // The header comes first so that LoadFromStream, which also reads the header first, sees the
  // items in the same order.
  TABSMetaObjectDef::SaveToStream(Stream);
  WriteUInt8(Stream, FIndexType, kWriteIndexType);
  WriteBool(Stream, FUnique, kWriteUnique);
  WriteBool(Stream, FPrimary, kWritePrimary);
  // The column count is taken from the vector, so it always matches the columns written below.
  WriteInt32(Stream, static_cast<int32_t>(FIndexColumns.size()), kWriteColumnCount);
  WriteInt32(Stream, FRootPageNo, kWriteRootPageNo);
  for (const TABSIndexColumn& column : FIndexColumns) {
    // WriteString1 cuts a field name longer than 255 characters, so a longer name loads back
    // shortened.
    WriteString1(Stream, column.FFieldName, kWriteColumnNameLength, kWriteColumnNameBytes);
    WriteBool(Stream, column.FDescending, kWriteDescending);
    WriteBool(Stream, column.FCaseInsensitive, kWriteCaseInsensitive);
    WriteInt32(Stream, column.FMaxIndexedSize, kWriteMaxIndexedSize);
  }
}

void TABSIndexDef::LoadFromStream(TABSStream& Stream) {
  TABSMetaObjectDef::LoadFromStream(Stream);
  FIndexType = static_cast<TABSIndexType>(ReadUInt8(Stream, kReadIndexType));
  FUnique = ReadBool(Stream, kReadUnique);
  FPrimary = ReadBool(Stream, kReadPrimary);
  const int32_t columnCount = ReadInt32(Stream, kReadColumnCount);
  FRootPageNo = ReadInt32(Stream, kReadRootPageNo);
  // A temporary index is never stored, so a loaded one is not temporary; FSessionID, FTableState
  // and FNeedRebuild keep whatever values they held before.
  FTemporary = false;
  // The clear makes loading into a used definition replace its columns rather than add to them; a
  // count of zero or less leaves no columns.
  FIndexColumns.clear();
  for (int32_t i = 0; i < columnCount; ++i) {
    TABSIndexColumn column;
    column.FFieldName = ReadString1(Stream, kReadColumnNameLength, kReadColumnNameBytes);
    column.FDescending = ReadBool(Stream, kReadDescending);
    column.FCaseInsensitive = ReadBool(Stream, kReadCaseInsensitive);
    column.FMaxIndexedSize = ReadInt32(Stream, kReadMaxIndexedSize);
    FIndexColumns.push_back(std::move(column));
  }
}

std::unique_ptr<TABSMetaObjectDef> TABSIndexDef::Clone() const {
  auto copy = std::make_unique<TABSIndexDef>();
  // Assign copies every member, the ones that are not stored included.
  copy->Assign(*this);
  return copy;
}

void TABSIndexDef::AssignByNames(const std::vector<AnsiString>& FieldNames,
                                 const std::vector<AnsiString>& AscDescList,
                                 const std::vector<AnsiString>& CaseSensitivityList) {
  // Both length checks run before the clear, so a mismatch raises and leaves the old columns in
  // place.
  if (FieldNames.size() != AscDescList.size())
    errors::Raise(errors::kAssignByNamesAscDescLengths, {FieldNames.size(), AscDescList.size()});
  if (FieldNames.size() != CaseSensitivityList.size())
    errors::Raise(errors::kAssignByNamesCaseLengths,
                  {FieldNames.size(), CaseSensitivityList.size()});
  FIndexColumns.clear();
  for (size_t i = 0; i < FieldNames.size(); ++i) {
    TABSIndexColumn column;
    column.FFieldName = FieldNames[i];
    // Only the exact entries "DESC" and "NO_CASE" set their flags; any other entry gives an
    // ascending or case-sensitive column.
    column.FDescending = AscDescList[i] == "DESC";
    column.FCaseInsensitive = CaseSensitivityList[i] == "NO_CASE";
    column.FMaxIndexedSize = TABSIndexColumn::kDefaultMaxIndexedSize;
    FIndexColumns.push_back(std::move(column));
  }
}

// --- TABSIndexDefs ---------------------------------------------------------------------------

TABSIndexDef* TABSIndexDefs::AddCreated() {
  // The static_cast holds because the definition was just created as a TABSIndexDef.
  return static_cast<TABSIndexDef*>(Add(std::make_unique<TABSIndexDef>()));
}

void TABSIndexDefs::SaveToStream(TABSStream& Stream) const {
  // The count is taken in a first pass so that it equals the number of items written: with 3
  // indexes, one of them temporary, it writes 2 and then those two.
  int32_t storedCount = 0;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->FTemporary) ++storedCount;
  WriteInt32(Stream, storedCount, kWriteIndexCount);
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->FTemporary) saveItem(Stream, *Items(i));
}

int32_t TABSIndexDefs::FindIndex(const std::vector<AnsiString>& FieldNames,
                                 const std::vector<AnsiString>& AscDescList,
                                 const std::vector<AnsiString>& CaseSensitivityList,
                                 int32_t SessionID, const TABSFieldDefs& FieldDefs) const {
  if (FieldNames.size() != AscDescList.size())
    errors::Raise(errors::kFindIndexAscDescLengths, {FieldNames.size(), AscDescList.size()});
  if (FieldNames.size() != CaseSensitivityList.size())
    errors::Raise(errors::kFindIndexCaseLengths, {FieldNames.size(), CaseSensitivityList.size()});

  // "CASE" rejects a case-insensitive column only when the field is found and has a string type; a
  // field missing from FieldDefs does not reject it.
  auto columnServes = [&](const TABSIndexColumn& column, size_t i) {
    if (!AnsiSameText(column.FFieldName, FieldNames[i])) return false;
    if (AscDescList[i] == "ASC" && column.FDescending) return false;
    if (AscDescList[i] == "DESC" && !column.FDescending) return false;
    if (CaseSensitivityList[i] == "CASE" && column.FCaseInsensitive) {
      const TABSFieldDef* field = FieldDefs.GetFieldDefByName(FieldNames[i]);
      if (field && IsStringFieldType(field->FBaseFieldType)) return false;
    }
    if (CaseSensitivityList[i] == "NO_CASE" && !column.FCaseInsensitive) return false;
    return true;
  };

  for (int n = 0; n < Count(); ++n) {
    const TABSIndexDef& index = *Items(n);
    // Matching is by prefix: an index on (A, B) serves a request for (A), but an index on (A) does
    // not serve one for (A, B).
    if (index.FIndexColumns.size() < FieldNames.size()) continue;
    // A temporary index is skipped only when another session owns it.
    if (index.FTemporary && index.FSessionID != SessionID) continue;
    bool serves = true;
    // The loop stops at the first column that does not match.
    for (size_t i = 0; serves && i < FieldNames.size(); ++i)
      serves = columnServes(index.FIndexColumns[i], i);
    // The answer is the object id, not the position in the list.
    if (serves) return index.FObjectID;
  }
  // With empty lists, the first index that is not temporary or that belongs to SessionID serves,
  // since no column is checked.
  return -1;
}

std::unique_ptr<TABSMetaObjectDef> TABSIndexDefs::createDef() const {
  // The base loader creates items through this, so the virtual LoadFromStream reads the index
  // fields as well.
  return std::make_unique<TABSIndexDef>();
}

bool TABSIndexDefs::isOwnKind(const TABSMetaObjectDef& Def) const {
  // The dynamic_cast also accepts classes derived from TABSIndexDef.
  return dynamic_cast<const TABSIndexDef*>(&Def) != nullptr;
}

}  // namespace zev
