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
// and to the cursors registered with it, which it never reads through: an operation is told of
// its cursor by a request (the session, the settings, the row buffers lent for the call) and
// answers a result the cursor takes over. It keeps, for each registered cursor, whether that
// cursor holds the table lock of its opening. Locking: every operation runs under the database
// object's critical section; between processes the table locks of the lock manager order the
// work. Errors: 20128, 20174, 20182, 20208, 20209, 20242, 20017, 10150, 20135 to 20138, 20164,
// 20176, 30040 and those of the layers below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/catalogue/ZEVDatabaseData.h"
#include "engine/catalogue/ZEVInternalFile.h"
#include "engine/catalogue/ZEVTableLocksFile.h"
#include "engine/managers/ABSBaseIndexManager.h"
#include "engine/managers/ZEVBlobManager.h"
#include "engine/managers/ZEVConstraintManager.h"
#include "engine/managers/ZEVDiskRecordManager.h"
#include "engine/managers/ZEVFieldManager.h"
#include "engine/managers/ZEVLocalBLOBStream.h"
#include "engine/pages/ABSBTreeKeyPath.h"
#include "engine/values/ZEVConstraintDefs.h"

namespace zev {

class TABSLocalCursor;
class TABSLocalSession;

// Where a cursor stands: before the first row, after the last, or on a row. 8 bytes: first
// flag, last flag, PageNo, PageItemNo.
struct TABSCursorPosition {
  bool FirstPosition = true;
  bool LastPosition = false;
  TABSPageItemID RecordID;
};

// The place of a cursor's row in an index, kept by the cursor between reads so that the next
// step does not search for it again: valid for one index, one row and one version of the table.
struct TABSIndexPositionCache {
  TABSKeyPath Position;
  int32_t IndexID = -1;
  TABSPageItemID RecordID;
  TABSTableVersion Version;

  void Clear() { IndexID = -1; Version = {}; }
  bool ValidFor(int32_t Index, const TABSPageItemID& Row, const TABSTableVersion& Current) const {
    return IndexID == Index && Version == Current && RecordID.PageNo == Row.PageNo &&
           RecordID.PageItemNo == Row.PageItemNo;
  }
};

// A table operation: the cursor as the key the table object registers it under (never read
// through), its session, and its opening settings.
struct TABSTableRequest {
  const TABSLocalCursor* Cursor = nullptr;
  TABSLocalSession& Session;
  AnsiString TableName;    // CreateTable: the table's name
  bool Exclusive = false;  // the cursor's table lock while open is ltX, else ltIS
  bool Repairing = false;  // OpenTable: opened for a repair
};

// One navigation step: where the cursor stands in its order, its current row buffer (the row's
// key is read from it when its place in the index must be searched; the row read is written
// over it) and the index pages it keeps between reads.
struct TABSNavigationRequest {
  TABSLocalSession& Session;
  std::span<uint8_t> RecordBuffer;
  TABSCursorPosition Position;
  int32_t IndexID = -1;                                   // the active index, -1: physical order
  const TABSIndexPositionCache* IndexPosition = nullptr;  // the row's place in it, when known
  TABSKeptPages* KeptPages = nullptr;                     // Requires (GetRecordBuffer): set
};

// A navigation step's result, where it leaves the cursor (the cursor's own position when the
// step failed), and the place in the active index of a row read through it, which the cursor
// keeps for its next step.
struct TABSNavigationResult {
  TABSNavigationResult() = default;
  TABSNavigationResult(TABSGetRecordResult Result, const TABSCursorPosition& Position)
      : Result(Result), Position(Position) {}

  TABSGetRecordResult Result = grrError;
  TABSCursorPosition Position;
  std::optional<TABSIndexPositionCache> IndexPosition;
};

// A row operation on the cursor's current row buffer: its session, whether a batch update
// keeps the changes, the row as it was when the edit began, and where the cursor stands in its
// order (an update or a delete works on the row Position.RecordID; a delete reads the row's
// neighbour in that order).
struct TABSRowRequest {
  TABSLocalSession& Session;
  bool InBatchUpdate = false;
  std::span<uint8_t> CurrentRecordBuffer;
  const uint8_t* EditRecordBuffer = nullptr;
  TABSCursorPosition Position;
  int32_t IndexID = -1;
  const TABSIndexPositionCache* IndexPosition = nullptr;
};

// A BLOB stream on a field of the cursor's current row: the session reading the stored value,
// the row (null when the cursor has no current row) and the cursor the stream belongs to
// (linked by the stream, never read through).
struct TABSBlobStreamRequest {
  int32_t SessionID = kInvalidSessionID;
  uint8_t* RecordBuffer = nullptr;
  TABSLocalCursor* Cursor = nullptr;
};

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
  // A row changed inside a transaction leaves the counters in memory (a copy of them as the
  // row left them); they reach the session's change set once, here, or sooner when another
  // session loads or saves counters, or the last cursor closes.
  void PrepareCommit(int32_t SessionID) override;

  // The table named in the request, in the system session, cancelled whole when a step fails.
  void CreateTable(const TABSTableRequest& Request, const TABSFieldDefs& FieldDefs,
                   const TABSIndexDefs& IndexDefs, const TABSConstraintDefs& ConstraintDefs);
  // Registers the cursor and takes its table lock, which the table object keeps for it until
  // CloseTable or DeleteTable (also after a failed OpenTable: the cursor then closes). The
  // first cursor of the process reads the definitions and counters once it holds its table
  // lock, so that no structure change of another process falls between the two.
  void OpenTable(const TABSTableRequest& Request);
  void CloseTable(const TABSTableRequest& Request);
  void DeleteTable(const TABSTableRequest& Request, bool DesignMode);
  // Raises the table state (it never returns to an earlier value). Refused inside the cursor's
  // transaction (20182): it applies its changes at once.
  void EmptyTable(const TABSTableRequest& Request);
  void RenameTable(const AnsiString& NewTableName, const TABSTableRequest& Request);
  // Structure changes of an open table, with the table exclusively locked for the cursor (no
  // other cursor of the process on it either: 20242; another session or process: 20208), in the
  // system session, the table state raised, the metadata rewritten and the changes applied.
  // Refused inside the cursor's transaction (20182): applied at once, a rollback could not undo
  // them. A refused or failed change leaves the definitions and counters as they were.
  // AddIndex builds the new index over the existing rows (a unique or primary one also gets its
  // key constraint, named as at creation); "Index '%s' already exists" for a name in use.
  void AddIndex(const TABSTableRequest& Request, const TABSIndexDef& IndexDef);
  // 20018 "Index not found" for an unknown name; a key constraint of the index goes with it.
  void DeleteIndex(const TABSTableRequest& Request, const AnsiString& IndexName);
  // Renames the field in the field, index and constraint definitions: "Field '%s' not found",
  // "Duplicate field name %s" (10424) for a name in use.
  void RenameField(const TABSTableRequest& Request, const AnsiString& FieldName,
                   const AnsiString& NewFieldName);

  // The row operations on the request's current row buffer and row. An insert answers the new
  // row's identifier (nothing when it was refused), which the cursor then stands on.
  std::optional<TABSPageItemID> InsertRecord(const TABSRowRequest& Request);
  bool UpdateRecord(const TABSRowRequest& Request);
  // A delete answers where the cursor then stands (the row after the deleted one in the cursor's
  // order, read into the current row buffer, else the row before, else before the first row),
  // nothing when it was refused.
  std::optional<TABSCursorPosition> DeleteRecord(const TABSRowRequest& Request);
  // One navigation step in the cursor's order from its position (under a shared table lock in
  // multi-user mode): the row read into the request's buffer, and where the step leaves the
  // cursor, which the cursor then takes.
  TABSNavigationResult GetRecordBuffer(const TABSNavigationRequest& Request,
                                       TABSGetRecordMode Mode);
  // The step itself, for callers that hold the locks already.
  TABSNavigationResult Navigate(const TABSNavigationRequest& Request, TABSGetRecordMode Mode);

  // The stored counters (record count, table state, autoincrement values) of the session's
  // view into memory, and from memory into the session's change set. Both first write the
  // counters a transaction's rows kept back (see PrepareCommit).
  void LoadMostUpdated(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  // LoadMostUpdated unless the counters in memory are already the session's: it was the last
  // to load or save them and no change set was dropped since, and the file is not shared or
  // the session's transaction holds the table for writing with its counters kept back.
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

  // Whether no cursor is registered with the table object (FreeIfUnused then frees it).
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
  // A new cursor stream on the field of the request's row: empty for bomWrite, without a row
  // or for a NULL field, else the stored value. 20149 for a block size of 0, 20248 for a
  // negative stored size, 20162 when a non-NULL field has nothing stored.
  std::unique_ptr<TABSLocalBLOBStream> InternalCreateBlobStream(
      const TABSBlobStreamRequest& Request, int32_t FieldNo, TABSBLOBOpenMode OpenMode);
  // A written cursor stream becomes the modified cache of the row buffer (a cursor's current
  // row).
  void WriteBLOBFieldToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                    TABSLocalBLOBStream& BLOBStream);
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer);
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
  void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // The stored bytes of a field, handed out and installed without recompressing, for the
  // session's reads and writes.
  void GetDirectBlobData(int32_t SessionID, int32_t FieldNo, uint8_t* RecordBuffer,
                         TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t*& pBlobData);
  void SetDirectBlobData(int32_t SessionID, int32_t FieldNo, uint8_t* RecordBuffer,
                         const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t* pBlobData);
  void FreeDirectBlobData(int32_t FieldNo, uint8_t* RecordBuffer);
  const TABSConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
  TABSDiskDatabaseData& DatabaseData() { return LDatabaseData; }
  TABSDiskPageManager& PageManager() { return *LDatabaseData.DiskPageManager(); }

  // TABSRecordReader: a row by its identifier, for indexes deciding tied prefixes.
  int32_t RecordBufferSize() const override;
  bool ReadRecordBuffer(int32_t SessionID, const TABSPageItemID& RecordID,
                        uint8_t* Buffer) override;

 private:
  // In multi-user mode, while it lives and the session holds the table with its state loaded,
  // the table is the session's work table: the pages checked under that state need no second
  // check (TABSDiskTablePagesCacheManager).
  class TWorkScope {
   public:
    TWorkScope(TABSDiskTableData& Table, int32_t SessionID);
    ~TWorkScope();
    TWorkScope(const TWorkScope&) = delete;
    TWorkScope& operator=(const TWorkScope&) = delete;

   private:
    TABSDiskTableData& LTable;
    int32_t FSessionID;
    bool FWorking = false;
  };

  void rememberMostUpdatedSession(int32_t SessionID);
  // The counters as a row operation left them: written now, or, inside a transaction, kept
  // back for the session.
  void saveCountersAfterRow(const TABSRowRequest& Request);
  // Serialises the counters in memory into Block; answers the bytes used (Block may be longer).
  int32_t serialiseCounters(std::vector<uint8_t>& Block);
  // Writes the counters kept back for a session, if any, into its change set.
  void writeKeptCounters();
  void buildManagers();
  void freeManagers();
  void readMetadata(int32_t SessionID);
  void writeMetadata(int32_t SessionID);
  // Repair: a most-updated file whose pages cannot be read starts again from its first page.
  void restartUnreadableMostUpdated(int32_t SessionID);
  void initRecordManager();
  void checkExclusiveAccess(const TABSTableRequest& Request);
  template <class F>
  void changeStructure(const TABSTableRequest& Request, const char* Operation, F&& Change);
  void forEachRow(int32_t SessionID,
                  const std::function<void(const TABSPageItemID&, const uint8_t*)>& Visit);
  // Repairing: a lock file that cannot be read is made anew in a repair's source.
  void openFiles(bool Repairing);
  void finishRowOperation(const TABSRowRequest& Request);
  TABSNavigationResult navigateByIndex(const TABSNavigationRequest& Request,
                                       TABSGetRecordMode Mode);
  TABSNavigationResult readByPosition(const TABSNavigationRequest& Request,
                                      TABSBTreeRecordIndex& Index, const TABSKeyPath& Position);
  // The registered cursors other than this one.
  bool hasOtherCursors(const TABSLocalCursor* Cursor) const;
  // Gives back the table lock the cursor's opening took, when it holds it.
  void releaseOpenLock(const TABSTableRequest& Request);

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
  // A registered cursor, and whether it holds the table lock its opening took.
  struct TCursorEntry {
    const TABSLocalCursor* Cursor = nullptr;
    bool TableLocked = false;
  };
  std::vector<TCursorEntry> FCursorList;
  bool FExclusive = false;
  int32_t FLastUsedTableState = -1;
  // The session whose view of the stored counters is in memory, and the page manager's
  // dropped change sets when it loaded or saved them.
  int32_t FMostUpdatedSession = kInvalidSessionID;
  uint64_t FMostUpdatedDrops = 0;
  // The counters kept back for a session's transaction (kInvalidSessionID: none), serialised
  // as its last row left them, and the buffer of the counters written at once.
  int32_t FKeptCountersSession = kInvalidSessionID;
  std::vector<uint8_t> FKeptCounters;
  std::vector<uint8_t> FCountersBlock;
  // A delete's scratch row: the row that becomes current.
  std::vector<uint8_t> FNeighbourRow;
};

}  // namespace zev
