/*
 * Keeps one table's index definitions and the B-tree index objects opened from them, and passes
 * every row change on to all indexes. OpenIndex returns an already opened index by object
 * identifier or builds one from its definition, opening the tree only when the definition has a
 * root page. Row operations go through forEachIndex, which walks the definitions in list order,
 * opens each index on demand and, for writes, raises the definition's FTableState. CreateIndex
 * adds the definition before building the tree and removes it again on any exception, so a failed
 * create leaves the definitions as they were.
 */
#include "engine/managers/ABSBaseIndexManager.h"

#include <algorithm>

#include "engine/base/ZEVCodePage.h"
#include "engine/base/ZEVRaise.h"
#include "engine/managers/ZEVConstraintErrors.h"
#include "engine/pages/ABSBTreeErrors.h"

namespace zev {

TABSBaseIndexManager::TABSBaseIndexManager(TABSPageManager& PageManager,
                                           const TABSFieldDefs& FieldDefs,
                                           TABSRecordReader* RecordReader)
    : LPageManager(PageManager), LFieldDefs(FieldDefs), LRecordReader(RecordReader) {}

void TABSBaseIndexManager::LoadMetadata(TABSStream& Stream) {
  // Open index objects are dropped before the definitions are replaced; OpenIndex rebuilds them
  // from the new definitions on next use.
  FOpenIndexList.clear();
  FIndexDefs.LoadFromStream(Stream);
}

void TABSBaseIndexManager::SaveMetadata(TABSStream& Stream) { FIndexDefs.SaveToStream(Stream); }

void TABSBaseIndexManager::CreateIndexDefs(const TABSIndexDefs& IndexDefs) {
  // Same reason as in LoadMetadata: no open index may outlive the definition list it was built
  // from.
  FOpenIndexList.clear();
  FIndexDefs.Assign(IndexDefs);
}

TABSBTreeRecordIndex* TABSBaseIndexManager::FindOpenIndex(int32_t IndexID) {
  for (const auto& index : FOpenIndexList)
    if (index->IndexDef().FObjectID == IndexID) return index.get();
  return nullptr;
}

TABSBTreeRecordIndex& TABSBaseIndexManager::OpenIndex(int32_t IndexID) {
  // A repeated call returns the same object, so each definition has at most one open index.
  if (TABSBTreeRecordIndex* open = FindOpenIndex(IndexID)) return *open;
  TABSIndexDef* def = static_cast<TABSIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
  if (!def) errors::Raise(errors::kIndexNotFound);
  auto index = std::make_unique<TABSBTreeRecordIndex>(*def, LPageManager, LFieldDefs,
                                                      LRecordReader);
  // A negative FRootPageNo means no tree exists yet; CreateIndex or CreateIndexesByIndexDefs
  // builds it later.
  if (def->FRootPageNo >= 0) index->OpenIndex();
  FOpenIndexList.push_back(std::move(index));
  // The object lives on the heap behind a unique_ptr, so the returned reference survives later
  // growth of the list but not CloseIndex.
  return *FOpenIndexList.back();
}

void TABSBaseIndexManager::CloseIndex(int32_t IndexID) {
  std::erase_if(FOpenIndexList,
                [&](const auto& index) { return index->IndexDef().FObjectID == IndexID; });
}

TABSBTreeRecordIndex& TABSBaseIndexManager::CreateIndex(int32_t SessionID,
                                                        const TABSIndexDef& IndexDef,
                                                        const TABSRowEnumerator& Rows) {
  auto copy = IndexDef.Clone();
  // The identifier is read before the copy is moved into the list.
  const int32_t indexID = copy->FObjectID;
  FIndexDefs.Add(std::move(copy));
  try {
    TABSBTreeRecordIndex& index = OpenIndex(indexID);
    index.CreateIndex(SessionID);
    const bool unique = index.IndexDef().FUnique || index.IndexDef().FPrimary;
    // Without Rows (the default) the new tree stays empty.
    if (Rows)
      Rows([&](const TABSPageItemID& RecordID, const uint8_t* RecordBuffer) {
        // Rows that already share a key cannot be given a unique index.
        if (unique && !index.CanInsertRecord(SessionID, RecordBuffer))
          errors::Raise(index.IndexDef().FPrimary ? errors::kPrimaryKeyConstraintViolated
                                                  : errors::kUniqueConstraintViolated,
                        {index.IndexDef().FName});
        TABSIndexRowOperation row;
        row.SessionID = SessionID;
        row.CurrentRecordBuffer = RecordBuffer;
        row.CurrentRecordID = RecordID;
        index.InsertRecord(row);
      });
    return index;
  } catch (...) {
    // Rollback: the index object is dropped before its definition so nothing refers to a removed
    // definition; the error is rethrown unchanged.
    CloseIndex(indexID);
    FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(indexID));
    throw;
  }
}

void TABSBaseIndexManager::CreateIndexesByIndexDefs(int32_t SessionID) {
  for (int i = 0; i < FIndexDefs.Count(); ++i)
    OpenIndex(FIndexDefs.Items(i)->FObjectID).CreateIndex(SessionID);
}

void TABSBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  // An unknown IndexID raises 20018 in OpenIndex before anything is removed; the tree is dropped
  // while its definition still exists.
  OpenIndex(IndexID).DropIndex(SessionID);
  CloseIndex(IndexID);
  FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(IndexID));
}

void TABSBaseIndexManager::DropAllIndexes(int32_t SessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.Items(0)->FObjectID);
}

void TABSBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  OpenIndex(IndexID).EmptyIndex(SessionID);
}

void TABSBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  forEachIndex([&](TABSBTreeRecordIndex& index) { index.EmptyIndex(SessionID); });
}

template <class F>
void TABSBaseIndexManager::forEachIndex(F&& Action) {
  // Opens every index of the table, so one row operation loads all of them.
  for (int i = 0; i < FIndexDefs.Count(); ++i) Action(OpenIndex(FIndexDefs.Items(i)->FObjectID));
}

bool TABSBaseIndexManager::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  bool accepted = true;
  forEachIndex([&](TABSBTreeRecordIndex& index) {
    // Short-circuit: once one index refuses the row, later indexes are still opened but no longer
    // asked.
    accepted = accepted && index.CanInsertRecord(SessionID, RecordBuffer);
  });
  return accepted;
}

bool TABSBaseIndexManager::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  bool accepted = true;
  forEachIndex([&](TABSBTreeRecordIndex& index) {
    accepted = accepted && index.CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
  });
  return accepted;
}

bool TABSBaseIndexManager::IsUniqueFieldValueInUse(int32_t SessionID, int FieldNo,
                                                   const uint8_t* RecordBuffer) {
  // An out-of-range field number counts as not in use.
  if (FieldNo < 0 || FieldNo >= LFieldDefs.Count()) return false;
  const AnsiString& fieldName = LFieldDefs.Items(FieldNo)->FName;
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TABSIndexDef& def = *FIndexDefs.Items(i);
    // Only a unique or primary index with exactly one column, whose name matches the field's
    // ignoring case, is considered; the first such index decides.
    if (!(def.FUnique || def.FPrimary) || def.FIndexColumns.size() != 1 ||
        !AnsiSameText(def.FIndexColumns[0].FFieldName, fieldName))
      continue;
    return !OpenIndex(def.FObjectID).CanInsertRecord(SessionID, RecordBuffer);
  }
  return false;
}

void TABSBaseIndexManager::InsertRecord(const TABSIndexRowOperation& Row) {
  forEachIndex([&](TABSBTreeRecordIndex& index) {
    index.InsertRecord(Row);
    ++index.IndexDef().FTableState;
  });
}

void TABSBaseIndexManager::UpdateRecord(const TABSIndexRowOperation& Row,
                                        bool BeforeNewRecordIsStored) {
  forEachIndex([&](TABSBTreeRecordIndex& index) {
    index.UpdateRecord(Row, BeforeNewRecordIsStored);
    // The update arrives in two calls; the state is raised once, in the call after the new row is
    // stored.
    if (!BeforeNewRecordIsStored) ++index.IndexDef().FTableState;
  });
}

void TABSBaseIndexManager::DeleteRecord(const TABSIndexRowOperation& Row) {
  if (LRecordReader) {
    std::vector<uint8_t> stored(static_cast<size_t>(LRecordReader->RecordBufferSize()));
    // The stored row is read only to test that the identifier still names a row; without a record
    // reader this test is skipped.
    if (!LRecordReader->ReadRecordBuffer(Row.SessionID, Row.CurrentRecordID, stored.data()))
      return;
  }
  forEachIndex([&](TABSBTreeRecordIndex& index) {
    index.DeleteRecord(Row);
    ++index.IndexDef().FTableState;
  });
}

}  // namespace zev
