/*
 * Gives one session its cursor over a table whose shared table object it reaches through
 * FTableData. The cursor covers opening and closing, structure changes, moving between rows, key
 * search, ranges, editing and deleting under locks, and BLOB streams. Nearly every operation first
 * takes the database's recursive mutex, then builds a request struct from the cursor's current
 * state and hands it to the table object. Row state lives in the current, edit and key buffers,
 * all sized at OpenTable, and a bookmark is written after each successful move. On multi-user
 * tables, reads take a shared table lock, changes take a write table lock plus a record lock, and
 * inside a transaction the table lock is kept.
 */
#include "engine/cursors/ZEVCursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/base/ZEVRaise.h"
#include "engine/cursors/ZEVEngineErrors.h"
#include "engine/pages/ZEVBlobErrors.h"

namespace zev {

namespace {
constexpr uint8_t kBookmarkFlag = 3;
}

// A linear search that returns the 0-based position among the visible rows, or -1; GetRecNo adds
// 1.
int64_t TABSRecordBitmap::IndexOf(const TABSPageItemID& RecordID) const {
  for (size_t i = 0; i < VisibleRows.size(); ++i)
    if (VisibleRows[i].PageNo == RecordID.PageNo &&
        VisibleRows[i].PageItemNo == RecordID.PageItemNo)
      return static_cast<int64_t>(i);
  return -1;
}

TABSLocalCursor::TABSLocalCursor(TABSLocalSession& Session) : LSession(Session) {}

// Exceptions are swallowed because a destructor must not throw.
TABSLocalCursor::~TABSLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // Closing releases locks; the process's handles release them too.
  }
}

// Only valid while a table object is attached: OpenTable sets FTableData, and CloseTable and
// DeleteTable clear it.
TABSDiskTableData& TABSLocalCursor::table() const { return *FTableData; }

// Built fresh on each call, so it carries the name, exclusive flag and repair flag as they are at
// that moment.
TABSTableRequest TABSLocalCursor::tableRequest() const {
  return {.Cursor = this,
          .Session = LSession,
          .TableName = FTableName,
          .Exclusive = FExclusive,
          .Repairing = FIsRepairing};
}

TABSRowRequest TABSLocalCursor::rowRequest() {
  return {.Session = LSession,
          .InBatchUpdate = FBatchUpdate,
          .CurrentRecordBuffer = FCurrentRecordBuffer,
          .EditRecordBuffer = FEditRecordBuffer.data(),
          .Position = FPosition,
          .IndexID = FIndexID,
          .IndexPosition = &FIndexPositionCache};
}

TABSNavigationRequest TABSLocalCursor::navigationRequest() {
  return {.Session = LSession,
          .RecordBuffer = FCurrentRecordBuffer,
          .Position = FPosition,
          .IndexID = FIndexID,
          .IndexPosition = &FIndexPositionCache,
          .KeptPages = &FKeptPages};
}

// With no current record buffer the stream gets a null row pointer.
TABSBlobStreamRequest TABSLocalCursor::blobStreamRequest() {
  return {.SessionID = LSession.SessionID(),
          .RecordBuffer = FHasCurrentRecordBuffer ? FCurrentRecordBuffer.data() : nullptr,
          .Cursor = this};
}

// Every cursor of the database shares this mutex. It is recursive because public methods call each
// other while holding it, for example SetRecNo calling GetRecordCount.
std::unique_lock<std::recursive_mutex> TABSLocalCursor::lockDatabase() const {
  return std::unique_lock<std::recursive_mutex>(LSession.DatabaseData().CSect());
}

// --- Tables ---------------------------------------------------------------------------------------

void TABSLocalCursor::CreateTable(const TABSFieldDefs& FieldDefs, const TABSIndexDefs& IndexDefs,
                                  const TABSConstraintDefs& ConstraintDefs) {
  auto lock = lockDatabase();
  // The table object is released with FreeIfUnused on both the success and the failure path, so
  // creating a table keeps no table object alive once no cursor has it open.
  TABSDiskTableData& data = TABSDiskTableData::FindOrCreate(LSession.DatabaseData(), FTableName);
  try {
    data.CreateTable(tableRequest(), FieldDefs, IndexDefs, ConstraintDefs);
  } catch (...) {
    TABSDiskTableData::FreeIfUnused(data);
    throw;
  }
  TABSDiskTableData::FreeIfUnused(data);
}

// Calling it twice does nothing. If opening fails, the table is closed and released and FTableData
// is null again. On success the buffers are sized from the table's field layout and zero-filled,
// and the stored index name is applied.
void TABSLocalCursor::OpenTable() {
  if (FIsOpen) return;
  auto lock = lockDatabase();
  TABSDiskTableData& data = TABSDiskTableData::FindOrCreate(LSession.DatabaseData(), FTableName);
  FTableData = &data;
  try {
    data.OpenTable(tableRequest());
  } catch (...) {
    data.CloseTable(tableRequest());
    TABSDiskTableData::FreeIfUnused(data);
    FTableData = nullptr;
    throw;
  }
  FFieldDefs = std::make_unique<TABSFieldDefs>();
  FFieldDefs->Assign(data.FieldManager().FieldDefs());
  FLayout = TABSCursorBufferLayout::Of(*FFieldDefs);
  FCurrentRecordBuffer.assign(static_cast<size_t>(FLayout.RecordBufferSize), 0);
  FEditRecordBuffer.assign(static_cast<size_t>(FLayout.RecordBufferSize), 0);
  FKeyBuffer.assign(static_cast<size_t>(FLayout.KeyBufferSize), 0);
  FIsOpen = true;
  // Must follow FIsOpen = true, because SetIndexName only records the name on a closed cursor.
  SetIndexName(FIndexName);
  InternalFirst();
}

// Releases edit locks, closes every BLOB stream and clears the BLOB caches held in both buffers
// before the table object is closed. An error from closing is held back until the cursor's state
// is reset, so the cursor always ends up closed before the error is rethrown.
void TABSLocalCursor::CloseTable() {
  if (!FIsOpen) return;
  auto lock = lockDatabase();
  if (FEditLocked) releaseEditLocks();
  ClearBLOBStreams(false);
  TABSDiskTableData& data = table();
  data.ClearBlobsCacheInRecordBuffer(FCurrentRecordBuffer.data());
  data.ClearBlobsCacheInRecordBuffer(FEditRecordBuffer.data());
  // The table object reports a BLOB cache left behind only once the cursor is closed.
  std::exception_ptr fault;
  try {
    data.CloseTable(tableRequest());
  } catch (...) {
    fault = std::current_exception();
  }
  TABSDiskTableData::FreeIfUnused(data);
  FTableData = nullptr;
  FIsOpen = false;
  FRecordBitmap.Clear();
  FIndexPositionCache.Clear();
  FFieldDefs.reset();
  if (fault) std::rethrow_exception(fault);
}

void TABSLocalCursor::AddIndex(const TABSIndexDef& IndexDef) {
  auto lock = lockDatabase();
  table().AddIndex(tableRequest(), IndexDef);
}

void TABSLocalCursor::DeleteIndex(const AnsiString& IndexName) {
  auto lock = lockDatabase();
  // The active index is noted before deletion, because afterwards its name no longer resolves.
  // When it was active, the cursor falls back to no index, which is FIndexID -1.
  const bool active = AnsiSameText(IndexName, FIndexName);
  table().DeleteIndex(tableRequest(), IndexName);
  if (active) SetIndexName("");
  FIndexPositionCache.Clear();
}

void TABSLocalCursor::RenameField(const AnsiString& FieldName, const AnsiString& NewFieldName) {
  auto lock = lockDatabase();
  table().RenameField(tableRequest(), FieldName, NewFieldName);
  // The copy is refreshed so the cursor's field definitions show the new name.
  FFieldDefs->Assign(table().FieldManager().FieldDefs());
}

void TABSLocalCursor::EmptyTable() {
  // A closed cursor is opened only for the operation and closed again on both the success and the
  // failure path. An open cursor ends before the first row.
  const bool wasOpen = FIsOpen;
  OpenTable();
  try {
    auto lock = lockDatabase();
    table().EmptyTable(tableRequest());
    FRecordBitmap.Clear();
    FIndexPositionCache.Clear();
    InternalFirst();
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  if (!wasOpen) CloseTable();
}

// On success the cursor detaches without calling CloseTable, because the table is gone. A cursor
// that was opened for the call is closed again only when the delete fails.
void TABSLocalCursor::DeleteTable() {
  const bool wasOpen = FIsOpen;
  OpenTable();
  auto lock = lockDatabase();
  TABSDiskTableData& data = table();
  try {
    data.DeleteTable(tableRequest(), false);
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  FTableData = nullptr;
  FIsOpen = false;
  FFieldDefs.reset();
  TABSDiskTableData::FreeIfUnused(data);
}

// Works on a closed cursor too, through a temporary table object that is released afterwards. The
// cursor then keeps the new name.
void TABSLocalCursor::RenameTable(const AnsiString& NewTableName) {
  auto lock = lockDatabase();
  TABSDiskTableData& data = FIsOpen ? table()
                                    : TABSDiskTableData::FindOrCreate(LSession.DatabaseData(),
                                                                      FTableName);
  try {
    data.RenameTable(NewTableName, tableRequest());
  } catch (...) {
    if (!FIsOpen) TABSDiskTableData::FreeIfUnused(data);
    throw;
  }
  if (!FIsOpen) TABSDiskTableData::FreeIfUnused(data);
  FTableName = NewTableName;
}

// On a closed cursor only the name is stored. An empty or unknown name gives FIndexID -1, which
// means physical order. The position cache and bitmap are dropped because they belong to the
// previous order.
void TABSLocalCursor::SetIndexName(const AnsiString& IndexName) {
  FIndexName = IndexName;
  if (!FIsOpen) return;
  const TABSIndexDef* index = table().IndexManager().IndexDefs().GetIndexDefByName(IndexName);
  FIndexID = index && !IndexName.empty() ? index->FObjectID : -1;
  FIndexPositionCache.Clear();
  FRecordBitmap.Clear();
}

const TABSIndexDefs& TABSLocalCursor::IndexDefs() const { return table().IndexManager().IndexDefs(); }

const TABSConstraintDefs& TABSLocalCursor::ConstraintDefs() const {
  return table().ConstraintDefs();
}

bool TABSLocalCursor::LockTable(TABSLockType LockType, int TryCount, int DelayMs,
                                bool AllowXIRWAfterSIRW) {
  auto lock = lockDatabase();
  return table().LockTable(LSession.SessionID(), LockType, TryCount, DelayMs, AllowXIRWAfterSIRW);
}

bool TABSLocalCursor::UnlockTable(TABSLockType LockType, bool IgnoreIfNoLock) {
  auto lock = lockDatabase();
  return table().UnlockTable(LSession.SessionID(), LockType, IgnoreIfNoLock);
}

// --- Rows ---------------------------------------------------------------------------------------

void TABSLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  FieldAccess().InternalInitRecord(RecordBuffer, InsertMode);
}

// The key buffer is zeroed and then initialised like a row in non-insert mode, so that SetKey
// starts from an empty key.
void TABSLocalCursor::InternalInitKeyBuffer() {
  std::fill(FKeyBuffer.begin(), FKeyBuffer.end(), 0);
  FieldAccess().InternalInitRecord(FKeyBuffer.data(), false);
}

std::vector<uint8_t> TABSLocalCursor::AllocateRecordBuffer() const {
  return std::vector<uint8_t>(static_cast<size_t>(FLayout.RecordBufferSize), 0);
}

// The record ID is written at BookmarkOffset with kBookmarkFlag right after it. bookmark() reads
// the same ID back, and releaseEditLocks uses it to find the locked record.
void TABSLocalCursor::writeBookmark() {
  uint8_t* bookmark = FCurrentRecordBuffer.data() + FLayout.BookmarkOffset;
  FPosition.RecordID.Store(bookmark);
  bookmark[TABSPageItemID::Size] = kBookmarkFlag;
}

TABSPageItemID TABSLocalCursor::bookmark() const {
  TABSPageItemID id;
  id.Load(FCurrentRecordBuffer.data() + FLayout.BookmarkOffset);
  return id;
}

// --- Positions and navigation -------------------------------------------------------------------

void TABSLocalCursor::InternalFirst() {
  FPosition.FirstPosition = true;
  FPosition.LastPosition = false;
}

void TABSLocalCursor::InternalLast() {
  FPosition.FirstPosition = false;
  FPosition.LastPosition = true;
}

// The single path through which the table object moves the cursor. It adopts the new position, and
// the index position cache when one is returned, but writes no bookmark.
TABSGetRecordResult TABSLocalCursor::step(TABSGetRecordMode Mode) {
  const TABSNavigationResult moved = table().GetRecordBuffer(navigationRequest(), Mode);
  FPosition = moved.Position;
  if (moved.IndexPosition) FIndexPositionCache = *moved.IndexPosition;
  return moved.Result;
}

TABSCursorPosition TABSLocalCursor::SavePosition() const { return FPosition; }

void TABSLocalCursor::RestorePosition(const TABSCursorPosition& Position) { FPosition = Position; }

// With the view restricted, moves other than grmCurrent go through readRestricted. grmCurrent
// re-reads the row without a range test. The bookmark is updated only on grrOK.
TABSGetRecordResult TABSLocalCursor::GetRecordBuffer(TABSGetRecordMode Mode) {
  auto lock = lockDatabase();
  const TABSGetRecordResult result =
      IsViewRestricted() && Mode != grmCurrent ? readRestricted(Mode) : step(Mode);
  if (result == grrOK) writeBookmark();
  return result;
}

// -1 before the range, 0 inside, 1 after it, in the active index's order.
static int rangeSide(TABSBTreeRecordIndex& Index, const uint8_t* Row, const std::vector<uint8_t>& Start,
              int32_t StartCount, bool StartExclusive, const std::vector<uint8_t>& End,
              int32_t EndCount, bool EndExclusive) {
  // The key reference belongs to the index and is shared, so its compare-field count is saved here
  // and restored before returning.
  TABSRecordKeyRef& keyRef = Index.KeyRef();
  const int32_t saved = keyRef.CompareFieldCount();
  std::vector<uint8_t> rowKey(static_cast<size_t>(keyRef.FullKeySize())), bound(rowKey.size());
  keyRef.MakeFullKeyFromRecordBuffer(Row, rowKey.data());
  int side = 0;
  if (!Start.empty()) {
    keyRef.MakeFullKeyFromRecordBuffer(Start.data(), bound.data());
    keyRef.SetCompareFieldCount(StartCount);
    const int c = keyRef.CompareFullKeys(rowKey.data(), bound.data());
    // For example, with a start key of 10, a row keyed 10 lies before the range when the start is
    // exclusive (c = 0) and inside it when inclusive. StartCount limits the comparison to the
    // first key fields, which gives partial-key ranges.
    if (StartExclusive ? c <= 0 : c < 0) side = -1;
  }
  if (side == 0 && !End.empty()) {
    // The bound is cleared before the end key is built, so no bytes of the start key carry over
    // into it.
    std::fill(bound.begin(), bound.end(), 0);
    keyRef.MakeFullKeyFromRecordBuffer(End.data(), bound.data());
    keyRef.SetCompareFieldCount(EndCount);
    const int c = keyRef.CompareFullKeys(rowKey.data(), bound.data());
    if (EndExclusive ? c >= 0 : c > 0) side = 1;
  }
  keyRef.SetCompareFieldCount(saved);
  return side;
}

// Where a row lies against the applied range of the active index (Requires: an index).
int TABSLocalCursor::rangeSideOf(const uint8_t* RecordBuffer) {
  return rangeSide(table().IndexManager().OpenIndex(FIndexID), RecordBuffer, FRangeStartBuffer,
                   FRangeStartKeyFieldCount, FRangeStartExclusive, FRangeEndBuffer,
                   FRangeEndKeyFieldCount, FRangeEndExclusive);
}

// The next or prior row of the active order that lies in the range; in index order the walk
// stops at the first row beyond the range's far end.
TABSGetRecordResult TABSLocalCursor::readRestricted(TABSGetRecordMode Mode) {
  // Only grmNext counts as moving forward; every other mode is walked as backward. Rows on the
  // near side of the range are skipped. Once a row beyond the far end is reached, no later row in
  // index order can be inside, so the cursor is set to EOF or BOF.
  const bool forward = Mode == grmNext;
  for (;;) {
    const TABSGetRecordResult result = step(Mode);
    if (result != grrOK) return result;
    // Without an active index no range can be tested, so the row is returned unfiltered.
    if (FIndexID < 0) return result;
    const int side = rangeSideOf(FCurrentRecordBuffer.data());
    if (side == 0) return grrOK;
    if (forward && side > 0) {
      InternalLast();
      return grrEOF;
    }
    if (!forward && side < 0) {
      InternalFirst();
      return grrBOF;
    }
  }
}

// The visible rows in the active order, gathered again when the table changed.
void TABSLocalCursor::rebuildBitmapIfNeeded() {
  // Nothing is done while the bitmap's version matches the table's. Otherwise the whole view is
  // walked from the first row, and the position and row are saved and then restored, because the
  // walk moves the cursor.
  if (!FRecordBitmap.Outdated(table().Version())) return;
  const TABSCursorPosition saved = SavePosition();
  const std::vector<uint8_t> row = FCurrentRecordBuffer;
  FRecordBitmap.VisibleRows.clear();
  InternalFirst();
  while (readRestricted(grmNext) == grrOK) FRecordBitmap.VisibleRows.push_back(FPosition.RecordID);
  FRecordBitmap.Version = table().Version();
  FRecordBitmap.Active = true;
  RestorePosition(saved);
  FCurrentRecordBuffer = row;
}

namespace {

// A shared table lock and fresh counters for a count or a record number in multi-user mode.
class TSharedRead {
 public:
  // On a single-user table nothing is locked. Otherwise a shared table lock is taken within the
  // session's read budget, a failure raises Failure, and LoadMostUpdated brings in other sessions'
  // changes. The destructor drops only a lock that was taken.
  TSharedRead(TABSDiskTableData& Table, TABSLocalSession& Session,
              const errors::TNativeMessage& Failure)
      : LTable(Table), FSessionID(Session.SessionID()) {
    if (!LTable.MultiUser()) return;
    const TABSCursorLockBudgets& budgets = Session.LockBudgets();
    if (!LTable.LockTable(FSessionID, ltS, budgets.ReadTries, budgets.ReadDelayMs))
      errors::Raise(Failure);
    FLocked = true;
    LTable.LoadMostUpdated(FSessionID);
  }
  ~TSharedRead() {
    if (FLocked) LTable.UnlockTable(FSessionID, ltS, true);
  }
  TSharedRead(const TSharedRead&) = delete;
  TSharedRead& operator=(const TSharedRead&) = delete;

 private:
  TABSDiskTableData& LTable;
  int32_t FSessionID;
  bool FLocked = false;
};

}  // namespace

int64_t TABSLocalCursor::GetRecordCount() {
  auto lock = lockDatabase();
  // The inner block only refreshes the table's state under a short shared lock. The bitmap walk
  // that follows runs after that lock is released.
  if (IsViewRestricted()) {
    {
      TSharedRead read(table(), LSession, errors::kTableLockedAtCount);
    }
    rebuildBitmapIfNeeded();
    return static_cast<int64_t>(FRecordBitmap.VisibleRows.size());
  }
  TSharedRead read(table(), LSession, errors::kTableLockedAtCount);
  return table().RecordCount();
}

int64_t TABSLocalCursor::GetRecNo() {
  auto lock = lockDatabase();
  // At BOF or EOF there is no record number, so -1 is returned.
  if (FPosition.FirstPosition || FPosition.LastPosition) return -1;
  if (IsViewRestricted()) {
    rebuildBitmapIfNeeded();
    const int64_t at = FRecordBitmap.IndexOf(FPosition.RecordID);
    return at < 0 ? -1 : at + 1;
  }
  TSharedRead read(table(), LSession, errors::kTableLockedAtRecNo);
  if (table().RecordCount() == 0) return -1;
  const int32_t session = LSession.SessionID();
  std::vector<uint8_t> stored(static_cast<size_t>(table().RecordBufferSize()));
  // The stored row is read because an index turns it into a key to find the rank; a row that can
  // no longer be read gives -1.
  if (!table().ReadRecordBuffer(session, FPosition.RecordID, stored.data())) return -1;
  if (FIndexID >= 0)
    return table().IndexManager().OpenIndex(FIndexID).GetRecNoByRecordID(
        session, FPosition.RecordID, stored.data());
  return table().RecordManager().GetRecNo(session, FPosition.RecordID);
}

// RecNo is clamped into 1..count: with 5 rows, 9 goes to row 5 and 0 to row 1, and an empty view
// does nothing. In a restricted view GetRecordCount has just rebuilt the bitmap, so the lookup by
// RecNo - 1 stays within it.
void TABSLocalCursor::SetRecNo(int64_t RecNo) {
  auto lock = lockDatabase();
  const int64_t count = GetRecordCount();
  if (count == 0) return;
  RecNo = std::clamp<int64_t>(RecNo, 1, count);
  TABSPageItemID recordID;
  const int32_t session = LSession.SessionID();
  if (IsViewRestricted()) {
    recordID = FRecordBitmap.VisibleRows[static_cast<size_t>(RecNo - 1)];
  } else {
    TSharedRead read(table(), LSession, errors::kTableLockedAtRecNo);
    if (FIndexID >= 0)
      recordID = table().IndexManager().OpenIndex(FIndexID).GetRecordIDByRecNo(
          session, static_cast<int32_t>(RecNo));
    else
      table().RecordManager().SetRecNo(session, RecNo, recordID);
  }
  GotoRecord(recordID);
  FIndexPositionCache.Clear();
  // The row is re-read into the current buffer, and the bookmark is written only when that read
  // succeeds.
  if (table().ReadRecordBuffer(session, recordID, FCurrentRecordBuffer.data())) writeBookmark();
}

// --- Keys and ranges ----------------------------------------------------------------------------

bool TABSLocalCursor::FindKey(TABSSearchCondition Condition, bool PartialKey) {
  // Returns false without an active index. The matching row is first read into a copy, so a failed
  // search leaves the cursor's row untouched. On success the index path becomes the position
  // cache, so the next step continues from the key found.
  auto lock = lockDatabase();
  if (FIndexID < 0) return false;
  TSharedRead read(table(), LSession, errors::kTableLockedAtCount);
  const int32_t session = LSession.SessionID();
  TABSBTreeRecordIndex& index = table().IndexManager().OpenIndex(FIndexID);
  TABSPageItemID found;
  TABSKeyPath path;
  if (!index.FindRecordID(session, true, Condition, FKeyBuffer.data(), FKeyFieldCount, PartialKey,
                          found, &path))
    return false;
  std::vector<uint8_t> row = FCurrentRecordBuffer;
  if (!table().ReadRecordBuffer(session, found, row.data())) return false;
  const TABSCursorPosition saved = SavePosition();
  const TABSIndexPositionCache savedCache = FIndexPositionCache;
  std::swap(FCurrentRecordBuffer, row);  // row keeps the buffer as it was
  GotoRecord(found);
  FIndexPositionCache.Position = path;
  FIndexPositionCache.IndexID = FIndexID;
  FIndexPositionCache.RecordID = found;
  FIndexPositionCache.Version = table().Version();
  // A match outside a restricted view walks forward into the range; if that fails, the row,
  // position and cache are restored and false is returned.
  if (IsViewRestricted() && !moveIntoRange(Condition, PartialKey)) {
    FCurrentRecordBuffer = row;
    RestorePosition(saved);
    FIndexPositionCache = savedCache;
    return false;
  }
  writeBookmark();
  return true;
}

// Whether the current row's key equals the key row over the searched columns.
bool TABSLocalCursor::keyMatchesRow(TABSBTreeRecordIndex& Index) {
  // Only the first FKeyFieldCount key fields are compared, the same count FindKey searched with.
  TABSRecordKeyRef& keyRef = Index.KeyRef();
  const int32_t saved = keyRef.CompareFieldCount();
  std::vector<uint8_t> rowKey(static_cast<size_t>(keyRef.FullKeySize())), key(rowKey.size());
  keyRef.MakeFullKeyFromRecordBuffer(FCurrentRecordBuffer.data(), rowKey.data());
  keyRef.MakeFullKeyFromRecordBuffer(FKeyBuffer.data(), key.data());
  keyRef.SetCompareFieldCount(FKeyFieldCount);
  const bool equal = keyRef.CompareFullKeys(rowKey.data(), key.data()) == 0;
  keyRef.SetCompareFieldCount(saved);
  return equal;
}

// The first row of the index that matches may lie before the range while later matches lie
// inside it: the search walks on in index order from the current row until a row inside the
// range (found), a row beyond it, or a row that no longer matches (not found).
bool TABSLocalCursor::moveIntoRange(TABSSearchCondition Condition, bool PartialKey) {
  TABSBTreeRecordIndex& index = table().IndexManager().OpenIndex(FIndexID);
  for (;;) {
    const int side = rangeSideOf(FCurrentRecordBuffer.data());
    if (side == 0) return true;
    // Past the far end no later row in index order can be in the range.
    if (side > 0) return false;
    if (step(grmNext) != grrOK) return false;
    // Rows after a greater-or-equal match match too; an equal search stops at the first other
    // key (a partial key has no full key to compare: its walk ends at the range).
    if (Condition == scEqual && !PartialKey && !keyMatchesRow(index)) return false;
  }
}

// A null buffer leaves that end of the range open, and two null buffers apply no range at all. The
// row bytes are copied into zero-filled buffers of record size, so the caller's buffers need not
// outlive the call. The cursor's position does not change.
void TABSLocalCursor::ApplyRange(const uint8_t* StartBuffer, const uint8_t* EndBuffer,
                                 int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                                 bool StartExclusive, bool EndExclusive) {
  // Only the row part of a key or row buffer is read.
  const size_t rowSize = static_cast<size_t>(FLayout.BookmarkOffset);
  auto copyRow = [&](const uint8_t* Buffer) {
    if (!Buffer) return std::vector<uint8_t>();
    std::vector<uint8_t> row(static_cast<size_t>(FLayout.RecordBufferSize), 0);
    std::copy(Buffer, Buffer + rowSize, row.begin());
    return row;
  };
  FRangeStartBuffer = copyRow(StartBuffer);
  FRangeEndBuffer = copyRow(EndBuffer);
  FRangeStartKeyFieldCount = StartKeyFieldCount;
  FRangeEndKeyFieldCount = EndKeyFieldCount;
  FRangeStartExclusive = StartExclusive;
  FRangeEndExclusive = EndExclusive;
  FRangeApplied = StartBuffer || EndBuffer;
  // The visible rows change with the range, so the bitmap is rebuilt on its next use.
  FRecordBitmap.Clear();
}

void TABSLocalCursor::ResetRange() {
  FRangeStartBuffer.clear();
  FRangeEndBuffer.clear();
  FRangeApplied = false;
  FRecordBitmap.Clear();
}

// Filters and Locate are not available on this cursor: both raise kNotSupported.
void TABSLocalCursor::ActivateFilters(const AnsiString&) { errors::Raise(errors::kNotSupported); }

bool TABSLocalCursor::Locate() { errors::Raise(errors::kNotSupported); }

// --- Row operations ---------------------------------------------------------------------------

TABSGetRecordResult TABSLocalCursor::readCurrent(uint8_t* Buffer) {
  // Reads the stored form of the current row into Buffer, which must be record-buffer size, and
  // then restores the cursor's position and row, so the caller can compare the stored row with its
  // own buffers.
  const TABSCursorPosition saved = SavePosition();
  const std::vector<uint8_t> row = FCurrentRecordBuffer;
  const TABSGetRecordResult result = step(grmCurrent);
  if (result == grrOK) std::copy(FCurrentRecordBuffer.begin(), FCurrentRecordBuffer.end(), Buffer);
  FCurrentRecordBuffer = row;
  RestorePosition(saved);
  return result;
}

// The flag is cleared first, so a second call does nothing. The table lock type is chosen from the
// current transaction state, the same test InternalEdit used to take it.
void TABSLocalCursor::releaseEditLocks() {
  if (!FEditLocked) return;
  FEditLocked = false;
  const int32_t session = LSession.SessionID();
  table().UnlockRecord(session, bookmark());
  table().UnlockTable(session, LSession.InTransaction() ? ltXIRW : ltSIRW, true);
}

bool TABSLocalCursor::ReadOnly() const { return FReadOnly || LSession.ReadOnly(); }

void TABSLocalCursor::checkWritable(const errors::TNativeMessage& Refusal) const {
  if (ReadOnly()) errors::Raise(Refusal);
}

// The edit buffer keeps the row as it was when editing began, so posting can tell whether someone
// else has changed it since. Failures are reported through FErrorCode, not thrown. A locked table
// or record leaves no lock behind, and a deleted or changed row gives up both locks.
void TABSLocalCursor::InternalEdit() {
  checkWritable(errors::kPostReadOnly);
  auto lock = lockDatabase();
  FErrorCode = rrOK;
  FErrorMessage.clear();
  std::copy(FCurrentRecordBuffer.begin(), FCurrentRecordBuffer.end(), FEditRecordBuffer.begin());
  if (!table().MultiUser()) return;
  const int32_t session = LSession.SessionID();
  const TABSCursorLockBudgets& budgets = LSession.LockBudgets();
  const TABSLockType lockType = LSession.InTransaction() ? ltXIRW : ltSIRW;
  if (!table().LockTable(session, lockType, budgets.EditTries, budgets.EditDelayMs, true)) {
    FErrorCode = rrTableLocked;
    return;
  }
  // The record ID goes into the bookmark before the record is locked, so releaseEditLocks can
  // later unlock that record.
  writeBookmark();
  if (!table().LockRecord(session, FPosition.RecordID, budgets.RecordTries,
                          budgets.RecordDelayMs)) {
    table().UnlockTable(session, lockType, true);
    FErrorCode = rrRecordLocked;
    return;
  }
  FEditLocked = true;
  std::vector<uint8_t> stored(FCurrentRecordBuffer.size());
  if (readCurrent(stored.data()) != grrOK)
    FErrorCode = rrUpdateOfDeletedRow;
  else if (!table().FieldManager().CompareRecordBuffers(FEditRecordBuffer.data(), stored.data()))
    FErrorCode = rrUpdateOfChangedRow;
  if (FErrorCode != rrOK) releaseEditLocks();
}

// Each attempt asks the table object for a single try with no delay. Between attempts the database
// mutex is dropped while the session sleeps, so other cursors can run and release their locks.
// With Tries 3 the sequence is lock, sleep, lock, sleep, lock; with 0 it returns false at once.
bool TABSLocalCursor::lockForChange(std::unique_lock<std::recursive_mutex>& DatabaseLock,
                                    TABSLockType LockType, int Tries, int DelayMs) {
  const int32_t session = LSession.SessionID();
  for (int attempt = 0; attempt < Tries; ++attempt) {
    if (table().LockTable(session, LockType, 1, 0)) return true;
    if (attempt + 1 == Tries) break;
    DatabaseLock.unlock();
    LSession.Sleep(static_cast<uint32_t>(DelayMs));
    DatabaseLock.lock();
  }
  return false;
}

// Inside a transaction the write lock is XIRW and is kept; outside, it is RW and released. If
// postRow throws, the table lock is released outside a transaction. After an update that was not
// refused by a constraint, the edit locks are released; a refused row keeps them, so it can be
// corrected and posted again.
void TABSLocalCursor::InternalPost(bool ToInsert) {
  checkWritable(errors::kPostReadOnly);
  auto lock = lockDatabase();
  FErrorCode = rrOK;
  FErrorMessage.clear();
  const bool multiUser = table().MultiUser();
  const bool inTransaction = LSession.InTransaction();
  const TABSLockType lockType = inTransaction ? ltXIRW : ltRW;
  if (multiUser &&
      !lockForChange(lock, lockType, LSession.LockBudgets().PostTries, LSession.LockBudgets().PostDelayMs)) {
    FErrorCode = rrTableLocked;
    return;
  }
  try {
    postRow(ToInsert, lock);
  } catch (...) {
    if (multiUser && !inTransaction) table().UnlockTable(LSession.SessionID(), lockType, true);
    throw;
  }
  if (multiUser) {
    if (!ToInsert && FErrorCode != rrRefusedByConstraint) releaseEditLocks();
    if (!inTransaction) table().UnlockTable(LSession.SessionID(), lockType, true);
  }
}

// Every failure puts back the row copied at the start, so the buffer shows the row as it was
// before posting. On insert, the latest table state is loaded and autoinc values are applied,
// skipping values already in use in a unique index. Constraints see the old row too when updating.
void TABSLocalCursor::postRow(bool ToInsert, std::unique_lock<std::recursive_mutex>&) {
  const int32_t session = LSession.SessionID();
  // Written values reach the row (its caches and NULL bits) before the row is checked.
  ClearBLOBStreams(true);
  std::vector<uint8_t>& copy = FRowBeforeChange;
  copy = FCurrentRecordBuffer;
  try {
    if (ToInsert) {
      table().LoadMostUpdatedUnlessCurrent(session);
      // A key edited above the counter, or left there by a cycled sequence, is stepped over
      // rather than handed out for the unique index to refuse.
      const TABSAutoincValuesInUse inUse{
          [&](int FieldNo, const uint8_t* Row) {
            return table().IndexManager().IsUniqueFieldValueInUse(session, FieldNo, Row);
          },
          table().RecordCount()};
      table().FieldManager().ApplyAutoincsToRecordBuffer(LSession.SequenceValues(),
                                                         FCurrentRecordBuffer.data(), &inUse);
    }
    table().ConstraintManager().CheckConstraints(
        session, FCurrentRecordBuffer.data(), ToInsert ? nullptr : FEditRecordBuffer.data(),
        ToInsert);
  } catch (const EABSException& error) {
    FErrorCode = rrRefusedByConstraint;
    FErrorMessage = error.Message();
    FCurrentRecordBuffer = copy;
    // The refused insert already advanced the autoinc counters in the row and the table's state,
    // so the table's state is loaded again.
    if (ToInsert) table().LoadMostUpdated(session);
    return;
  }
  if (ToInsert) {
    const TABSCursorPosition saved = SavePosition();
    // A failed insert also puts back the cursor's position.
    if (const std::optional<TABSPageItemID> inserted = table().InsertRecord(rowRequest())) {
      GotoRecord(*inserted);
      writeBookmark();
    } else {
      FErrorCode = rrInsertFailed;
      FCurrentRecordBuffer = copy;
      RestorePosition(saved);
    }
    return;
  }
  // The stored row must still equal the edit buffer taken at InternalEdit; otherwise the update
  // reports a deleted or changed row instead of writing over it.
  std::vector<uint8_t>& stored = FRowAsStored;
  stored.resize(FCurrentRecordBuffer.size());
  if (readCurrent(stored.data()) != grrOK) {
    FErrorCode = rrUpdateOfDeletedRow;
  } else if (!table().FieldManager().CompareRecordBuffers(stored.data(), FEditRecordBuffer.data())) {
    FErrorCode = rrUpdateOfChangedRow;
  } else if (!table().UpdateRecord(rowRequest())) {
    FErrorCode = rrUpdateFailed;
  }
  // A stored row keeps the identifiers its BLOB values got.
  if (FErrorCode != rrOK) FCurrentRecordBuffer = copy;
  if (FErrorCode == rrOK) writeBookmark();
}

// Write streams are closed and modified BLOB data is dropped from the row. A cancelled insert also
// clears every BLOB field, while a cancelled edit gives up its edit locks.
void TABSLocalCursor::InternalCancel(bool ToInsert) {
  if (!FIsOpen) return;
  auto lock = lockDatabase();
  ClearBLOBStreams(true);
  table().ClearModifiedBLOBFieldsInRecordBuffer(FCurrentRecordBuffer.data());
  if (ToInsert) table().ClearBLOBFieldsInRecordBuffer(FCurrentRecordBuffer.data());
  if (!ToInsert) releaseEditLocks();
}

// --- BLOB fields ------------------------------------------------------------------------------

TABSLocalBLOBStream* TABSLocalCursor::InternalCreateBlobStream(
    int32_t FieldNo, TABSBLOBOpenMode OpenMode, const TABSBlobStreamOptions& Options) {
  // Only write and read-write streams need a writable cursor. On a multi-user table a shared lock
  // is held while the stream is created, and a lock that cannot be had returns null instead of
  // raising.
  if (OpenMode != bomRead) checkWritable(errors::kCreateBlobStreamOnReadOnlyDataSet);
  auto lock = lockDatabase();
  if (!table().MultiUser()) return createBlobStream(FieldNo, OpenMode);
  const int32_t session = LSession.SessionID();
  const TABSCursorLockBudgets& budgets = LSession.LockBudgets();
  if (!table().LockTable(session, ltS, budgets.BlobTries, budgets.BlobDelayMs, true)) return nullptr;
  TABSLocalBLOBStream* stream = nullptr;
  try {
    bool rowFound = true;
    if (!Options.ToInsert && !Options.ToEdit && Options.CanDoGetRecordBuffer &&
        FBLOBStreams.empty()) {
      // The stream starts from the identifier stored now, not the one read when browsing.
      const TABSCursorPosition saved = SavePosition();
      // Clearing both flags makes grmCurrent read the row at the position rather than BOF or EOF.
      // The row read then stays in the buffer, while the position is restored; a row that is gone
      // returns null.
      FPosition.FirstPosition = FPosition.LastPosition = false;
      rowFound = step(grmCurrent) == grrOK;
      RestorePosition(saved);
    }
    if (rowFound) stream = createBlobStream(FieldNo, OpenMode);
  } catch (...) {
    table().UnlockTable(session, ltS, false);
    throw;
  }
  table().UnlockTable(session, ltS, false);
  return stream;
}

// Each field may have only one write stream open at a time. The cursor owns the stream, and the
// pointer it returns stays valid until the stream is closed through InternalCloseBLOB,
// ClearBLOBStreams or CloseTable.
TABSLocalBLOBStream* TABSLocalCursor::createBlobStream(int32_t FieldNo, TABSBLOBOpenMode OpenMode) {
  if (FieldNo < 0 || FieldNo >= FFieldDefs->Count())
    errors::Raise(errors::kInvalidBlobFieldNo, {FieldNo, FFieldDefs->Count()});
  const int32_t tableFieldNo = FieldNo;  // the visible fields are the table's fields, in order
  if (OpenMode == bomWrite || OpenMode == bomReadWrite) {
    for (const auto& stream : FBLOBStreams) {
      if (!stream) errors::Raise(errors::kBlobStreamEntryMissing);
      if (stream->FieldNo() == tableFieldNo && stream->IsWriteMode())
        errors::Raise(errors::kBlobFieldAlreadyOpened,
                      {tableFieldNo, FFieldDefs->Items(tableFieldNo)->FName});
    }
  }
  std::unique_ptr<TABSLocalBLOBStream> stream =
      table().InternalCreateBlobStream(blobStreamRequest(), tableFieldNo, OpenMode);
  FBLOBStreams.push_back(std::move(stream));
  return FBLOBStreams.back().get();
}

// The stream is taken out of the list before it is closed, so nothing reached from here finds it
// again. A write stream writes its data into the row. An unmodified stream's field is cleared from
// the row's cache. A user stream attached to it is detached and then told. A pointer not in the
// list is ignored.
void TABSLocalCursor::closeListedStream(TABSLocalBLOBStream* Stream) {
  const auto found = std::find_if(FBLOBStreams.begin(), FBLOBStreams.end(),
                                  [&](const auto& listed) { return listed.get() == Stream; });
  if (found == FBLOBStreams.end()) return;
  std::unique_ptr<TABSLocalBLOBStream> owned = std::move(*found);
  FBLOBStreams.erase(found);
  if (owned->IsWriteMode())
    table().WriteBLOBFieldToRecordBuffer(FCurrentRecordBuffer.data(), owned->FieldNo(), *owned);
  if (!owned->GetModified())
    table().ClearBLOBFieldInRecordBuffer(FCurrentRecordBuffer.data(), owned->FieldNo());
  if (TABSUserBLOBStream* user = owned->UserBLOBStream()) {
    owned->SetUserBLOBStream(nullptr);
    user->CursorStreamClosed(owned->GetModified());
  }
}

void TABSLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
  auto lock = lockDatabase();
  if (!FFieldDefs || FieldNo < 0 || FieldNo >= FFieldDefs->Count())
    errors::Raise(errors::kInvalidBlobFieldNoAtClose,
                  {FieldNo, FFieldDefs ? FFieldDefs->Count() : 0});
  // The pointers are collected first because closeListedStream erases entries from the list being
  // walked.
  std::vector<TABSLocalBLOBStream*> streams;
  for (const auto& stream : FBLOBStreams) {
    if (!stream) errors::Raise(errors::kBlobStreamEntryMissingAtClose);
    if (stream->FieldNo() == FieldNo) streams.push_back(stream.get());
  }
  for (TABSLocalBLOBStream* stream : streams) closeListedStream(stream);
}

// With WriteOnly set, only write streams are closed and read streams stay open.
void TABSLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  std::vector<TABSLocalBLOBStream*> streams;
  for (const auto& stream : FBLOBStreams) {
    if (!stream) errors::Raise(errors::kBlobStreamEntryMissingAtClear);
    if (!WriteOnly || stream->IsWriteMode()) streams.push_back(stream.get());
  }
  for (TABSLocalBLOBStream* stream : streams) closeListedStream(stream);
}

// The source's direct BLOB data is freed whether or not the copy into this cursor's current row
// succeeds.
void TABSLocalCursor::CopyBlobFieldValue(TABSLocalCursor& Source, int32_t SourceFieldNo,
                                         int32_t FieldNo) {
  auto lock = lockDatabase();
  TABSPartialTemporaryBLOBDescriptor descriptor;
  const uint8_t* data = nullptr;
  uint8_t* const sourceRow = Source.CurrentRecordBuffer();
  Source.table().GetDirectBlobData(Source.LSession.SessionID(), SourceFieldNo, sourceRow,
                                   descriptor, data);
  try {
    table().SetDirectBlobData(LSession.SessionID(), FieldNo, CurrentRecordBuffer(), descriptor,
                              data);
  } catch (...) {
    Source.table().FreeDirectBlobData(SourceFieldNo, sourceRow);
    throw;
  }
  Source.table().FreeDirectBlobData(SourceFieldNo, sourceRow);
}

void TABSLocalCursor::InternalDelete() {
  checkWritable(errors::kDeleteReadOnly);
  auto lock = lockDatabase();
  FErrorCode = rrOK;
  FErrorMessage.clear();
  const bool multiUser = table().MultiUser();
  const bool inTransaction = LSession.InTransaction();
  const int32_t session = LSession.SessionID();
  const TABSCursorLockBudgets& budgets = LSession.LockBudgets();
  const TABSLockType lockType = inTransaction ? ltXIRW : ltRW;
  // Captured before deleteRow moves the cursor, so the unlock hits the deleted row.
  const TABSPageItemID recordID = FPosition.RecordID;
  if (multiUser) {
    if (!lockForChange(lock, lockType, budgets.DeleteTries, budgets.DeleteDelayMs)) {
      FErrorCode = rrTableLocked;
      return;
    }
    // If the record lock fails, the table lock just taken is released outside a transaction before
    // reporting rrRecordLocked.
    if (!table().LockRecord(session, recordID, budgets.RecordTries, budgets.RecordDelayMs)) {
      if (!inTransaction) table().UnlockTable(session, lockType, true);
      FErrorCode = rrRecordLocked;
      return;
    }
  }
  try {
    deleteRow(lock);
  } catch (...) {
    if (multiUser) {
      table().UnlockRecord(session, recordID);
      if (!inTransaction) table().UnlockTable(session, lockType, true);
    }
    throw;
  }
  if (multiUser) {
    table().UnlockRecord(session, recordID);
    if (!inTransaction) table().UnlockTable(session, lockType, true);
  }
}

// The cursor's row is compared with the stored row over the row bytes only. If another session
// changed it, the delete is refused with rrDeleteOfChangedRow. Any refusal or failure puts back
// the copied row.
void TABSLocalCursor::deleteRow(std::unique_lock<std::recursive_mutex>&) {
  std::vector<uint8_t>& copy = FRowBeforeChange;
  copy = FCurrentRecordBuffer;
  std::vector<uint8_t>& stored = FRowAsStored;
  stored.resize(FCurrentRecordBuffer.size());
  // The row as stored, byte for byte (the bookmark area is the cursor's own).
  const size_t rowSize = static_cast<size_t>(FLayout.BookmarkOffset);
  if (readCurrent(stored.data()) != grrOK) {
    FErrorCode = rrDeleteOfDeletedRow;
  } else if (!std::equal(stored.begin(), stored.begin() + static_cast<long>(rowSize),
                         copy.begin())) {
    FErrorCode = rrDeleteOfChangedRow;
  } else {
    FRecordBitmap.Clear();
    // Whether done or not, the delete may have changed the index under the row's known place.
    std::optional<TABSCursorPosition> after;
    try {
      after = table().DeleteRecord(rowRequest());
    } catch (...) {
      FIndexPositionCache.Clear();
      throw;
    }
    FIndexPositionCache.Clear();
    if (!after) {
      FErrorCode = rrDeleteFailed;
      FCurrentRecordBuffer = copy;
      return;
    }
    // The table object supplies the neighbour of the deleted row as the new position.
    FPosition = *after;
    if (IsViewRestricted()) moveBackIntoRange();
    return;
  }
  FCurrentRecordBuffer = copy;
}

// The table object puts a deleted row's neighbour in its order current, the row after it or
// else the one before; in a restricted view the neighbour must be a row of the view: the last
// row of the range when the deleted one ended it, the first when it started it.
void TABSLocalCursor::moveBackIntoRange() {
  // For example, with a range of 10 to 20 where 20 is deleted and the neighbour given is 21, the
  // row lies beyond the range, so the cursor steps back to 19. If 10 is deleted and only 9 follows
  // as the neighbour, it steps forward into the range.
  if (FPosition.FirstPosition || FPosition.LastPosition || FIndexID < 0) return;
  const int side = rangeSideOf(FCurrentRecordBuffer.data());
  if (side == 0) return;
  if (readRestricted(side > 0 ? grmPrior : grmNext) == grrOK) writeBookmark();
}

bool TABSLocalCursor::IsRecordLocked() {
  auto lock = lockDatabase();
  return table().IsRecordLocked(LSession.SessionID(), FPosition.RecordID);
}

int64_t TABSLocalCursor::LastAutoincValue(int32_t FieldNo) {
  return table().LastAutoincValue(FieldNo, LSession);
}

// Batching applies only outside a transaction. Ending it writes the collected changes; cancelling
// discards them and reloads the table's state.
void TABSLocalCursor::BeginBatchUpdate() {
  if (!LSession.InTransaction()) FBatchUpdate = true;
}

void TABSLocalCursor::EndBatchUpdate() {
  if (!FBatchUpdate || LSession.InTransaction()) return;
  auto lock = lockDatabase();
  FBatchUpdate = false;
  table().ApplyChanges(LSession.SessionID(), false);
}

void TABSLocalCursor::CancelBatchUpdate() {
  if (!FBatchUpdate || LSession.InTransaction()) return;
  auto lock = lockDatabase();
  FBatchUpdate = false;
  table().CancelChanges(LSession.SessionID(), false);
  table().LoadMostUpdated(LSession.SessionID());
}

}  // namespace zev
