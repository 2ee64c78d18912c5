/*
 * Tracks connected sessions as byte locks on one direct internal file. OpenFile sets the usable
 * slot range, the connect and disconnect methods take or release slot bytes, and the count reads
 * them. Each method that reaches the file does its slot work under the sessions-file lock and
 * releases that lock before raising a slot error. FMaxSessionCount bounds every slot loop.
 */
#include "engine/catalogue/ZEVActiveSessionsFile.h"

#include "engine/base/ZEVRaise.h"

namespace zev {

TABSActiveSessionsFile::TABSActiveSessionsFile(TABSDiskPageManager& PageManager)
    : LPageManager(PageManager),
      FHandle(std::make_unique<TABSInternalDBDirectAccessFile>(PageManager, ptActiveSessionList)) {}

TABSActiveSessionsFile::~TABSActiveSessionsFile() = default;

int32_t TABSActiveSessionsFile::CreateFile(int32_t SlotCount) {
  FHandle->CreateFile(SlotCount);
  const int32_t firstPageNo = FHandle->StartPageNo();
  FHandle->CloseFile();
  return firstPageNo;
}

void TABSActiveSessionsFile::OpenFile(int32_t FirstPageNo) {
  FHandle->OpenFile(FirstPageNo);
  FStoredSlotCount = FHandle->GetSize();
  // The clamp keeps slot loops within the pages' room: a header storing 50 with room for 40 gives
  // 40 usable slots.
  FMaxSessionCount = std::min(FStoredSlotCount, FHandle->FileSize());
}

void TABSActiveSessionsFile::CloseFile() {
  FHandle->CloseFile();
  // With 0 slots every slot loop is empty, so the slot methods touch no byte after closing.
  FMaxSessionCount = 0;
}

// The sessions-file lock by the retry rule; the slot work goes ahead even when the wait ran
// out, as the slot bytes themselves are exclusive.
bool TABSActiveSessionsFile::lockSessionsFile() {
  const TABSDiskPageManagerSettings& settings = LPageManager.Settings();
  return TryWithRetries(
      settings.InternalFileLockAttempts, settings.LockRetryDelayMs,
      [this] { return FHandle->LockFile(); }, settings.SleepFunction);
}

void TABSActiveSessionsFile::unlockSessionsFile(const errors::TNativeMessage& Failure) {
  if (!FHandle->UnlockFile()) errors::Raise(Failure);
}

int32_t TABSActiveSessionsFile::MultiUserConnect(const std::function<void()>& WhenAlone) {
  if (!LPageManager.MultiUser()) return 0;
  const bool locked = lockSessionsFile();
  int32_t sessionID = -1;
  // Stops at the first byte this handle can lock, which gives the lowest free slot.
  for (int32_t slot = 0; slot < FMaxSessionCount && sessionID < 0; ++slot)
    if (FHandle->LockByte(slot)) sessionID = slot;
  // Without the sessions-file lock another process could connect meanwhile: nothing is run.
  if (locked && sessionID >= 0 && WhenAlone) {
    bool alone = true;
    for (int32_t slot = 0; slot < FMaxSessionCount && alone; ++slot)
      alone = slot == sessionID || !FHandle->IsByteLocked(slot);
    if (alone) WhenAlone();
  }
  if (locked) unlockSessionsFile(errors::kCannotUnlockSessionsFileAtConnect);
  // The lock is released first, so a full file does not keep other processes waiting.
  if (sessionID < 0) errors::Raise(errors::kMaximumConnectionsExceeded);
  return sessionID;
}

void TABSActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  if (!LPageManager.MultiUser()) return;
  const bool locked = lockSessionsFile();
  // The outcome is kept so the failure is raised only after the sessions-file lock is released.
  const bool unlocked = FHandle->UnlockByte(SessionID);
  if (locked) unlockSessionsFile(errors::kCannotUnlockSessionsFileAtDisconnect);
  if (!unlocked) errors::Raise(errors::kCannotDisconnectSession);
}

bool TABSActiveSessionsFile::SingleUserConnect(const std::function<void()>& WhenAlone) {
  const bool locked = lockSessionsFile();
  // One region test covers all slots, so a byte held by any handle refuses the single-user
  // connection.
  const bool free = !FHandle->IsRegionLocked(0, FMaxSessionCount);
  if (free)
    for (int32_t slot = 0; slot < FMaxSessionCount; ++slot) FHandle->LockByte(slot);
  if (free && WhenAlone) WhenAlone();
  if (locked) unlockSessionsFile(errors::kCannotUnlockSessionsFileAtSingleUserConnect);
  return free;
}

void TABSActiveSessionsFile::SingleUserDisconnect() {
  const bool locked = lockSessionsFile();
  for (int32_t slot = 0; slot < FMaxSessionCount; ++slot) FHandle->UnlockByte(slot);
  if (locked) unlockSessionsFile(errors::kCannotUnlockSessionsFileAtSingleUserDisconnect);
}

int32_t TABSActiveSessionsFile::GetDBFileConnectionsCount() {
  const bool locked = lockSessionsFile();
  int32_t count = 0;
  for (int32_t slot = 0; slot < FMaxSessionCount; ++slot)
    if (FHandle->IsByteLocked(slot)) ++count;
  if (locked) unlockSessionsFile(errors::kCannotUnlockSessionsFileAtCount);
  return count;
}

}  // namespace zev
