/*
 * Presents one named table as a dataset. CreateHandle opens a local cursor on the database's
 * handle, and HandleOpened copies the cursor's index definitions into IndexDefs and selects the
 * active index. That index is chosen either by name or by a field list (FFieldsIndex), both
 * resolved to an index name, and buildKeyMap maps its key positions to field numbers for the key
 * buffers. Key entry edits one of several key buffers, tracked by FEditedKey, with a saved copy
 * for cancelling. Searches and ranges copy those buffers into the cursor, and structure changes go
 * through withStructureCursor.
 */
#include "engine/components/ZEVTableComponent.h"

#include <algorithm>

#include "engine/base/DBError.h"
#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"

namespace zev {

TABSTable::TABSTable(TComponent* Owner) : TABSDataSet(Owner) {}

TABSTable::~TABSTable() {
  try {
    // Errors from closing are swallowed so the destructor cannot throw.
    Close();
  } catch (...) {
    // See TABSDataSet.
  }
}

void TABSTable::SetTableName(const AnsiString& Name) {
  // The same name returns before CheckInactive, so setting it on an open table is accepted. A new
  // name drops the field and index definitions loaded for the old table.
  if (Name == FTableName) return;
  CheckInactive();
  FTableName = Name;
  FieldDefs().Clear();
  IndexDefs().Clear();
}

void TABSTable::SetExclusive(bool Exclusive) {
  CheckInactive();
  FExclusive = Exclusive;
}

bool TABSTable::Exists() {
  if (Active()) return true;
  // A missing database name or a blank table name answers false without opening anything.
  if (DatabaseName().empty() || TrimBlanks(FTableName).empty()) return false;
  const TABSDatabaseHold hold(Sessions().GetSessionByName(SessionName()), DatabaseName(),
                              GetOwner());
  return hold.Database().TableExists(TrimBlanks(FTableName));
}

// --- Opening ------------------------------------------------------------------------------------

std::unique_ptr<zev::TABSLocalCursor> TABSTable::CreateHandle() {
  const AnsiString name = TrimBlanks(FTableName);
  if (name.empty()) DatabaseError("Missing TableName property", this);
  // In-memory tables are refused here with kNotSupported.
  if (InMemory()) zev::errors::Raise(zev::errors::kNotSupported);
  TABSDatabase& database = *Database();
  auto cursor = std::make_unique<zev::TABSLocalCursor>(*database.Handle());
  cursor->SetTableName(name);
  cursor->SetExclusive(FExclusive);
  cursor->SetIsRepairing(FRepairing);
  // The cursor opens read-only when either the dataset or the database is read-only.
  cursor->SetReadOnly(ReadOnly() || database.ReadOnly());
  cursor->OpenTable();
  // This only ever sets the dataset read-only, never clears it, and it also follows the database
  // handle's own flag.
  if (database.ReadOnly() || database.Handle()->ReadOnly()) SetReadOnly(true);
  return cursor;
}

AnsiString TABSTable::resolvedIndexName() const {
  if (!FFieldsIndex) return FIndexName;
  // The index whose fields are exactly those names, in order.
  const std::vector<AnsiString> wanted = SplitFieldList(FIndexFieldNames, false);
  const zev::TABSIndexDefs& indexes = Handle()->IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    const zev::TABSIndexDef& index = *indexes.Items(i);
    if (index.FIndexColumns.size() != wanted.size()) continue;
    bool same = true;
    for (size_t c = 0; c < wanted.size() && same; ++c)
      same = zev::AnsiSameText(index.FIndexColumns[c].FFieldName, wanted[c]);
    if (same) return index.FName;
  }
  // No match gives "". buildKeyMap then leaves the map empty, and key searches raise "No index
  // currently active".
  return "";
}

void TABSTable::buildKeyMap() {
  FIndexFieldMap.clear();
  FKeySize = 0;
  const AnsiString name = resolvedIndexName();
  if (name.empty()) return;
  const zev::TABSIndexDef* index = Handle()->IndexDefs().GetIndexDefByName(name);
  if (!index) zev::errors::Raise(zev::errors::kCannotFindIndex, {name});
  for (const zev::TABSIndexColumn& column : index->FIndexColumns) {
    const int fieldNo = Handle()->FieldDefs().GetDefNumberByName(column.FFieldName);
    // Columns whose field is not found are skipped, so the map can be shorter than the index and
    // FKeySize counts only the fields that were found.
    if (fieldNo < 0) continue;
    FIndexFieldMap.push_back(fieldNo);
    FKeySize += Handle()->FieldDefs().Items(fieldNo)->FMemoryDataSize;
  }
}

void TABSTable::HandleOpened() {
  // IndexDefs are rebuilt from the cursor on each open, with names joined by ";". For example,
  // columns A (descending) and B give fields "A;B" and descending "A".
  IndexDefs().Clear();
  const zev::TABSIndexDefs& indexes = Handle()->IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    const zev::TABSIndexDef& index = *indexes.Items(i);
    AnsiString fields, descending, caseInsensitive;
    for (const zev::TABSIndexColumn& column : index.FIndexColumns) {
      fields += (fields.empty() ? "" : ";") + column.FFieldName;
      if (column.FDescending) descending += (descending.empty() ? "" : ";") + column.FFieldName;
      if (column.FCaseInsensitive)
        caseInsensitive += (caseInsensitive.empty() ? "" : ";") + column.FFieldName;
    }
    zev::TIndexOptions options;
    if (index.FPrimary) options.Include(zev::ixPrimary);
    if (index.FUnique) options.Include(zev::ixUnique);
    zev::TIndexDef& def = IndexDefs().Add(index.FName, fields, options);
    def.SetDescFields(descending);
    def.SetCaseInsFields(caseInsensitive);
  }
  const AnsiString name = resolvedIndexName();
  // A named index the cursor does not know raises kCannotFindIndex. A field list with no match
  // resolves to "" and passes.
  if (!name.empty() && !Handle()->IndexDefs().GetIndexDefByName(name))
    zev::errors::Raise(zev::errors::kCannotFindIndex, {name});
  Handle()->SetIndexName(name);
  buildKeyMap();
}

// --- Choosing the index ---------------------------------------------------------------------------

void TABSTable::applyIndex() {
  // While inactive the choice is only stored; HandleOpened applies it at the next open.
  if (!Active()) return;
  CheckBrowseMode();
  zev::TABSLocalCursor& cursor = *Handle();
  cursor.ResetRange();
  // The range is dropped and the cursor is placed on the dataset's current record, so the Refresh
  // below keeps that row under the new index.
  if (RecordBuffer() && !IsEmpty()) InternalSetToRecord(RecordBuffer());
  cursor.SetIndexName(resolvedIndexName());
  buildKeyMap();
  Refresh();
}

void TABSTable::SetIndexName(const AnsiString& Name) {
  // Switching from field-list mode to name mode is applied even when the name is unchanged.
  if (!FFieldsIndex && Name == FIndexName) return;
  FIndexName = Name;
  FFieldsIndex = false;
  applyIndex();
}

void TABSTable::SetIndexFieldNames(const AnsiString& FieldNames) {
  if (FFieldsIndex && FieldNames == FIndexFieldNames) return;
  FIndexFieldNames = FieldNames;
  // An empty field list returns to name mode, using FIndexName.
  FFieldsIndex = !FieldNames.empty();
  applyIndex();
}

// --- Key search ---------------------------------------------------------------------------------

void TABSTable::beginKeyEntry(int Index, bool Clear) {
  CheckActive();
  CheckBrowseMode();
  FEditedKey = Index;
  // kiSave keeps the buffer as it was, so CancelKeyEntry can restore it. FEditedKey marks which
  // buffer the dsSetKey state is editing.
  KeyBuffer(kiSave) = KeyBuffer(Index);
  if (Clear) ClearKeyBuffer(Index);
  SetState(zev::dsSetKey);
  // Modified starts from the buffer's own flag, so re-editing without any change keeps the key as
  // modified.
  SetModified(KeyModified(Index));
}

// The Set variants clear their buffer first; the Edit variants keep its contents.
void TABSTable::SetKey() { beginKeyEntry(kiLookup, true); }
void TABSTable::EditKey() { beginKeyEntry(kiLookup, false); }
void TABSTable::SetRangeStart() { beginKeyEntry(kiRangeStart, true); }
void TABSTable::SetRangeEnd() { beginKeyEntry(kiRangeEnd, true); }
void TABSTable::EditRangeStart() { beginKeyEntry(kiRangeStart, false); }
void TABSTable::EditRangeEnd() { beginKeyEntry(kiRangeEnd, false); }

void TABSTable::PostKeyEntry() {
  // Without a key edit in progress this does nothing. Otherwise it records Modified in the buffer
  // header, keeping its exclusive flag and field count.
  if (FEditedKey < 0) return;
  SetKeyHeader(FEditedKey, Modified(), KeyExclusiveOf(FEditedKey), KeyFieldCountOf(FEditedKey));
  FEditedKey = -1;
}

void TABSTable::CancelKeyEntry() {
  if (FEditedKey < 0) return;
  KeyBuffer(FEditedKey) = KeyBuffer(kiSave);
  FEditedKey = -1;
}

zev::TField& TABSTable::GetIndexField(int Index) {
  // Index is a position in the active key, mapped through FIndexFieldMap to a field number.
  if (Index < 0 || Index >= IndexFieldCount()) DatabaseError("Field index out of range", this);
  const AnsiString& name = Handle()->FieldDefs().Items(FIndexFieldMap[static_cast<size_t>(Index)])->FName;
  zev::TField* field = FindField(name);
  if (!field) DatabaseError(zev::Format("Cannot access index field '%s'", {name}), this);
  return *field;
}

bool TABSTable::KeyExclusive() {
  CheckActive();
  // While a key is being edited, these properties refer to that buffer; otherwise to the lookup
  // key.
  return KeyExclusiveOf(FEditedKey >= 0 ? FEditedKey : kiLookup);
}

void TABSTable::SetKeyExclusive(bool Exclusive) {
  CheckActive();
  const int index = FEditedKey >= 0 ? FEditedKey : kiLookup;
  SetKeyHeader(index, KeyModified(index), Exclusive, KeyFieldCountOf(index));
}

int32_t TABSTable::KeyFieldCount() {
  CheckActive();
  return KeyFieldCountOf(FEditedKey >= 0 ? FEditedKey : kiLookup);
}

void TABSTable::SetKeyFieldCount(int32_t Count) {
  CheckActive();
  const int index = FEditedKey >= 0 ? FEditedKey : kiLookup;
  SetKeyHeader(index, KeyModified(index), KeyExclusiveOf(index), Count);
}

// Runs Action under a shared table lock when one is granted, and without it otherwise.
template <class F>
void TABSTable::underSharedLock(F&& Action) {
  const zev::TABSCursorLockBudgets& budgets = Handle()->Session().LockBudgets();
  // The lock is tried with the session's key-search budgets. A refused lock is not an error: the
  // action runs unlocked.
  const bool locked =
      Handle()->LockTable(zev::ltS, budgets.KeySearchTries, budgets.KeySearchDelayMs);
  try {
    Action();
  } catch (...) {
    // The lock is released only if it was granted, on both the error path and the normal path.
    if (locked) Handle()->UnlockTable(zev::ltS, true);
    throw;
  }
  if (locked) Handle()->UnlockTable(zev::ltS, true);
}

// Shows the cursor's row, read under a shared table lock when one is granted; the caller fired
// BeforeScroll.
void TABSTable::showCursorRow() {
  zev::TBookmark bookmark(zev::TABSPageItemID::Size);
  // The cursor's current record ID becomes a bookmark, and MoveToBookmark brings the dataset to
  // that row.
  Handle()->CurrentRecordID().Store(bookmark.data());
  underSharedLock([&] { MoveToBookmark(bookmark); });
}

// The search key into the cursor, with its field count (every key field for 0).
zev::TABSLocalCursor& TABSTable::prepareKeySearch() {
  CheckActive();
  CheckBrowseMode();
  zev::TABSLocalCursor& cursor = *Handle();
  if (FIndexFieldMap.empty()) DatabaseError("No index currently active", this);
  const std::vector<uint8_t>& key = KeyBuffer(kiLookup);
  std::copy(key.begin(), key.end(), cursor.KeyBuffer());
  const int32_t count = KeyFieldCountOf(kiLookup);
  // A count of 0 means every key field. For example, on a 3-field index, count 0 searches 3 fields
  // and count 1 searches the first only.
  cursor.SetKeyFieldCount(count > 0 ? count : IndexFieldCount());
  return cursor;
}

// The values in order into the first key fields of a fresh search key.
void TABSTable::fillKey(const std::vector<AnsiString>& KeyValues) {
  CheckBrowseMode();
  if (FIndexFieldMap.empty()) DatabaseError("No index currently active", this);
  // SetKey clears the lookup buffer and enters dsSetKey; values beyond the key's fields are not
  // written, and Post ends the entry.
  SetKey();
  for (size_t i = 0; i < KeyValues.size() && i < FIndexFieldMap.size(); ++i)
    GetIndexField(static_cast<int>(i)).SetAsString(KeyValues[i]);
  SetKeyFieldCount(static_cast<int32_t>(KeyValues.size()));
  Post();
}

bool TABSTable::GotoKey() {
  zev::TABSLocalCursor& cursor = prepareKeySearch();
  FireBeforeScroll();  // also when nothing is found: the dataset keeps its row
  if (!cursor.FindKey(zev::scEqual)) return false;
  showCursorRow();
  return true;
}

void TABSTable::GotoNearest() {
  zev::TABSLocalCursor& cursor = prepareKeySearch();
  const zev::TABSSearchCondition condition =
      KeyExclusiveOf(kiLookup) ? zev::scGreater : zev::scGreaterEqual;
  if (cursor.FindKey(condition)) {
    FireBeforeScroll();
    showCursorRow();
  } else {
    // When no key is at or above the search key, the dataset goes to its last row.
    Last();
  }
}

bool TABSTable::FindKey(const std::vector<AnsiString>& KeyValues) {
  fillKey(KeyValues);
  return GotoKey();
}

void TABSTable::FindNearest(const std::vector<AnsiString>& KeyValues) {
  fillKey(KeyValues);
  GotoNearest();
}

// --- Ranges -------------------------------------------------------------------------------------

void TABSTable::ApplyRange() {
  CheckActive();
  CheckBrowseMode();
  zev::TABSLocalCursor& cursor = *Handle();
  // Leftover bytes are cleared so the byte comparison below sees only meaningful contents.
  for (int index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    cursor.FieldAccess().ClearStringFieldsGarbage(KeyBuffer(index).data());
  // An unchanged range returns without touching the cursor or the current row.
  if (KeyBuffer(kiRangeStart) == KeyBuffer(kiCurRangeStart) &&
      KeyBuffer(kiRangeEnd) == KeyBuffer(kiCurRangeEnd))
    return;
  auto countOf = [&](int index) {
    const int32_t count = KeyFieldCountOf(index);
    return count > 0 ? count : IndexFieldCount();
  };
  // An unmodified buffer passes nullptr, which leaves that end of the range open.
  cursor.ApplyRange(KeyModified(kiRangeStart) ? KeyBuffer(kiRangeStart).data() : nullptr,
                    KeyModified(kiRangeEnd) ? KeyBuffer(kiRangeEnd).data() : nullptr,
                    countOf(kiRangeStart), countOf(kiRangeEnd), KeyExclusiveOf(kiRangeStart),
                    KeyExclusiveOf(kiRangeEnd));
  // The applied range is remembered for the next comparison and for CancelRange.
  KeyBuffer(kiCurRangeStart) = KeyBuffer(kiRangeStart);
  KeyBuffer(kiCurRangeEnd) = KeyBuffer(kiRangeEnd);
  underSharedLock([&] { First(); });
}

void TABSTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  zev::TABSLocalCursor& cursor = *Handle();
  // With no range applied, only the cursor's range is reset; nothing is refreshed.
  if (!KeyModified(kiCurRangeStart) && !KeyModified(kiCurRangeEnd)) {
    cursor.ResetRange();
    return;
  }
  for (int index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    ClearKeyBuffer(index);
  if (RecordBuffer() && !IsEmpty()) InternalSetToRecord(RecordBuffer());
  cursor.ResetRange();
  underSharedLock([&] { Refresh(); });
}

// --- Structure ------------------------------------------------------------------------------------

template <class F>
void TABSTable::withStructureCursor(F&& Change) {
  if (Active()) {
    CheckBrowseMode();
    // On an open table the change goes through the live handle; HandleOpened then reloads the
    // index definitions before the refresh.
    Change(*Handle());
    HandleOpened();
    Refresh();
    return;
  }
  const AnsiString name = TrimBlanks(FTableName);
  if (name.empty()) DatabaseError("Missing TableName property", this);
  const TABSDatabaseHold hold(Sessions().GetSessionByName(SessionName()), DatabaseName(),
                              GetOwner());
  zev::TABSLocalCursor cursor(*hold.Database().Handle());
  cursor.SetTableName(name);
  // On a closed table a temporary exclusive cursor is used, and it ends with this call.
  cursor.SetExclusive(true);
  cursor.OpenTable();
  Change(cursor);
}

void TABSTable::AddIndex(const AnsiString& Name, const AnsiString& Fields,
                         zev::TIndexOptions Options, const AnsiString& DescFields) {
  if (TrimBlanks(Name).empty()) zev::errors::Raise(zev::errors::kInvalidIndexName, {Name});
  const std::vector<AnsiString> fields = SplitFieldList(Fields, true);
  if (fields.empty()) zev::errors::Raise(zev::errors::kIndexWithoutFields, {Fields});
  const std::vector<AnsiString> descending = SplitFieldList(DescFields, true);
  withStructureCursor([&](zev::TABSLocalCursor& Cursor) {
    zev::TABSIndexDef index;
    index.FName = TrimBlanks(Name);
    index.FIndexType = zev::itBTree;
    index.FPrimary = Options.Contains(zev::ixPrimary);
    // A primary index is always unique.
    index.FUnique = index.FPrimary || Options.Contains(zev::ixUnique);
    for (const AnsiString& field : fields) {
      if (Cursor.FieldDefs().GetDefNumberByName(field) < 0)
        zev::errors::Raise(zev::errors::kIndexFieldUnknown, {field});
      zev::TABSIndexColumn column;
      column.FFieldName = field;
      // A column is descending when DescFields names it, or when ixDescending is set and
      // DescFields is empty. For example, "A;B" with ixDescending marks both, but with DescFields
      // "B" marks only B.
      column.FDescending =
          std::any_of(descending.begin(), descending.end(),
                      [&](const AnsiString& d) { return zev::AnsiSameText(d, field); }) ||
          (Options.Contains(zev::ixDescending) && descending.empty());
      column.FCaseInsensitive = Options.Contains(zev::ixCaseInsensitive);
      column.FMaxIndexedSize = zev::TABSIndexColumn::kDefaultMaxIndexedSize;
      index.FIndexColumns.push_back(column);
    }
    Cursor.AddIndex(index);
  });
}

void TABSTable::DeleteIndex(const AnsiString& Name) {
  // The active index going, the table is shown in physical order.
  if (!FFieldsIndex && zev::AnsiSameText(Name, FIndexName)) FIndexName.clear();
  withStructureCursor([&](zev::TABSLocalCursor& Cursor) { Cursor.DeleteIndex(Name); });
}

void TABSTable::RenameField(const AnsiString& FieldName, const AnsiString& NewFieldName) {
  if (Active() && !DefaultFields())
    DatabaseError("Cannot rename a field of an open table with persistent fields", this);
  const bool wasActive = Active();
  // The table is closed so the rename runs on an exclusive temporary cursor.
  if (wasActive) Close();
  try {
    withStructureCursor(
        [&](zev::TABSLocalCursor& Cursor) { Cursor.RenameField(FieldName, NewFieldName); });
  } catch (...) {
    if (wasActive) Open();  // a refused rename leaves the table as it found it
    throw;
  }
  // Cleared so the next open reloads the definitions with the new field name.
  FieldDefs().Clear();
  if (wasActive) Open();
}

}  // namespace zev
