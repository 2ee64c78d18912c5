// TABSDiskTableData: one table of a database file as a process works on it. It owns the
// table's three internal files (metadata, compressed with zlib; the small most-updated state;
// the lock file), the field, index, constraint and record managers built from the metadata,
// and the list of cursors that use it. It creates, opens, closes, empties, renames and deletes
// the table, and turns a cursor's insert, update and delete into the row change, the index
// changes and the most-updated state, applied to the file at the end of each row operation
// outside transactions and batch updates.
//
// Metadata file: field definitions, index definitions, constraint definitions, the record page
// index root (int32) and the BLOB page index root (int32, -1 without BLOB fields). The BLOB
// manager stores and frees a row's BLOB values when the row is inserted, updated or deleted.
// Most-updated file: n, n last autoincrement values, table state, record count (68 bytes for
// seven fields).
//
// Ownership: owns its files and managers; links to the database object (which outlives it)
// and to the cursors registered with it. Locking: every operation runs under the database
// object's critical section; between processes the table locks of the lock manager order the
// work. Errors: 20128, 20174, 20182, 20208, 20209, 20242, 20017, 10150, 20135 to 20138, 20164,
// 20176, 30040 and those of the layers below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/storage/ZEVDatabaseData.h"
#include "engine/storage/ZEVInternalFile.h"
#include "engine/storage/ZEVTableLocksFile.h"
#include "engine/tables/managers/ABSBaseIndexManager.h"
#include "engine/tables/managers/ZEVBlobManager.h"
#include "engine/tables/managers/ZEVConstraintManager.h"
#include "engine/tables/managers/ZEVDiskRecordManager.h"
#include "engine/tables/managers/ZEVFieldManager.h"
#include "engine/tables/managers/ZEVLocalBLOBStream.h"
#include "engine/tables/values/ZEVConstraintDefs.h"

namespace zev {

class TABSLocalCursor;

// Where a cursor stands: before the first row, after the last, or on a row. 8 bytes: first
// flag, last flag, PageNo, PageItemNo.
struct TABSCursorPosition {
  bool FirstPosition = true;
  bool LastPosition = false;
  TABSPageItemID RecordID;
};

// A navigation step's result and the position it leaves the cursor at (the cursor's own when
// the step failed).
struct TABSNavigationResult {
  TABSGetRecordResult Result = grrError;
  TABSCursorPosition Position;
};
class TABSLocalSession;

class TABSDiskTableData : public TABSTableData, public TABSRecordReader {
 public:
  TABSDiskTableData(TABSDiskDatabaseData& DatabaseData, const AnsiString& TableName);
  ~TABSDiskTableData() override;

  // The process's table object of that name on the database (names compared ignoring case),
  // created on first use; it lives until FreeIfUnused finds no cursor on it.
  static TABSDiskTableData& FindOrCreate(TABSDiskDatabaseData& DatabaseData,
                                         const AnsiString& TableName);
  static void FreeIfUnused(TABSDiskTableData& TableData);

  const AnsiString& TableName() const override { return FTableName; }
  // Re-reads the most-updated state after the session's changes were dropped.
  void Rollback(int32_t SessionID) override;

  // In the system session, cancelled whole when a step fails.
  void CreateTable(TABSLocalCursor& Cursor, const TABSFieldDefs& FieldDefs,
                   const TABSIndexDefs& IndexDefs, const TABSConstraintDefs& ConstraintDefs);
  // The first cursor of the process reads the definitions and counters once it holds its table
  // lock, so that no structure change of another process falls between the two.
  void OpenTable(TABSLocalCursor& Cursor);
  void CloseTable(TABSLocalCursor& Cursor);
  void DeleteTable(TABSLocalCursor& Cursor, bool DesignMode);
  // Raises the table state (it never returns to an earlier value). Refused inside the cursor's
  // transaction (20182): it applies its changes at once.
  void EmptyTable(TABSLocalCursor& Cursor);
  void RenameTable(const AnsiString& NewTableName, TABSLocalCursor& Cursor);
  // Structure changes of an open table, with the table exclusively locked for the cursor (no
  // other cursor of the process on it either: 20242; another session or process: 20208), in the
  // system session, the table state raised, the metadata rewritten and the changes applied.
  // Refused inside the cursor's transaction (20182): applied at once, a rollback could not undo
  // them. A refused or failed change leaves the definitions and counters as they were.
  // AddIndex builds the new index over the existing rows (a unique or primary one also gets its
  // key constraint, named as at creation); "Index '%s' already exists" for a name in use.
  void AddIndex(TABSLocalCursor& Cursor, const TABSIndexDef& IndexDef);
  // 20018 "Index not found" for an unknown name; a key constraint of the index goes with it.
  void DeleteIndex(TABSLocalCursor& Cursor, const AnsiString& IndexName);
  // Renames the field in the field, index and constraint definitions: "Field '%s' not found",
  // "Duplicate field name %s" (10424) for a name in use.
  void RenameField(TABSLocalCursor& Cursor, const AnsiString& FieldName,
                   const AnsiString& NewFieldName);

  // The row operations on the cursor's current row buffer and identifier. An insert answers the
  // new row's identifier (nothing when it was refused), which the cursor then stands on.
  std::optional<TABSPageItemID> InsertRecord(TABSLocalCursor& Cursor);
  bool UpdateRecord(TABSLocalCursor& Cursor);
  // A delete answers where the cursor then stands (the row after the deleted one in the cursor's
  // order, read into its current row buffer, else the row before, else before the first row),
  // nothing when it was refused.
  std::optional<TABSCursorPosition> DeleteRecord(TABSLocalCursor& Cursor);
  // One navigation step in the cursor's order from its position (under a shared table lock in
  // multi-user mode): the row read into the cursor's current row buffer, and where the step
  // leaves the cursor, which the cursor then takes.
  TABSNavigationResult GetRecordBuffer(TABSLocalCursor& Cursor, TABSGetRecordMode Mode);
  // The step itself, for callers that hold the locks already.
  TABSNavigationResult Navigate(TABSLocalCursor& Cursor, TABSGetRecordMode Mode);

  void LoadMostUpdated(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  // LoadMostUpdated unless, in single-user mode, the counters in memory are already the
  // session's: it was the last to load or save them and no change set was dropped since.
  void LoadMostUpdatedUnlessCurrent(int32_t SessionID);
  // The counters in memory may differ from the stored ones (a row operation failed half-way):
  // the next LoadMostUpdatedUnlessCurrent loads them.
  void ForgetMostUpdatedSession() { FMostUpdatedSession = kInvalidSessionID; }
  int64_t LastAutoincValue(int32_t FieldNo, TABSLocalSession& Session);
  void ApplyChanges(int32_t SessionID, bool InTransaction);
  void CancelChanges(int32_t SessionID, bool InTransaction);

  // Through the database's lock manager in multi-user mode; true otherwise.
  bool LockTable(int32_t SessionID, TABSLockType LockType, int TryCount, int DelayMs,
                 bool AllowXIRWAfterSIRW = true);
  bool UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreIfNoLock = false);
  bool LockRecord(int32_t SessionID, const TABSPageItemID& RecordID, int TryCount, int DelayMs);
  bool UnlockRecord(int32_t SessionID, const TABSPageItemID& RecordID);
  bool IsRecordLocked(int32_t SessionID, const TABSPageItemID& RecordID);

  // Whether no cursor uses the table object (FreeIfUnused then frees it).
  bool HasNoCursors() const { return FCursorList.empty(); }
  bool MultiUser() const { return LDatabaseData.MultiUser(); }
  int32_t TableID() const { return FTableID; }
  int64_t RecordCount() const { return FRecordManager ? FRecordManager->RecordCount() : 0; }
  int32_t TableState() const { return FRecordManager ? FRecordManager->TableState() : 0; }
  // The table as the counters in memory show it, for the caches built from it: a state met
  // again after a dropped change set is another version.
  TABSTableVersion Version() {
    return {FTableID, TableState(), PageManager().DroppedChangeSets()};
  }
  TABSBaseFieldManager& FieldManager() { return *FFieldManager; }
  TABSBaseIndexManager& IndexManager() { return *FIndexManager; }
  TABSDiskRecordManager& RecordManager() { return *FRecordManager; }
  TABSConstraintManager& ConstraintManager() { return *FConstraintManager; }
  TABSDiskBlobManager& BlobManager() { return *FBlobManager; }
  bool HasBlobFields() const { return FHasBlobFields; }
  void SetDisableTempFiles(bool Disable) { FDisableTempFiles = Disable; }

  // --- BLOB fields (FieldNo counts the table's fields; each takes the table object's lock) ---
  // A new cursor stream on the field of the cursor's current row: empty for bomWrite, without
  // a current row or for a NULL field, else the stored value. 20149 for a block size of 0,
  // 20248 for a negative stored size, 20162 when a non-NULL field has nothing stored.
  std::unique_ptr<TABSLocalBLOBStream> InternalCreateBlobStream(TABSLocalCursor& Cursor,
                                                                int32_t FieldNo,
                                                                TABSBLOBOpenMode OpenMode);
  // A written cursor stream becomes the modified cache of the cursor's current row.
  void WriteBLOBFieldToRecordBuffer(TABSLocalCursor& Cursor, int32_t FieldNo,
                                    TABSLocalBLOBStream& BLOBStream);
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer);
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
  void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // The stored bytes of a field, handed out and installed without recompressing.
  void GetDirectBlobData(TABSLocalCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t*& pBlobData);
  void SetDirectBlobData(TABSLocalCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t* pBlobData);
  void FreeDirectBlobData(TABSLocalCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer);
  const TABSConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
  TABSDiskDatabaseData& DatabaseData() { return LDatabaseData; }
  TABSDiskPageManager& PageManager() { return *LDatabaseData.DiskPageManager(); }

  // TABSRecordReader: a row by its identifier, for indexes deciding tied prefixes.
  int32_t RecordBufferSize() const override;
  bool ReadRecordBuffer(int32_t SessionID, const TABSPageItemID& RecordID,
                        uint8_t* Buffer) override;

 private:
  void rememberMostUpdatedSession(int32_t SessionID);
  void buildManagers();
  void freeManagers();
  void readMetadata(int32_t SessionID);
  void writeMetadata(int32_t SessionID);
  // Repair: a most-updated file whose pages cannot be read starts again from its first page.
  void restartUnreadableMostUpdated(int32_t SessionID);
  void initRecordManager();
  void checkExclusiveAccess(TABSLocalCursor& Cursor);
  template <class F>
  void changeStructure(TABSLocalCursor& Cursor, const char* Operation, F&& Change);
  void forEachRow(int32_t SessionID,
                  const std::function<void(const TABSPageItemID&, const uint8_t*)>& Visit);
  // Repairing: a lock file that cannot be read is made anew in a repair's source.
  void openFiles(bool Repairing);
  void finishRowOperation(TABSLocalCursor& Cursor);
  TABSNavigationResult navigateByIndex(TABSLocalCursor& Cursor, TABSGetRecordMode Mode);
  TABSNavigationResult readByPosition(TABSLocalCursor& Cursor, TABSBTreeRecordIndex& Index,
                                      const TABSKeyPath& Position);

  TABSDiskDatabaseData& LDatabaseData;
  AnsiString FTableName;
  int32_t FTableID = -1;
  std::unique_ptr<TABSTableLocksFile> FTableLocksFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TABSBaseFieldManager> FFieldManager;
  std::unique_ptr<TABSBaseIndexManager> FIndexManager;
  std::unique_ptr<TABSConstraintDefs> FConstraintDefs;
  std::unique_ptr<TABSConstraintManager> FConstraintManager;
  std::unique_ptr<TABSDiskRecordManager> FRecordManager;
  std::unique_ptr<TABSDiskBlobManager> FBlobManager;
  bool FHasBlobFields = false;
  bool FDisableTempFiles = false;
  std::vector<TABSLocalCursor*> FCursorList;
  bool FExclusive = false;
  int32_t FLastUsedTableState = -1;
  // The session whose view of the stored counters is in memory, and the page manager's
  // dropped change sets when it loaded or saved them.
  int32_t FMostUpdatedSession = kInvalidSessionID;
  uint64_t FMostUpdatedDrops = 0;
};

}  // namespace zev
