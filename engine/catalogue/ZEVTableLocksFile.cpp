/*
 * A table's lock file is a direct-access internal file used as a grid of lockable bytes. The byte
 * at a row times the session count plus the session number holds one session's lock of one type,
 * and a further area holds the record each session has locked. Every lock is a byte lock taken
 * through the internal file, while the whole-file lock keeps a test and the setting of a byte
 * together against other processes. The compatibility table drives both the conflict tests here
 * and the covering relation the manager uses. The session count is fixed when the file is created
 * or opened and bounds every offset.
 */
#include "engine/catalogue/ZEVTableLocksFile.h"

#include "engine/base/ZEVRaise.h"

namespace zev {

namespace {

// kCompatible[held][requested]: a lock of type held owned by another session allows the
// request.
constexpr bool kCompatible[kLockTypeCount][kLockTypeCount] = {
    //            IS  S  SIRW XIRW RW  U  X
    /* ltIS   */ {1, 1, 1, 1, 1, 1, 0},
    /* ltS    */ {1, 1, 1, 1, 0, 1, 0},
    /* ltSIRW */ {1, 1, 1, 0, 1, 1, 0},
    /* ltXIRW */ {1, 1, 0, 0, 0, 1, 0},
    /* ltRW   */ {1, 0, 1, 0, 0, 1, 0},
    /* ltU    */ {1, 1, 1, 1, 1, 1, 0},
    /* ltX    */ {0, 0, 0, 0, 0, 0, 0},
};

// CreateFile sizes the file at 12 bytes per session, and OpenFile divides by 12 to get the count
// back: 120 bytes give 10 sessions.
constexpr int32_t kBytesPerSession = 12;
// Row of the per-session record-lock bytes, the same row LockType times the session count gives
// for ltU.
constexpr int32_t kRecordLockRow = 5;
// Start of the area where each session's locked record ID is written, TABSPageItemID::Size bytes
// per session.
constexpr int32_t kRecordSlotsRow = 6;

}  // namespace

// Rows are indexed by the held type's enum value and columns by the requested type's.
bool LockTypesCompatible(TABSLockType Held, TABSLockType Requested) {
  return kCompatible[Held][Requested];
}

// A covers B when every type A allows others to hold is allowed by B too: ltIS and ltU have equal
// rows and cover each other.
bool LockTypeCovers(TABSLockType A, TABSLockType B) {
  for (int t = 0; t < kLockTypeCount; ++t)
    if (kCompatible[A][t] && !kCompatible[B][t]) return false;
  return true;
}

TABSTableLocksFile::TABSTableLocksFile(TABSDiskPageManager& PageManager)
    : LPageManager(PageManager) {}

TABSInternalDBDirectAccessFile& TABSTableLocksFile::handle(
    const errors::TNativeMessage& Missing) const {
  // A file that is not open raises the message the caller names, so each operation reports its own
  // text.
  if (!IsOpened()) errors::Raise(Missing);
  return *FHandle;
}

int32_t TABSTableLocksFile::CreateFile(int32_t SessionCount) {
  FHandle = std::make_unique<TABSInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  // Any file open before is replaced by the new one.
  FHandle->CreateFile(kBytesPerSession * SessionCount);
  FMaxSessionCount = SessionCount;
  return FHandle->StartPageNo();
}

void TABSTableLocksFile::OpenFile(int32_t FirstPageNo) {
  auto file = std::make_unique<TABSInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  file->OpenFile(FirstPageNo);
  // The smaller of the two sizes decides the count, and a remainder under 12 bytes is dropped.
  FMaxSessionCount = std::min(file->GetSize(), file->FileSize()) / kBytesPerSession;
  FHandle = std::move(file);
}

void TABSTableLocksFile::CloseFile() {
  FHandle.reset();
  FMaxSessionCount = 0;
}

void TABSTableLocksFile::DeleteFile() {
  handle(errors::kLocksFileNilAtFirstPage).DeleteFile();
  CloseFile();
}

int32_t TABSTableLocksFile::FirstPageNo() const {
  return handle(errors::kLocksFileNilAtFirstPage).StartPageNo();
}

bool TABSTableLocksFile::LockFile() { return handle(errors::kLocksFileNilAtLockTable).LockFile(); }

bool TABSTableLocksFile::UnlockFile() {
  return handle(errors::kLocksFileNilAtUnlockTable).UnlockFile();
}

bool TABSTableLocksFile::LockTable(int32_t SessionID, TABSLockType LockType) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtLockTable);
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    errors::Raise(errors::kSessionBeyondLocksFile);
  // ltX holds no byte; it is the whole-file lock kept by the manager.
  if (LockType == ltX) return false;
  // With 10 sessions, session 3 and type value 2 use byte 23.
  return file.LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::UnlockTable(int32_t SessionID, TABSLockType LockType) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtUnlockTable);
  // Instead of raising, ltX and out-of-range sessions answer false.
  if (LockType == ltX || SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  return file.UnlockByte(LockType * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TABSLockType LockType) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtOtherSessionTest);
  if (LockType == ltX) return false;
  // ltU's row is the record-lock bytes: an exclusive lock waits for every record lock too.
  const int32_t row = LockType * FMaxSessionCount;
  // Tests the row on both sides of this session's own byte: with 10 sessions, session 3 and row
  // start 20, bytes 20 to 22 and 24 to 29.
  return file.IsRegionLocked(row, SessionID) ||
         file.IsRegionLocked(row + SessionID + 1, FMaxSessionCount - SessionID - 1);
}

bool TABSTableLocksFile::IsTableLockAllowed(int32_t SessionID, TABSLockType LockType,
                                            bool IsXIRWAfterSIRWAllowed) {
  // Every held type that conflicts with the request is a refusal as soon as another session holds
  // it; a held ltX has no byte, so it never shows up in this loop.
  for (int held = ltIS; held <= ltX; ++held) {
    const auto heldType = static_cast<TABSLockType>(held);
    if (LockTypesCompatible(heldType, LockType)) continue;
    // When allowed, another session's ltSIRW does not block an ltXIRW request.
    if (IsXIRWAfterSIRWAllowed && LockType == ltXIRW && heldType == ltSIRW) continue;
    if (!IsTableLockedByAnyOtherSession(SessionID, heldType)) continue;
    return false;
  }
  return true;
}

bool TABSTableLocksFile::LockRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtLockRecord);
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    errors::Raise(errors::kSessionBeyondLocksFile);
  // The slot is written only once the byte is held, so the session owns the slot while it writes
  // it.
  if (!file.LockByte(kRecordLockRow * FMaxSessionCount + SessionID)) return false;
  uint8_t slot[TABSPageItemID::Size];
  RecordID.Store(slot);
  file.WriteBuffer(slot, sizeof slot,
                   kRecordSlotsRow * FMaxSessionCount +
                       static_cast<int32_t>(TABSPageItemID::Size) * SessionID);
  return true;
}

// Only the byte is released; the slot keeps the old ID, and the byte tells whether the slot
// counts.
bool TABSTableLocksFile::UnlockRecord(int32_t SessionID, const TABSPageItemID& /*RecordID*/) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtUnlockRecord);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  return file.UnlockByte(kRecordLockRow * FMaxSessionCount + SessionID);
}

bool TABSTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID,
                                                         const TABSPageItemID& RecordID) {
  TABSInternalDBDirectAccessFile& file = handle(errors::kLocksFileNilAtRecordTest);
  const int32_t row = kRecordLockRow * FMaxSessionCount;
  // Two range tests tell when no other session holds a row lock at all (the common case); only
  // then is each other session's byte tested and its row read.
  if (!file.IsRegionLocked(row, SessionID) &&
      !file.IsRegionLocked(row + SessionID + 1, FMaxSessionCount - SessionID - 1))
    return false;
  // Reads the slot of each other session whose record byte is locked and compares page and item
  // number with the record asked about.
  for (int32_t other = 0; other < FMaxSessionCount; ++other) {
    if (other == SessionID || !file.IsByteLocked(row + other)) continue;
    uint8_t slot[TABSPageItemID::Size];
    file.ReadBuffer(slot, sizeof slot,
                    kRecordSlotsRow * FMaxSessionCount +
                        static_cast<int32_t>(TABSPageItemID::Size) * other);
    TABSPageItemID locked;
    locked.Load(slot);
    if (locked.PageNo == RecordID.PageNo && locked.PageItemNo == RecordID.PageItemNo) return true;
  }
  return false;
}

}  // namespace zev
