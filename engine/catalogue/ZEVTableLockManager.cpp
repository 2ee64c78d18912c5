/*
 * Turns a session's table and record lock requests into byte locks in each table's lock file, and
 * keeps per session a TABSTableLockList that remembers what is held. A request already held or
 * covered by the session's own entries is only counted. Otherwise LockTable retries taking the
 * lock file's file lock, checks the other sessions' bytes under it and sets this session's byte. A
 * release hands the role of the released byte to weaker entries first and puts the entry back when
 * the byte stays held. Each public operation holds the recursive critical section FCSect, and
 * sleepOutside releases it during sleeps only when the operation's own lock object owns it.
 */
#include "engine/catalogue/ZEVTableLockManager.h"

#include <algorithm>
#include <utility>

#include "engine/base/ZEVRaise.h"
#include "engine/os/ZEVOSServices.h"

namespace zev {

namespace {

// The waits of the commit work: 900 attempts, 100 ms apart.
constexpr int kCommitLockAttempts = 900;
// The commit helpers below pass these as aTryCount and aDelayMS to LockTable.
constexpr int kCommitLockDelayMs = 100;

}  // namespace

// --- TABSTableLockList ----------------------------------------------------------------------

void TABSTableLockList::CheckEmpty() const {
  if (!FLockList.empty()) errors::Raise(errors::kTableLocksStillExist);
}

// At most one entry exists per type and table, because AddLock counts repeated requests instead of
// adding entries.
int TABSTableLockList::FindLock(TABSLockType LockType, int32_t LocksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo)
      return static_cast<int>(i);
  return -1;
}

// A repeat only raises Count and ignores both flags, so an entry keeps the physical flag of its
// first request; taking ltS twice on one table gives Count 2.
void TABSTableLockList::AddLock(TABSLockType LockType, int32_t LocksFilePageNo,
                                bool HasPhysicalLock, bool IsXIRWAfterSIRWAllowed) {
  const int index = FindLock(LockType, LocksFilePageNo);
  if (index >= 0) {
    ++FLockList[index].Count;
    return;
  }
  FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed});
}

void TABSTableLockList::RemoveLock(TABSLockType LockType, int32_t LocksFilePageNo,
                                   bool& HasPhysicalLock, bool IgnoreCount) {
  const int index = FindLock(LockType, LocksFilePageNo);
  if (index < 0) errors::Raise(errors::kTableLockNotFound);
  TABSTableLockEntry& entry = FLockList[index];
  HasPhysicalLock = false;
  // With Count 2 and IgnoreCount false, Count drops to 1, the entry stays and the answer is false;
  // with IgnoreCount true the entry goes whatever its count.
  if (--entry.Count > 0 && !IgnoreCount) return;
  HasPhysicalLock = entry.HasPhysicalLock;
  FLockList.erase(FLockList.begin() + index);
}

bool TABSTableLockList::LockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
  return FindLock(LockType, LocksFilePageNo) >= 0;
}

// Also requires the entry's XIRW-after-SIRW flag to equal the one asked for.
bool TABSTableLockList::LockExists(TABSLockType LockType, int32_t LocksFilePageNo,
                                   bool IsXIRWAfterSIRWAllowed) const {
  const int index = FindLock(LockType, LocksFilePageNo);
  return index >= 0 && FLockList[index].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

// Covering is read from the compatibility table: ltX covers every type, and ltXIRW covers ltSIRW
// because every type ltXIRW lets other sessions hold, ltSIRW allows too.
bool TABSTableLockList::StrongerLockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
  return std::any_of(FLockList.begin(), FLockList.end(), [&](const TABSTableLockEntry& Entry) {
    return Entry.LocksFilePageNo == LocksFilePageNo && Entry.LockType != LockType &&
           LockTypeCovers(Entry.LockType, LockType);
  });
}

void TABSTableLockList::SetPhysicalLock(int ItemNo) { FLockList[ItemNo].HasPhysicalLock = true; }

// True for an entry holding no byte of its own that LockType covers, i.e. a request riding on
// LockType's byte.
bool TABSTableLockList::IsWeakerNonPhysicalLock(int ItemNo, TABSLockType LockType) const {
  const TABSTableLockEntry& entry = FLockList[ItemNo];
  return !entry.HasPhysicalLock && LockTypeCovers(LockType, entry.LockType);
}

// --- TABSDatabaseTableLockManager -----------------------------------------------------------

TABSDatabaseTableLockManager::TABSDatabaseTableLockManager(int32_t MaxSessionCount,
                                                           TABSDiskPageManager& PageManager)
    : FMaxSessionCount(MaxSessionCount), LPageManager(PageManager) {
  // One list per session number, 0 up to MaxSessionCount minus 1, all created here; no lists are
  // added later.
  for (int32_t i = 0; i < MaxSessionCount; ++i)
    FSessionLockList.push_back(std::make_unique<TABSTableLockList>());
}

TABSDatabaseTableLockManager::~TABSDatabaseTableLockManager() = default;

TABSTableLockList& TABSDatabaseTableLockManager::SessionLockList(int32_t SessionID) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    errors::Raise(errors::kSessionBeyondLocksFile);
  return *FSessionLockList[SessionID];
}

// Releases one level of the recursive section only when this lock object owns it; with
// NoThreadLock the lock object owns nothing, and the section a caller holds stays held through the
// sleep.
void TABSDatabaseTableLockManager::sleepOutside(TLock& Lock, uint32_t Ms) {
  const bool held = Lock.owns_lock();
  if (held) Lock.unlock();
  LPageManager.Settings().SleepFunction(Ms);
  if (held) Lock.lock();
}

// Sleeps after every failed attempt, the last one included; zero attempts answer false without
// trying.
bool TABSDatabaseTableLockManager::waitForFileLock(TLock& Lock, TABSTableLocksFile& File) {
  const TABSDiskPageManagerSettings& settings = LPageManager.Settings();
  for (int attempt = 0; attempt < settings.InternalFileLockAttempts; ++attempt) {
    if (File.LockFile()) return true;
    sleepOutside(Lock, settings.LockRetryDelayMs);
  }
  return false;
}

bool TABSDatabaseTableLockManager::LockTable(int32_t SessionID, TABSLockType LockType,
                                             TABSTableLocksFile& TableLocksFile, int aTryCount,
                                             int aDelayMS, bool NoThreadLock,
                                             bool AllowXIRWAfterSIRW) {
  // With the page manager in exclusive mode no lock is taken or recorded.
  if (LPageManager.Exclusive()) return true;
  TLock lock(FCSect, std::defer_lock);
  // The commit helpers below pass true while they already hold FCSect themselves.
  if (!NoThreadLock) lock.lock();
  TABSTableLockList& list = SessionLockList(SessionID);
  const int32_t table = TableLocksFile.FirstPageNo();

  // The same type on the same table is counted without touching the file, except ltSIRW, which is
  // refused.
  if (list.LockExists(LockType, table)) {
    if (LockType == ltSIRW) return false;  // never taken twice
    list.AddLock(LockType, table, false, false);
    return true;
  }
  // A request covered by a stronger entry rides on that entry's byte: a non-physical entry is
  // recorded.
  if (list.StrongerLockExists(LockType, table)) {
    list.AddLock(LockType, table, false, true);
    return true;
  }

  for (int attempt = 0; attempt < aTryCount; ++attempt) {
    if (attempt > 0) {
      // The wait is half the delay plus a random part bounded by that half: aDelayMS 100 gives
      // half 50; aDelayMS 1 gives half 0 and no sleep at all.
      const int half = std::max(aDelayMS / 2, 0);
      sleepOutside(lock, static_cast<uint32_t>(half + (half > 0 ? Random(half) : 0)));
    }
    // A file lock that cannot be had uses up the attempt.
    if (!TableLocksFile.LockFile()) continue;
    bool granted = false;
    // Checking the other sessions and setting the byte both happen under the file lock, so no
    // other process can set a conflicting byte between the two.
    if (TableLocksFile.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
      // ltX is left out because the locks file has no byte for it.
      if (LockType != ltX && !TableLocksFile.LockTable(SessionID, LockType)) {
        TableLocksFile.UnlockFile();
        errors::Raise(errors::kCannotSetTableLock);
      }
      granted = true;
    }
    // An exclusive lock is the file lock itself, kept.
    if (!(granted && LockType == ltX)) TableLocksFile.UnlockFile();
    if (granted) {
      // Only a lock won here holds a byte, so it is recorded as physical.
      list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
      return true;
    }
  }
  // Every attempt failed, or aTryCount was zero or less.
  return false;
}

// Before the byte of LockType goes, the weaker requests that rode on it get bytes of their own.
// Requires: the table file's lock held.
void TABSDatabaseTableLockManager::promoteWeakerLocks(int32_t SessionID, TABSLockType LockType,
                                                      TABSTableLocksFile& File) {
  // For each byte-less entry on this table that LockType covers, the session tries to take that
  // entry's own byte; when it fails, the entry stays non-physical.
  TABSTableLockList& list = SessionLockList(SessionID);
  const int32_t table = File.FirstPageNo();
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Item(i).LocksFilePageNo != table || !list.IsWeakerNonPhysicalLock(i, LockType))
      continue;
    const TABSLockType weaker = list.Item(i).LockType;
    if (weaker == ltX || File.LockTable(SessionID, weaker)) list.SetPhysicalLock(i);
  }
}

bool TABSDatabaseTableLockManager::releaseTableByte(TLock& Lock, int32_t SessionID,
                                                    TABSLockType LockType,
                                                    TABSTableLocksFile& File) {
  // ltX's lock is the file lock kept since LockTable, so it needs no wait: promotion runs under it
  // and then the file lock goes.
  if (LockType == ltX) {
    promoteWeakerLocks(SessionID, LockType, File);
    File.UnlockFile();
    return true;
  }
  // Other types need the file lock before their byte can change.
  if (!waitForFileLock(Lock, File)) return false;
  promoteWeakerLocks(SessionID, LockType, File);
  // Promotion comes first, so the weaker requests hold their bytes before the stronger byte
  // disappears.
  const bool unlocked = File.UnlockTable(SessionID, LockType);
  File.UnlockFile();
  // Raised only after UnlockFile, so a failure never leaves the file lock held.
  if (!unlocked) errors::Raise(errors::kCannotUnlockTable);
  return true;
}

bool TABSDatabaseTableLockManager::UnlockTable(int32_t SessionID, TABSLockType LockType,
                                               TABSTableLocksFile& TableLocksFile,
                                               bool IgnoreIfNoLock, bool IgnoreCount) {
  if (LPageManager.Exclusive()) return true;
  TLock lock(FCSect);
  TABSTableLockList& list = SessionLockList(SessionID);
  const int32_t table = TableLocksFile.FirstPageNo();
  const int index = list.FindLock(LockType, table);
  // With IgnoreIfNoLock a missing entry is no error; without it, RemoveLock raises.
  if (index < 0 && IgnoreIfNoLock) return true;
  // The entry's flag is saved so that it can be put back as it was if the release does not happen.
  const bool flag = index >= 0 && list.Item(index).IsXIRWAfterSIRWAllowed;
  bool physical = false;
  list.RemoveLock(LockType, table, physical, IgnoreCount);
  // Nothing in the file changes when the entry rode on another byte or its count is still above
  // zero.
  if (!physical) return true;
  // A release that does not happen, or that the system refuses, keeps the entry: the byte is
  // still held and a later release must find it.
  bool released = false;
  try {
    released = releaseTableByte(lock, SessionID, LockType, TableLocksFile);
  } catch (...) {
    list.AddLock(LockType, table, true, flag);
    throw;
  }
  if (released) return true;
  list.AddLock(LockType, table, true, flag);
  return false;
}

bool TABSDatabaseTableLockManager::LockRecord(int32_t SessionID,
                                              TABSTableLocksFile& TableLocksFile,
                                              const TABSPageItemID& RecordID, int aTryCount,
                                              int aDelayMS) {
  TLock lock(FCSect);
  TABSTableLockList& list = SessionLockList(SessionID);
  const int32_t table = TableLocksFile.FirstPageNo();
  // An ltU entry stands for the session's one record lock on this table, so a second request is
  // refused even for another record.
  if (list.LockExists(ltU, table)) return false;  // one record per session and table
  // Under ltX, or under an ltXIRW taken without the XIRW-after-SIRW flag, the record lock rides on
  // the table lock with no byte.
  if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
    list.AddLock(ltU, table, false, false);
    return true;
  }
  const uint32_t start = GetTickCount();
  // Tries are bounded both by count and by time: aDelayMS 100 and aTryCount 10 give a limit of
  // 1000 ms of ticks, checked before each sleep.
  const uint64_t limit = static_cast<uint64_t>(std::max(aDelayMS, 0)) * std::max(aTryCount, 0);
  for (int attempt = 0; attempt < aTryCount; ++attempt) {
    if (attempt > 0) {
      // The unsigned subtraction still gives the elapsed time when the tick counter wraps.
      if (static_cast<uint32_t>(GetTickCount() - start) >= limit) break;
      sleepOutside(lock, static_cast<uint32_t>(std::max(aDelayMS, 0)));
    }
    if (!TableLocksFile.LockFile()) continue;
    bool locked = false;
    if (!TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
      if (!TableLocksFile.LockRecord(SessionID, RecordID)) {
        TableLocksFile.UnlockFile();
        errors::Raise(errors::kCannotLockRecord);
      }
      locked = true;
    }
    TableLocksFile.UnlockFile();
    if (locked) {
      list.AddLock(ltU, table, true, false);
      return true;
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockRecord(int32_t SessionID,
                                                TABSTableLocksFile& TableLocksFile,
                                                const TABSPageItemID& RecordID) {
  TLock lock(FCSect);
  TABSTableLockList& list = SessionLockList(SessionID);
  const int32_t table = TableLocksFile.FirstPageNo();
  // Answers false when the session holds no record lock on this table.
  if (!list.LockExists(ltU, table)) return false;
  bool physical = false;
  // IgnoreCount drops the ltU entry whatever its count.
  list.RemoveLock(ltU, table, physical, true);
  // A record lock that rode on ltX or ltXIRW holds no byte to release.
  if (!physical) return true;
  if (waitForFileLock(lock, TableLocksFile)) {
    const bool unlocked = TableLocksFile.UnlockRecord(SessionID, RecordID);
    TableLocksFile.UnlockFile();
    if (unlocked) return true;
    // The entry goes back before the raise, since the byte is still held.
    list.AddLock(ltU, table, true, false);
    errors::Raise(errors::kCannotUnlockRecord);
  }
  list.AddLock(ltU, table, true, false);
  return false;
}

bool TABSDatabaseTableLockManager::IsRecordLocked(int32_t SessionID,
                                                  TABSTableLocksFile& TableLocksFile,
                                                  const TABSPageItemID& RecordID) {
  // Reads the other sessions' bytes and slots without taking the file lock.
  TLock lock(FCSect);
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

namespace {

// The (type, table) pairs of a session's entries of the given types, copied before the list
// changes under the walk.
std::vector<std::pair<TABSLockType, int32_t>> entriesOf(const TABSTableLockList& List,
                                                        std::initializer_list<TABSLockType> Types) {
  // Copies the pairs so the walks below can add and erase entries without disturbing the
  // iteration.
  std::vector<std::pair<TABSLockType, int32_t>> entries;
  for (int i = 0; i < List.Count(); ++i)
    if (std::find(Types.begin(), Types.end(), List.Item(i).LockType) != Types.end())
      entries.emplace_back(List.Item(i).LockType, List.Item(i).LocksFilePageNo);
  return entries;
}

}  // namespace

bool TABSDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  TLock lock(FCSect);
  TABSTableLockList& list = SessionLockList(SessionID);
  // No entries means nothing changed in the transaction and nothing to lock.
  if (list.Count() == 0) return true;
  for (const auto& [type, table] : entriesOf(list, {ltXIRW})) {
    // A table already under a lock that covers ltRW needs no extra byte.
    if (list.StrongerLockExists(ltRW, table)) continue;
    // The lock file is opened just for this request from the first page the entry names.
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // NoThreadLock is true because FCSect is held here.
    if (LockTable(SessionID, ltRW, file, kCommitLockAttempts, kCommitLockDelayMs, true, true))
      continue;
    // On the first table that cannot get ltRW, every ltRW already taken is dropped again, so
    // either all changed tables hold one or none does.
    for (const auto& [rwType, rwTable] : entriesOf(list, {ltRW})) {
      TABSTableLocksFile rwFile(LPageManager);
      rwFile.OpenFile(rwTable);
      UnlockTable(SessionID, rwType, rwFile, true, true);
      if (list.LockExists(ltRW, rwTable)) errors::Raise(errors::kRWLocksStillExist);
    }
    return false;
  }
  return true;
}

bool TABSDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  TLock lock(FCSect);
  TABSTableLockList& list = SessionLockList(SessionID);
  // A locked record keeps the table's ltSIRW once the transaction's locks are gone.
  for (const auto& [type, table] : entriesOf(list, {ltU})) {
    // A record lock keeps a table's existing ltSIRW; otherwise one is taken before the transaction
    // locks go.
    if (list.LockExists(ltSIRW, table)) continue;
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // A failure returns at once, leaving the ltSIRW locks already taken and dropping no ltXIRW or
    // ltRW.
    if (!LockTable(SessionID, ltSIRW, file, kCommitLockAttempts, kCommitLockDelayMs, true, true))
      return false;
  }
  for (const auto& [type, table] : entriesOf(list, {ltXIRW, ltRW})) {
    // Skips a pair that is no longer in the list.
    if (!list.LockExists(type, table)) continue;
    TABSTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // IgnoreIfNoLock and IgnoreCount together drop the entry in one call whatever its count.
    UnlockTable(SessionID, type, file, true, true);
  }
  return true;
}

}  // namespace zev
