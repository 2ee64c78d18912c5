/*
 * Keeps one object per disk table of a database file. The object builds the field, index,
 * constraint, row and BLOB managers when the first cursor opens the table, and frees them when the
 * last cursor closes it. Table-wide steps (create, empty, delete, rename, index and field changes)
 * run under the database's critical section, mostly in the system session; each either applies its
 * page changes or cancels them and frees or reloads what it built. Row operations apply at once
 * unless a transaction or batch update keeps them. In multi-user mode, table and record locks go
 * through the database's lock manager, and the page cache is told of lock and work state.
 */
#include "engine/cursors/ZEVDiskTableData.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "engine/base/DBError.h"
#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVFormat.h"
#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/cursors/ZEVLocalSession.h"
#include "engine/os/ZEVStream.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"
#include "engine/pages/ABSBTreeErrors.h"
#include "engine/pages/ZEVBlobErrors.h"
#include "engine/values/ZEVDefinitionErrors.h"

namespace zev {

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

// The tables lock of the database file for one step, released on every way out.
class TTablesLock {
 public:
  // Takes the tables lock on construction, and the destructor releases it, so a step that raises
  // between the two still unlocks.
  explicit TTablesLock(TABSDiskDatabaseData& Database) : LDatabase(Database) {
    LDatabase.LockTables();
  }
  // Any failure of the release is swallowed, because this destructor may run while an exception
  // unwinds, and a second throw there would terminate the process.
  ~TTablesLock() {
    try {
      LDatabase.UnlockTables();
    } catch (...) {
      // The lock goes with the handle; a failed release must not hide the first error.
    }
  }
  // Copies are refused: two copies would each call UnlockTables for a single LockTables.
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;

 private:
  // Held by reference, so the database object must outlive the guard.
  TABSDiskDatabaseData& LDatabase;
};

// Writes Value as 4 little-endian bytes; 1 becomes 01 00 00 00. readInt32 below reads it back the
// same way.
void writeInt32(TABSStream& Stream, int32_t Value) {
  uint8_t bytes[4];
  PutInt32LE(bytes, Value);
  Stream.WriteBuffer(bytes, 4);
}

// A new table's constraint names the table, and a unique or primary one the object identifier
// of its index.
void bindConstraint(TABSConstraintDef& Constraint, const AnsiString& TableName, int32_t TableID,
                    const TABSIndexDefs& IndexDefs) {
  // A not-null constraint only gets the table name and ID. A unique constraint also looks up its
  // index by name in IndexDefs; when no index has that name, FIndexObjectID keeps its value. Other
  // constraint types are left untouched.
  if (auto* column = dynamic_cast<TABSConstraintDefNotNull*>(&Constraint)) {
    column->FTableName = TableName;
    column->FTableObjectID = TableID;
  } else if (auto* unique = dynamic_cast<TABSConstraintDefUnique*>(&Constraint)) {
    unique->FTableName = TableName;
    unique->FTableObjectID = TableID;
    if (const TABSIndexDef* index = IndexDefs.GetIndexDefByName(unique->FIndexName))
      unique->FIndexObjectID = index->FObjectID;
  }
}

// The reverse of writeInt32, used for the record page index's root page number in the metadata
// stream.
int32_t readInt32(TABSStream& Stream) {
  uint8_t bytes[4];
  Stream.ReadBuffer(bytes, 4);
  return GetInt32LE(bytes);
}

}  // namespace

namespace {

// The table objects of the process; they register themselves with their database object.
std::vector<std::unique_ptr<TABSDiskTableData>>& tableObjects() {
  // A function-local static, built on first use. The vector owns each table object, so a reference
  // from FindOrCreate stays valid until FreeIfUnused erases its entry.
  static std::vector<std::unique_ptr<TABSDiskTableData>> objects;
  return objects;
}

// Guards only the vector above and the look-up done with it in FindOrCreate.
std::mutex& tableObjectsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Returns the object the database already holds for the name when it is a disk table object, else
// makes one. The new object's constructor registers it with the database, so a later call with the
// same name finds it. The mutex spans both look-up and creation, so two callers cannot make two
// objects for one name.
TABSDiskTableData& TABSDiskTableData::FindOrCreate(TABSDiskDatabaseData& DatabaseData,
                                                   const AnsiString& TableName) {
  std::lock_guard<std::mutex> guard(tableObjectsLock());
  if (auto* found = dynamic_cast<TABSDiskTableData*>(DatabaseData.FindTableData(TableName)))
    return *found;
  tableObjects().push_back(std::make_unique<TABSDiskTableData>(DatabaseData, TableName));
  return *tableObjects().back();
}

// Does nothing while a cursor still uses the table. Erasing the owning pointer runs the
// destructor, which frees the managers and unregisters the object from the database.
void TABSDiskTableData::FreeIfUnused(TABSDiskTableData& TableData) {
  if (!TableData.HasNoCursors()) return;
  std::lock_guard<std::mutex> guard(tableObjectsLock());
  std::erase_if(tableObjects(), [&](const auto& object) { return object.get() == &TableData; });
}

// Registers itself with the database object, which is how FindOrCreate finds it again by name.
TABSDiskTableData::TABSDiskTableData(TABSDiskDatabaseData& DatabaseData,
                                     const AnsiString& TableName)
    : LDatabaseData(DatabaseData), FTableName(TableName) {
  LDatabaseData.AddTableData(*this);
}

// Frees the managers before unregistering from the database.
TABSDiskTableData::~TABSDiskTableData() {
  freeManagers();
  LDatabaseData.RemoveTableData(*this);
}

// Each manager is freed before the objects that buildManagers passed to its constructor: BLOBs
// before rows, rows before fields, the constraint manager before the constraint definitions and
// indexes, indexes before fields. The three files go last.
void TABSDiskTableData::freeManagers() {
  FBlobManager.reset();
  FHasBlobFields = false;
  FRecordManager.reset();
  FConstraintManager.reset();
  FConstraintDefs.reset();
  FIndexManager.reset();
  FFieldManager.reset();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  FKeptCountersSession = kInvalidSessionID;  // CloseTable wrote them
  // -1 stands for no table state used yet.
  FLastUsedTableState = -1;
}

// Builds the managers in dependency order. The three files are only constructed here; the caller
// opens or creates them. Row page checking is off only when the page manager has a database free
// space manager that suppresses header errors; with no such manager, the check is on.
void TABSDiskTableData::buildManagers() {
  ForgetMostUpdatedSession();
  TABSDiskPageManager& pages = PageManager();
  FTableLocksFile = std::make_unique<TABSTableLocksFile>(pages);
  FTableMetadataFile = std::make_unique<TABSInternalDBTransactedAccessFile>(pages, ptTableMetaData);
  FTableMostUpdatedFile =
      std::make_unique<TABSInternalDBTransactedAccessFile>(pages, ptTableMostUpdated);
  FFieldManager = std::make_unique<TABSBaseFieldManager>();
  FIndexManager = std::make_unique<TABSBaseIndexManager>(pages, FFieldManager->FieldDefs(), this);
  FConstraintDefs = std::make_unique<TABSConstraintDefs>();
  FConstraintManager = std::make_unique<TABSConstraintManager>(
      *FConstraintDefs, FFieldManager->FieldDefs(), *FIndexManager);
  FRecordManager = std::make_unique<TABSDiskRecordManager>(pages, *FFieldManager, FTableID);
  FBlobManager = std::make_unique<TABSDiskBlobManager>(pages, *FFieldManager, *FRecordManager);
  const auto* freeSpace =
      dynamic_cast<const TABSDatabaseFreeSpaceManager*>(pages.DatabaseFreeSpaceManager());
  FRecordManager->SetCheckRecordPages(!freeSpace || !freeSpace->GetSuppressDBHeaderErrors());
}

void TABSDiskTableData::initRecordManager() {
  // Needs the field definitions already assigned or loaded, since the buffer sizes and field count
  // come from them.
  ForgetMostUpdatedSession();  // the counters start again from zero
  const TABSFieldDefs& fields = FFieldManager->FieldDefs();
  FRecordManager->Init(fields.GetMemoryRecordBufferSize(), fields.GetDiskRecordBufferSize(),
                       fields.Count());
}

// --- Metadata -----------------------------------------------------------------------------------

void TABSDiskTableData::writeMetadata(int32_t SessionID) {
  TABSMemoryStream stream;
  FFieldManager->SaveMetadata(stream);
  FIndexManager->SaveMetadata(stream);
  FConstraintDefs->SaveToStream(stream);
  writeInt32(stream, FRecordManager->RecordPageIndex().RootPageNo());
  FBlobManager->SaveMetadata(stream);
  FTableMetadataFile->WriteFile(SessionID, stream.Memory(), static_cast<int32_t>(stream.GetSize()),
                                acaZLIB, 1);
}

// Reads the metadata file whole into a memory stream, then rewinds it to 0 so the managers read
// from the start.
void TABSDiskTableData::readMetadata(int32_t SessionID) {
  const int32_t size = FTableMetadataFile->GetSize(SessionID);
  std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
  FTableMetadataFile->ReadFile(SessionID, content.data(), size);
  TABSMemoryStream stream;
  stream.WriteBuffer(content.data(), size);
  stream.SetPosition(0);
  FFieldManager->LoadMetadata(stream);
  FIndexManager->LoadMetadata(stream);
  FConstraintDefs->LoadFromStream(stream);
  // Must come after the field definitions are loaded (Init takes their sizes) and before the root
  // page number is read, since opening the row page index needs an initialised row manager.
  initRecordManager();
  FRecordManager->OpenRecordPageIndex(readInt32(stream));
  FBlobManager->LoadMetadata(stream);
  // Cached so row operations can skip BLOB handling for tables without BLOB fields.
  FHasBlobFields = FFieldManager->BlobFieldsPresent();
}

// --- Creating, opening, closing -----------------------------------------------------------------

void TABSDiskTableData::CreateTable(const TABSTableRequest& Request, const TABSFieldDefs& FieldDefs,
                                    const TABSIndexDefs& IndexDefs,
                                    const TABSConstraintDefs& ConstraintDefs) {
  // The critical section and then the tables lock are held for the whole creation. An empty field
  // list is refused before the tables lock is taken.
  TGuard guard(LDatabaseData.CSect());
  if (FieldDefs.Count() == 0) errors::Raise(errors::kNoFieldsSpecified);
  TTablesLock tablesLock(LDatabaseData);
  // A table object that cursors use is an open table of that name: it must stay as it is (any
  // other name in use is refused when the table is registered).
  if (!FCursorList.empty()) errors::Raise(errors::kTableAlreadyExists, {Request.TableName});
  // The name is set from the request before any step, so the catalogue entry below and bound
  // constraints use it.
  FTableName = Request.TableName;
  const int32_t session = kSystemSessionID;
  // All page changes run in the system session. On failure they are cancelled and the managers
  // freed, so no part of the half-made table is kept. On success the managers are freed too:
  // creating does not leave the table open, and OpenTable builds them again.
  try {
    FTableID = LDatabaseData.GetNewObjectId();
    buildManagers();
    // The locks file gets room for MaxSessionCount sessions, and its start page is recorded in the
    // catalogue entry below.
    const int32_t locksPageNo = FTableLocksFile->CreateFile(LDatabaseData.MaxSessionCount());
    FTableMetadataFile->CreateFile(session);
    FTableMostUpdatedFile->CreateFile(session);

    FFieldManager->FieldDefs().Assign(FieldDefs);
    // Each field is given a new object identifier from the database, replacing whatever the given
    // definitions carried.
    for (int i = 0; i < FFieldManager->FieldDefs().Count(); ++i)
      FFieldManager->FieldDefs().Items(i)->FObjectID = LDatabaseData.GetNewObjectId();
    FFieldManager->InitLastAutoIncValues();
    FIndexManager->CreateIndexDefs(IndexDefs);
    for (int i = 0; i < FIndexManager->IndexDefs().Count(); ++i)
      FIndexManager->IndexDefs().Items(i)->FObjectID = LDatabaseData.GetNewObjectId();
    FConstraintDefs->Assign(ConstraintDefs);
    for (int i = 0; i < FConstraintDefs->Count(); ++i) {
      TABSConstraintDef& constraint = *FConstraintDefs->Items(i);
      // Foreign keys and any type past ctCheck are refused. The raise is inside the try, so the
      // pages already made are cancelled.
      if (constraint.FConstraintType == ctFK || constraint.FConstraintType > ctCheck)
        errors::Raise(errors::kConstraintNotImplemented);
      // Constraints get their identifiers after the indexes do, so a unique constraint can take
      // its index's new identifier in bindConstraint.
      constraint.FObjectID = LDatabaseData.GetNewObjectId();
      bindConstraint(constraint, FTableName, FTableID, FIndexManager->IndexDefs());
    }

    // The row manager can only be sized after the field definitions are assigned above.
    initRecordManager();
    SaveMostUpdated(session);
    FRecordManager->CreateRecordPageIndex(session);
    // The BLOB page index is made only when a field needs it.
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
    FIndexManager->CreateIndexesByIndexDefs(session);
    // Written after the row page index exists, because the metadata holds its root page number.
    writeMetadata(session);
    // Records the three start pages under the table's identifier and name; openFiles reads them
    // back through OpenTable.
    LDatabaseData.AddTable(FTableID, FTableName, FTableMetadataFile->StartPageNo(),
                           FTableMostUpdatedFile->StartPageNo(), locksPageNo);
    PageManager().ApplyChanges(session);
  } catch (...) {
    PageManager().CancelChanges(session);
    freeManagers();
    throw;
  }
  freeManagers();
}

// The catalogue look-up fills FTableID and the start pages of the three files, which are then
// opened on freshly built managers.
void TABSDiskTableData::openFiles(bool Repairing) {
  int32_t metadataPageNo = -1, mostUpdatedPageNo = -1, locksPageNo = -1;
  LDatabaseData.OpenTable(FTableName, FTableID, metadataPageNo, mostUpdatedPageNo, locksPageNo);
  buildManagers();
  try {
    FTableLocksFile->OpenFile(locksPageNo);
  } catch (const EABSException&) {
    // The lock file holds no row. A repair's source, which writes nothing and is open for the
    // repair alone, gets one for the time of the copy (the copy makes its own).
    if (!Repairing || !PageManager().Settings().RepairSource) throw;
    FTableLocksFile->CreateFile(std::max(1, LDatabaseData.MaxSessionCount()));
  }
  FTableMetadataFile->OpenFile(metadataPageNo);
  FTableMostUpdatedFile->OpenFile(mostUpdatedPageNo);
}

// The table lock is taken under the tables lock, like the look-up: no other process can drop or
// rename the table between finding it and holding it. The first cursor of the process reads the
// definitions and the counters once it holds the table lock: a structure change of another
// process (which holds the table exclusively, without the tables lock) is then either whole
// in the file or not begun.
void TABSDiskTableData::OpenTable(const TABSTableRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  // An exclusive open is refused while other cursors hold the table non-exclusively. Adding an
  // exclusive cursor to an exclusive table passes on to the lock request.
  if (!FCursorList.empty() && Request.Exclusive && !FExclusive)
    errors::Raise(errors::kTableOpenByOtherCursors, {FTableName});
  const int32_t session = Request.Session.SessionID();
  TTablesLock tablesLock(LDatabaseData);
  // Only the first cursor of the process builds the managers and opens the files. If that fails,
  // nothing is listed yet, so the managers are freed here.
  const bool first = FCursorList.empty();
  if (first) {
    try {
      openFiles(Request.Repairing);
    } catch (...) {
      freeManagers();
      throw;
    }
  }
  // From here a failure leaves the cursor to CloseTable, which frees what the first one built.
  FCursorList.push_back({Request.Cursor, false});
  const TABSCursorLockBudgets& budgets = Request.Session.LockBudgets();
  // Exclusive opens take ltX; others take ltIS. Tries and delay come from the session's open
  // budget.
  const TABSLockType lockType = Request.Exclusive ? ltX : ltIS;
  if (!LockTable(session, lockType, budgets.OpenTries, budgets.OpenDelayMs))
    errors::Raise(Request.Exclusive ? errors::kTableOpenByOtherUser : errors::kTableIsLockedAtOpen,
                  {FTableName});
  FCursorList.back().TableLocked = true;
  // Later cursors share the definitions and counters that the first one read, and leave FExclusive
  // as the first cursor set it.
  if (!first) return;
  readMetadata(session);
  // For a repair, a failure to load the counters or to validate the row pages rebuilds the row
  // page index, rewrites the metadata, and restarts the autoincrement values and counters, all
  // applied in the cursor's session. A table whose disk row fills a page's data size or more
  // cannot be rebuilt this way and is refused.
  if (Request.Repairing) {
    try {
      LoadMostUpdated(session);
      FRecordManager->ValidateRecordPages(session);
    } catch (const EABSException&) {
      if (FFieldManager->FieldDefs().GetDiskRecordBufferSize() >= PageManager().PageDataSize())
        errors::Raise(errors::kCannotRepairLargeTable, {FTableName});
      FRecordManager->RebuildRecordPageIndex(session);
      writeMetadata(session);
      FFieldManager->InitLastAutoIncValues();
      restartUnreadableMostUpdated(session);
      SaveMostUpdated(session);
      PageManager().ApplyChanges(session);
    }
  } else {
    LoadMostUpdated(session);
  }
  FExclusive = Request.Exclusive;
}

// True when any entry belongs to a cursor other than the given one; an empty list gives false.
bool TABSDiskTableData::hasOtherCursors(const TABSLocalCursor* Cursor) const {
  return std::any_of(FCursorList.begin(), FCursorList.end(),
                     [&](const TCursorEntry& entry) { return entry.Cursor != Cursor; });
}

// Unlocks once for each entry of the cursor still marked locked, and clears the mark, so a second
// call does nothing. The lock type comes from Request.Exclusive, so the closing request must match
// the opening one.
void TABSDiskTableData::releaseOpenLock(const TABSTableRequest& Request) {
  for (TCursorEntry& entry : FCursorList) {
    if (entry.Cursor != Request.Cursor || !entry.TableLocked) continue;
    UnlockTable(Request.Session.SessionID(), Request.Exclusive ? ltX : ltIS, true);
    entry.TableLocked = false;
  }
}

// Removes every entry of the cursor. While other cursors remain, the managers stay. The last
// cursor writes the kept counters, then destroys the BLOB manager and frees everything.
void TABSDiskTableData::CloseTable(const TABSTableRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  releaseOpenLock(Request);
  std::erase_if(FCursorList,
                [&](const TCursorEntry& entry) { return entry.Cursor == Request.Cursor; });
  if (!FCursorList.empty()) return;
  writeKeptCounters();
  // A BLOB cache still listed when the last cursor goes is a row buffer that never gave its
  // value back: the table object is freed all the same, and the fault reported.
  std::exception_ptr leftover;
  if (FBlobManager) {
    try {
      FBlobManager->Destroy();
    } catch (...) {
      // Kept until the managers are freed and FExclusive reset, so the error does not leave the
      // table object half open.
      leftover = std::current_exception();
    }
  }
  freeManagers();
  FExclusive = false;
  if (leftover) std::rethrow_exception(leftover);
}

void TABSDiskTableData::Rollback(int32_t SessionID) {
  // The change set they belonged to is gone.
  if (FKeptCountersSession == SessionID) FKeptCountersSession = kInvalidSessionID;
  // Counters are read back only while the table is open, meaning its managers are built and the
  // most-updated file is opened.
  if (FRecordManager && FTableMostUpdatedFile && FTableMostUpdatedFile->IsOpened())
    LoadMostUpdated(SessionID);
}

// --- Emptying, deleting, renaming -------------------------------------------------------------

void TABSDiskTableData::EmptyTable(const TABSTableRequest& Request) {
  // Runs in the cursor's session under an exclusive table lock with the open budget. Any failure
  // cancels the changes, unlocks, and forgets the session's counters so the next use reads them
  // again.
  TGuard guard(LDatabaseData.CSect());
  const int32_t session = Request.Session.SessionID();
  // It applies its own changes: inside a transaction it would commit the transaction's work.
  if (Request.Session.InTransaction())
    errors::Raise(errors::kOperationInTransaction, {AnsiString("EmptyTable")});
  if (!LockTable(session, ltX, Request.Session.LockBudgets().OpenTries,
                 Request.Session.LockBudgets().OpenDelayMs))
    errors::Raise(errors::kTableOpenByOtherUser, {FTableName});
  try {
    // The state goes on from the stored one, which another process may have raised.
    LoadMostUpdated(session);
    // Autoincrement values restart before indexes, BLOBs and rows are emptied; the new counters
    // are then saved in the same change set.
    FFieldManager->InitLastAutoIncValues();
    FIndexManager->EmptyAllIndexes(session);
    FBlobManager->Empty(session);
    FRecordManager->Empty(session);
    SaveMostUpdated(session);
    PageManager().ApplyChanges(session);
  } catch (...) {
    PageManager().CancelChanges(session);
    UnlockTable(session, ltX, true);
    ForgetMostUpdatedSession();
    throw;
  }
  UnlockTable(session, ltX, true);
}

void TABSDiskTableData::DeleteTable(const TABSTableRequest& Request, bool DesignMode) {
  TGuard guard(LDatabaseData.CSect());
  // Other cursors of this process block deletion unless DesignMode is set.
  if (hasOtherCursors(Request.Cursor) && !DesignMode)
    errors::Raise(errors::kCannotDeleteOpenTable, {FTableName});
  TTablesLock tablesLock(LDatabaseData);
  // Page changes run in the system session; the exclusive table lock is held in the cursor's
  // session.
  const int32_t session = kSystemSessionID;
  const int32_t cursorSession = Request.Session.SessionID();
  if (!LockTable(cursorSession, ltX, Request.Session.LockBudgets().OpenTries,
                 Request.Session.LockBudgets().OpenDelayMs))
    errors::Raise(errors::kTableOpenByOtherUser, {FTableName});
  try {
    FIndexManager->DropAllIndexes(session);
    FBlobManager->Delete(session);
    FRecordManager->Delete(session);
    // Both the exclusive lock and the cursor's open lock are released before the locks file is
    // deleted, because those locks are kept in that file.
    UnlockTable(cursorSession, ltX, true);
    // The cursor's own open lock goes with the table: nothing of it may stay in the session's
    // lock list.
    releaseOpenLock(Request);
    FTableLocksFile->DeleteFile();
    FTableMetadataFile->DeleteFile(session);
    FTableMostUpdatedFile->DeleteFile(session);
    LDatabaseData.RemoveTable(FTableName);
    PageManager().ApplyChanges(session);
  } catch (...) {
    PageManager().CancelChanges(session);
    // IgnoreIfNoLock lets this run even when the step above had already released the lock before
    // the failure.
    UnlockTable(cursorSession, ltX, true);
    throw;
  }
  // Only after success does the cursor leave the list and the managers get freed.
  std::erase_if(FCursorList,
                [&](const TCursorEntry& entry) { return entry.Cursor == Request.Cursor; });
  freeManagers();
}

void TABSDiskTableData::RenameTable(const AnsiString& NewTableName,
                                    const TABSTableRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  // Other cursors of this process are refused here; checkExclusiveAccess then refuses other
  // sessions and processes.
  if (hasOtherCursors(Request.Cursor))
    errors::Raise(errors::kCannotRenameOpenTable, {FTableName});
  TTablesLock tablesLock(LDatabaseData);
  checkExclusiveAccess(Request);
  try {
    LDatabaseData.RenameTable(FTableName, NewTableName);
    PageManager().ApplyChanges(kSystemSessionID);
  } catch (...) {
    PageManager().CancelChanges(kSystemSessionID);
    throw;
  }
  // The name in memory changes only once the catalogue change is applied, so a failure keeps the
  // old name.
  FTableName = NewTableName;
}

// The table opened and closed exclusively, as a check that no other session or process has it
// open: 20208 when one has. Requires: the tables lock.
void TABSDiskTableData::checkExclusiveAccess(const TABSTableRequest& Request) {
  // opened is true when no cursor holds the table: the files are then opened here just for the
  // check, and freed again on every way out.
  const bool opened = FCursorList.empty();
  const int32_t session = Request.Session.SessionID();
  const TABSCursorLockBudgets& budgets = Request.Session.LockBudgets();
  bool granted = false;
  try {
    if (opened) openFiles(false);
    granted = LockTable(session, ltX, budgets.OpenTries, budgets.OpenDelayMs);
    // The lock is released at once; it only proves that the table is free.
    if (granted) UnlockTable(session, ltX, true);
  } catch (...) {
    if (opened) freeManagers();
    throw;
  }
  if (opened) freeManagers();
  if (!granted) errors::Raise(errors::kTableOpenByOtherUser, {FTableName});
}

// --- Indexes and fields of an open table -------------------------------------------------------

// Runs Change in the system session with the table exclusively locked for the cursor, raises
// the table state (every cache of the table's pages, positions and definitions sees a new
// version), then rewrites the metadata and the most-updated state and applies. Refused inside a
// transaction (20182 naming Operation): the change is applied at once and a rollback could not
// undo it. A failure cancels and reads the definitions and the counters back, as they were.
template <class F>
void TABSDiskTableData::changeStructure(const TABSTableRequest& Request, const char* Operation,
                                        F&& Change) {
  if (Request.Session.InTransaction())
    errors::Raise(errors::kOperationInTransaction, {AnsiString(Operation)});
  // Other cursors of this process would keep using the old definitions, so they block the change.
  if (hasOtherCursors(Request.Cursor))
    errors::Raise(errors::kTableOpenByOtherCursors, {FTableName});
  const int32_t session = Request.Session.SessionID();
  const TABSCursorLockBudgets& budgets = Request.Session.LockBudgets();
  if (!LockTable(session, ltX, budgets.OpenTries, budgets.OpenDelayMs))
    errors::Raise(errors::kTableOpenByOtherUser, {FTableName});
  try {
    // Counters are read in the system session the change runs in, so SaveMostUpdated below writes
    // on top of the stored state.
    LoadMostUpdated(kSystemSessionID);
    Change(kSystemSessionID);
    FRecordManager->SetTableState(FRecordManager->TableState() + 1);
    SaveMostUpdated(kSystemSessionID);
    writeMetadata(kSystemSessionID);
    PageManager().ApplyChanges(kSystemSessionID);
  } catch (...) {
    PageManager().CancelChanges(kSystemSessionID);
    try {
      // Reads back in the cursor's session, after the cancel, so memory matches the file as it was
      // before the change.
      readMetadata(session);
      LoadMostUpdated(session);
    } catch (...) {
      // The definitions in memory may be ahead of the file; the next opening reads them.
      ForgetMostUpdatedSession();
    }
    UnlockTable(session, ltX, true);
    throw;
  }
  UnlockTable(session, ltX, true);
}

// Walks the rows in the row manager's own order, starting from the first position. The first
// result other than grrOK ends the walk, whether it is the end of the table or an error. The
// buffer has the in-memory row size.
void TABSDiskTableData::forEachRow(
    int32_t SessionID, const std::function<void(const TABSPageItemID&, const uint8_t*)>& Visit) {
  std::vector<uint8_t> row(static_cast<size_t>(RecordBufferSize()));
  TABSNavigationInfo navigation;
  navigation.GetRecordMode = grmNext;
  navigation.RecordBuffer = row.data();
  navigation.FirstPosition = true;
  navigation.LastPosition = false;
  for (;;) {
    FRecordManager->GetRecordBuffer(SessionID, navigation);
    if (navigation.GetRecordResult != grrOK) return;
    Visit(navigation.RecordID, row.data());
    navigation.FirstPosition = false;
  }
}

void TABSDiskTableData::AddIndex(const TABSTableRequest& Request, const TABSIndexDef& IndexDef) {
  TGuard guard(LDatabaseData.CSect());
  // A duplicate index name is refused before any lock or change is taken.
  if (FIndexManager->IndexDefs().GetIndexDefByName(IndexDef.FName))
    DatabaseError(Format("Index '%s' already exists", {IndexDef.FName}));
  changeStructure(Request, "AddIndex", [&](int32_t Session) {
    TABSIndexDef index;
    index.Assign(IndexDef);
    index.FObjectID = LDatabaseData.GetNewObjectId();
    // The new index is filled from every existing row through forEachRow, in the same system
    // session.
    FIndexManager->CreateIndex(Session, index,
                               [&](const auto& Visit) { forEachRow(Session, Visit); });
    // Only primary or unique indexes get a key constraint; bindConstraint then finds the index by
    // its name in the index definitions.
    if (!index.FPrimary && !index.FUnique) return;
    TABSConstraintDefUnique& constraint =
        FConstraintDefs->AddKey(index.FName, index.FPrimary, index.ColumnNames());
    constraint.FObjectID = LDatabaseData.GetNewObjectId();
    bindConstraint(constraint, FTableName, FTableID, FIndexManager->IndexDefs());
  });
}

void TABSDiskTableData::DeleteIndex(const TABSTableRequest& Request, const AnsiString& IndexName) {
  TGuard guard(LDatabaseData.CSect());
  const TABSIndexDef* index = FIndexManager->IndexDefs().GetIndexDefByName(IndexName);
  if (!index) errors::Raise(errors::kIndexNotFound);
  // Identifier and name are copied into locals, and the change uses these rather than the
  // definition.
  const int32_t indexID = index->FObjectID;
  const AnsiString name = index->FName;
  changeStructure(Request, "DeleteIndex", [&](int32_t Session) {
    // Walks backwards so that Delete(i) shifts only entries already visited. Every unique
    // constraint naming the index, compared without regard to case, is removed before the index is
    // dropped.
    for (int i = FConstraintDefs->Count() - 1; i >= 0; --i)
      if (auto* unique = dynamic_cast<TABSConstraintDefUnique*>(FConstraintDefs->Items(i)))
        if (AnsiSameText(unique->FIndexName, name)) FConstraintDefs->Delete(i);
    FIndexManager->DropIndex(Session, indexID);
  });
}

void TABSDiskTableData::RenameField(const TABSTableRequest& Request, const AnsiString& FieldName,
                                    const AnsiString& NewFieldName) {
  TGuard guard(LDatabaseData.CSect());
  TABSFieldDefs& fields = FFieldManager->FieldDefs();
  // A missing field is refused. A new name held by another field is refused too; the name of this
  // same field itself passes, because then other equals fieldNo.
  const int fieldNo = fields.GetDefNumberByName(FieldName);
  if (fieldNo < 0) DatabaseError(Format("Field '%s' not found", {FieldName}));
  const int other = fields.GetDefNumberByName(NewFieldName);
  if (other >= 0 && other != fieldNo) errors::Raise(errors::kDuplicateDefName, {NewFieldName});
  // The old name is copied before the field is renamed, so index columns, not-null constraints and
  // unique-constraint columns still matching it (compared without regard to case) can be renamed
  // too.
  const AnsiString oldName = fields.Items(fieldNo)->FName;
  changeStructure(Request, "RenameField", [&](int32_t) {
    fields.Items(fieldNo)->FName = NewFieldName;
    TABSIndexDefs& indexes = FIndexManager->IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i)
      for (TABSIndexColumn& column : indexes.Items(i)->FIndexColumns)
        if (AnsiSameText(column.FFieldName, oldName)) column.FFieldName = NewFieldName;
    for (int i = 0; i < FConstraintDefs->Count(); ++i) {
      TABSConstraintDef& constraint = *FConstraintDefs->Items(i);
      if (auto* column = dynamic_cast<TABSConstraintDefNotNull*>(&constraint)) {
        if (AnsiSameText(column->FColumnName, oldName)) column->FColumnName = NewFieldName;
      } else if (auto* unique = dynamic_cast<TABSConstraintDefUnique*>(&constraint)) {
        for (TABSConstraintColumn& column : unique->Columns)
          if (AnsiSameText(column.ColumnName, oldName)) column.ColumnName = NewFieldName;
      }
    }
  });
}

// --- Row operations ---------------------------------------------------------------------------

void TABSDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction the page changes stay pending in the session; outside one they are
  // applied or cancelled at once.
  if (!InTransaction) PageManager().ApplyChanges(SessionID);
}

void TABSDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (!InTransaction) PageManager().CancelChanges(SessionID);
}

// Applies the row operation's changes unless a transaction or a batch update keeps them. In
// multi-user mode the session then knows the table's state is the one its commit produced.
void TABSDiskTableData::finishRowOperation(const TABSRowRequest& Request) {
  if (Request.InBatchUpdate || Request.Session.InTransaction()) return;
  const int32_t session = Request.Session.SessionID();
  TABSDiskPageManager& pages = PageManager();
  // The session's work-table state is read before the apply. NoteOwnCommit runs only when that
  // work table is this table: a reported table 7 against an FTableID of 5 leaves working false.
  int32_t tableID = -1, loadedState = -1;
  const bool working = MultiUser() && pages.TablePagesCacheManager().GetWorkTableState(
                                          session, tableID, loadedState) &&
                       tableID == FTableID;
  pages.ApplyChanges(session);
  if (working)
    pages.TablePagesCacheManager().NoteOwnCommit(session, FTableID, loadedState,
                                                 FLastUsedTableState, pages.DroppedChangeSets());
}

// Work is begun only in multi-user mode, and only when the session has loaded the most-updated
// state of this table. The destructor ends it only if it was begun, on every way out of the scope.
TABSDiskTableData::TWorkScope::TWorkScope(TABSDiskTableData& Table, int32_t SessionID)
    : LTable(Table), FSessionID(SessionID) {
  TABSDiskTablePagesCacheManager& cache = Table.PageManager().TablePagesCacheManager();
  FWorking = Table.MultiUser() && cache.GetIsMostUpdatedLoaded(SessionID, Table.FTableID);
  if (FWorking) cache.BeginWorkWithTable(SessionID, Table.FTableID);
}

TABSDiskTableData::TWorkScope::~TWorkScope() {
  if (FWorking)
    LTable.PageManager().TablePagesCacheManager().EndWorkWithTable(FSessionID, LTable.FTableID);
}

namespace {

// A row operation that fails half-way leaves nothing behind outside a transaction or batch:
// its page changes are dropped and the counters read again.
template <class F>
bool guardedRowOperation(TABSDiskTableData& Table, const TABSRowRequest& Request, F&& Operation) {
  // A result of false or an exception forgets the session's counters. Outside a transaction or
  // batch, the row's page changes are also cancelled and the counters read again; inside one, the
  // changes stay with the session.
  const int32_t session = Request.Session.SessionID();
  const bool keep = Request.Session.InTransaction() || Request.InBatchUpdate;
  try {
    const bool done = Operation();
    if (!done) Table.ForgetMostUpdatedSession();
    if (!done && !keep) {
      Table.CancelChanges(session, false);
      Table.LoadMostUpdated(session);
    }
    return done;
  } catch (...) {
    Table.ForgetMostUpdatedSession();
    if (!keep) {
      Table.CancelChanges(session, false);
      try {
        // A failed reload is swallowed so that the exception rethrown below is the operation's
        // own.
        Table.LoadMostUpdated(session);
      } catch (...) {
        // The first error is the one to report.
      }
    }
    throw;
  }
}

// Holds pointers into the request's buffers, so the request must outlive the returned value.
TABSIndexRowOperation rowOperation(const TABSRowRequest& Request, const TABSPageItemID& RecordID) {
  TABSIndexRowOperation row;
  row.SessionID = Request.Session.SessionID();
  row.CurrentRecordBuffer = Request.CurrentRecordBuffer.data();
  row.EditRecordBuffer = Request.EditRecordBuffer;
  row.CurrentRecordID = RecordID;
  return row;
}

// The navigation of a row operation's cursor from where it stands, into Buffer.
TABSNavigationRequest navigationFrom(const TABSRowRequest& Request, std::span<uint8_t> Buffer) {
  // Everything but the buffer comes from the request, so a navigation started from Buffer begins
  // where the cursor stands.
  return {.Session = Request.Session,
          .RecordBuffer = Buffer,
          .Position = Request.Position,
          .IndexID = Request.IndexID,
          .IndexPosition = Request.IndexPosition};
}

}  // namespace

std::optional<TABSPageItemID> TABSDiskTableData::InsertRecord(const TABSRowRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  // Refused while the table has no managers, as when no cursor has opened it.
  if (!FRecordManager) errors::Raise(errors::kNoRecordManagerAtInsert);
  TABSPageItemID recordID;
  uint8_t* const row = Request.CurrentRecordBuffer.data();
  const TWorkScope work(*this, Request.Session.SessionID());
  const bool inserted = guardedRowOperation(*this, Request, [&] {
    const int32_t session = Request.Session.SessionID();
    // BLOBs are written before the row is added. AddRecord fills recordID, which the index
    // insertion then uses.
    if (FHasBlobFields) FBlobManager->WriteBlobs(session, row);
    if (!FRecordManager->AddRecord(session, row, recordID)) return false;
    FIndexManager->InsertRecord(rowOperation(Request, recordID));
    saveCountersAfterRow(Request);
    finishRowOperation(Request);
    return true;
  });
  // A refused add yields no identifier; outside a transaction its changes are already cancelled by
  // guardedRowOperation.
  if (!inserted) return std::nullopt;
  return recordID;
}

bool TABSDiskTableData::UpdateRecord(const TABSRowRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  if (!FRecordManager) errors::Raise(errors::kNoRecordManagerAtUpdate);
  const int32_t session = Request.Session.SessionID();
  // In multi-user mode the counters are read again first, since another process may have changed
  // them.
  if (MultiUser()) LoadMostUpdated(session);
  uint8_t* const current = Request.CurrentRecordBuffer.data();
  const TABSPageItemID& recordID = Request.Position.RecordID;
  const TWorkScope work(*this, session);
  return guardedRowOperation(*this, Request, [&] {
    if (FHasBlobFields) {
      // BLOBs that the edit set to null are released by comparing the current and edit buffers;
      // the remaining ones are written.
      FBlobManager->ReleaseNulledBlobs(session, current, Request.EditRecordBuffer);
      FBlobManager->WriteBlobs(session, current);
    }
    const TABSIndexRowOperation row = rowOperation(Request, recordID);
    // The index manager is called with true before the row is written and with false after it; a
    // refused row write skips the second call and returns false.
    FIndexManager->UpdateRecord(row, true);
    if (!FRecordManager->UpdateRecord(session, current, recordID)) return false;
    FIndexManager->UpdateRecord(row, false);
    saveCountersAfterRow(Request);
    finishRowOperation(Request);
    return true;
  });
}

std::optional<TABSCursorPosition> TABSDiskTableData::DeleteRecord(const TABSRowRequest& Request) {
  TGuard guard(LDatabaseData.CSect());
  if (!FRecordManager) errors::Raise(errors::kNoRecordManagerAtDelete);
  const int32_t session = Request.Session.SessionID();
  if (MultiUser()) LoadMostUpdated(session);
  const TWorkScope work(*this, session);

  // The row that becomes current: the next one in the cursor's order, else the prior one, read
  // into a copy of the row (its key leads the index search when the row's place is not known).
  const std::span<uint8_t> current = Request.CurrentRecordBuffer;
  // A member buffer is reused across calls. It starts as a copy of the current row, whose key
  // leads the index search when the cursor's place is not known.
  std::vector<uint8_t>& neighbour = FNeighbourRow;
  neighbour.assign(current.begin(), current.end());
  TABSNavigationResult next = Navigate(navigationFrom(Request, neighbour), grmNext);
  if (next.Result != grrOK) {
    // The failed forward search may have overwritten the copy, so it is restored before the
    // backward search.
    std::copy(current.begin(), current.end(), neighbour.begin());
    next = Navigate(navigationFrom(Request, neighbour), grmPrior);
  }
  // The neighbour is found before the row is deleted, while the search can still start from the
  // row's own place.
  const bool found = next.Result == grrOK;

  const TABSPageItemID& recordID = Request.Position.RecordID;
  const bool deleted = guardedRowOperation(*this, Request, [&] {
    if (FHasBlobFields) {
      FBlobManager->ClearBLOBFieldsInRecordBuffer(current.data());
      FBlobManager->DeleteBlobs(session, current.data());
    }
    FIndexManager->DeleteRecord(rowOperation(Request, recordID));
    if (!FRecordManager->DeleteRecord(session, recordID)) return false;
    saveCountersAfterRow(Request);
    finishRowOperation(Request);
    return true;
  });
  if (!deleted) return std::nullopt;
  // With no neighbour, the cursor goes before the first row (FirstPosition true) and keeps the
  // deleted identifier. Otherwise the neighbour's bytes replace the current row.
  if (!found) return TABSCursorPosition{true, false, recordID};
  std::copy(neighbour.begin(), neighbour.end(), current.begin());
  return next.Position;
}

// --- Navigation -------------------------------------------------------------------------------

TABSNavigationResult TABSDiskTableData::GetRecordBuffer(const TABSNavigationRequest& Request,
                                                        TABSGetRecordMode Mode) {
  TGuard guard(LDatabaseData.CSect());
  const int32_t session = Request.Session.SessionID();
  // Pages the cursor keeps stay held for this call and are released as the scope ends.
  const TABSPageManager::TKeepScope keep(PageManager(), session, *Request.KeptPages);
  if (!MultiUser()) return Navigate(Request, Mode);
  const TABSCursorLockBudgets& budgets = Request.Session.LockBudgets();
  // In multi-user mode a shared table lock with the read budget guards the read. When it is not
  // granted, the result is grrError with the position unchanged.
  if (!LockTable(session, ltS, budgets.ReadTries, budgets.ReadDelayMs))
    return {grrError, Request.Position};
  TABSNavigationResult result;
  try {
    LoadMostUpdated(session);
    const TWorkScope work(*this, session);
    result = Navigate(Request, Mode);
  } catch (...) {
    UnlockTable(session, ltS, true);
    throw;
  }
  UnlockTable(session, ltS, true);
  return result;
}

TABSNavigationResult TABSDiskTableData::Navigate(const TABSNavigationRequest& Request,
                                                 TABSGetRecordMode Mode) {
  TABSCursorPosition position = Request.Position;
  if (FRecordManager->RecordCount() == 0) {
    // An empty table gives grrEOF. A non-current mode sets LastPosition for grmNext or when it was
    // already set: grmPrior with LastPosition false keeps false. grmCurrent keeps the position as
    // it is.
    if (Mode != grmCurrent) position.LastPosition = Mode == grmNext || position.LastPosition;
    return {grrEOF, position};
  }
  // The cursor's index leads only for moves; grmCurrent always reads by row identifier.
  if (Request.IndexID >= 0 && Mode != grmCurrent) return navigateByIndex(Request, Mode);
  TABSNavigationInfo navigation;
  navigation.GetRecordMode = Mode;
  navigation.RecordID = position.RecordID;
  navigation.RecordBuffer = Request.RecordBuffer.data();
  navigation.FirstPosition = position.FirstPosition;
  navigation.LastPosition = position.LastPosition;
  FRecordManager->GetRecordBuffer(Request.Session.SessionID(), navigation);
  switch (navigation.GetRecordResult) {
    case grrOK:
      // A found row clears both end flags and becomes the position; BOF and EOF set one flag and
      // clear the other; an error leaves the position unchanged.
      position = {false, false, navigation.RecordID};
      break;
    case grrBOF:
      position.FirstPosition = true;
      position.LastPosition = false;
      break;
    case grrEOF:
      position.LastPosition = true;
      position.FirstPosition = false;
      break;
    case grrError:
      break;
  }
  return {navigation.GetRecordResult, position};
}

TABSNavigationResult TABSDiskTableData::readByPosition(const TABSNavigationRequest& Request,
                                                       TABSBTreeRecordIndex& Index,
                                                       const TABSKeyPath& Position) {
  const int32_t session = Request.Session.SessionID();
  // Maps the key path to a row identifier. An unreadable row gives grrError with the request's
  // position. A read row caches the path with the index, the row and Version(), which
  // navigateByIndex reuses while the version still matches.
  const TABSPageItemID recordID = Index.GetRecordIDByIndexPosition(session, Position);
  if (!ReadRecordBuffer(session, recordID, Request.RecordBuffer.data()))
    return {grrError, Request.Position};
  TABSNavigationResult result{grrOK, {false, false, recordID}};
  TABSIndexPositionCache& place = result.IndexPosition.emplace();
  place.Position = Position;
  place.IndexID = Request.IndexID;
  place.RecordID = recordID;
  place.Version = Version();
  return result;
}

namespace {

// Whether two rows hold the same bytes in the index's key columns.
bool sameKey(TABSBTreeRecordIndex& Index, const uint8_t* Row1, const uint8_t* Row2) {
  // Builds the full key of each row and compares the bytes; rows that differ only outside the key
  // columns match.
  const TABSRecordKeyRef& keyRef = Index.KeyRef();
  std::vector<uint8_t> key1(static_cast<size_t>(keyRef.FullKeySize())), key2(key1.size());
  keyRef.MakeFullKeyFromRecordBuffer(Row1, key1.data());
  keyRef.MakeFullKeyFromRecordBuffer(Row2, key2.data());
  return key1 == key2;
}

}  // namespace

// Next or prior entry of the cursor's index from its position. A current row that no longer
// exists, or whose identifier now holds another key (the row was deleted and its slot given to
// a new one, or its key was changed elsewhere), continues at the closest key to the one the
// cursor shows, in the direction of travel.
TABSNavigationResult TABSDiskTableData::navigateByIndex(const TABSNavigationRequest& Request,
                                                        TABSGetRecordMode Mode) {
  const int32_t session = Request.Session.SessionID();
  const TABSCursorPosition& from = Request.Position;
  uint8_t* const row = Request.RecordBuffer.data();
  TABSBTreeRecordIndex& index = FIndexManager->OpenIndex(Request.IndexID);
  TABSBTree& tree = index.Tree();
  const bool forward = Mode == grmNext;
  // Forward runs end at grrEOF with LastPosition set; backward runs end at grrBOF with
  // FirstPosition set. The row identifier is kept.
  auto atEnd = [&]() -> TABSNavigationResult {
    return {forward ? grrEOF : grrBOF, {!forward, forward, from.RecordID}};
  };
  TABSKeyPath path;
  if (from.FirstPosition || from.LastPosition) {
    const bool fromStart = from.FirstPosition;
    // Moving forward from the last position, or backward from the first, ends at once. The other
    // direction starts at the first or last entry of the tree, and an empty tree gives grrError.
    if (fromStart != forward) return atEnd();
    const bool any =
        forward ? tree.GetFirstPosition(session, path) : tree.GetLastPosition(session, path);
    if (!any) return {grrError, from};
    return readByPosition(Request, index, path);
  }
  const TABSIndexPositionCache* known = Request.IndexPosition;
  // A cached index position made for this index, row and version saves the search.
  if (known && known->ValidFor(Request.IndexID, from.RecordID, Version())) {
    path = known->Position;
  } else {
    std::vector<uint8_t> stored(static_cast<size_t>(RecordBufferSize()));
    // When the stored row still has the cursor's key, its own tree position is looked up and then
    // moved from.
    if (ReadRecordBuffer(session, from.RecordID, stored.data()) &&
        sameKey(index, stored.data(), row)) {
      if (!index.GetIndexPosition(session, from.RecordID, stored.data(), path))
        return {grrError, from};
    } else {
      TABSPageItemID closest;
      // Otherwise the closest greater key (forward) or lower key (backward) to the cursor's row is
      // found. That entry is already past the cursor, so it is read without a further move.
      if (!index.FindRecordID(session, forward, forward ? scGreater : scLower, row, -1, false,
                              closest, &path))
        return atEnd();
      return readByPosition(Request, index, path);
    }
  }
  const bool moved = forward ? tree.GotoNext(session, path) : tree.GotoPrior(session, path);
  if (!moved) return atEnd();
  return readByPosition(Request, index, path);
}

// --- Locks --------------------------------------------------------------------------------------

bool TABSDiskTableData::LockTable(int32_t SessionID, TABSLockType LockType, int TryCount,
                                  int DelayMs, bool AllowXIRWAfterSIRW) {
  // Without multi-user mode every lock is granted. After a grant, the page cache is told of ltS
  // and ltRW locks only.
  if (!MultiUser()) return true;
  const bool locked = LDatabaseData.TableLockManager()->LockTable(
      SessionID, LockType, *FTableLocksFile, TryCount, DelayMs, false, AllowXIRWAfterSIRW);
  if (locked && LockType == ltS)
    PageManager().TablePagesCacheManager().TableIsSLocked(SessionID, FTableID);
  if (locked && LockType == ltRW)
    PageManager().TablePagesCacheManager().TableIsRWLocked(SessionID, FTableID);
  return locked;
}

bool TABSDiskTableData::UnlockTable(int32_t SessionID, TABSLockType LockType, bool IgnoreIfNoLock) {
  // The mirror of LockTable: the page cache hears of ltS and ltRW releases only after the lock
  // manager reports success.
  if (!MultiUser()) return true;
  const bool unlocked = LDatabaseData.TableLockManager()->UnlockTable(
      SessionID, LockType, *FTableLocksFile, IgnoreIfNoLock);
  if (unlocked && LockType == ltS)
    PageManager().TablePagesCacheManager().TableIsSUnlocked(SessionID, FTableID);
  if (unlocked && LockType == ltRW)
    PageManager().TablePagesCacheManager().TableIsRWUnlocked(SessionID, FTableID);
  return unlocked;
}

bool TABSDiskTableData::LockRecord(int32_t SessionID, const TABSPageItemID& RecordID, int TryCount,
                                   int DelayMs) {
  // Outside multi-user mode no record lock is kept, and the call reports true.
  if (!MultiUser()) return true;
  return LDatabaseData.TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID,
                                                      TryCount, DelayMs);
}

bool TABSDiskTableData::UnlockRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  if (!MultiUser()) return true;
  return LDatabaseData.TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TABSDiskTableData::IsRecordLocked(int32_t SessionID, const TABSPageItemID& RecordID) {
  if (!MultiUser()) return true;
  return LDatabaseData.TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}

// --- Rows by identifier -----------------------------------------------------------------------

int32_t TABSDiskTableData::RecordBufferSize() const {
  // The in-memory row size, which every row buffer of this file is sized by, not the size of a row
  // on disk.
  return FFieldManager->FieldDefs().GetMemoryRecordBufferSize();
}

bool TABSDiskTableData::ReadRecordBuffer(int32_t SessionID, const TABSPageItemID& RecordID,
                                         uint8_t* Buffer) {
  TABSNavigationInfo navigation;
  // grmCurrent reads the row with the given identifier. Any result other than grrOK, such as a row
  // that no longer exists, gives false.
  navigation.GetRecordMode = grmCurrent;
  navigation.RecordID = RecordID;
  navigation.RecordBuffer = Buffer;
  FRecordManager->GetRecordBuffer(SessionID, navigation);
  return navigation.GetRecordResult == grrOK;
}

int64_t TABSDiskTableData::LastAutoincValue(int32_t FieldNo, TABSLocalSession& Session) {
  TGuard guard(LDatabaseData.CSect());
  // Read from the session's sequence values, with the multi-user flag passed through.
  return FFieldManager->GetLastAutoinc(Session.SequenceValues(), MultiUser(), FieldNo);
}

}  // namespace zev
