#include "engine/pagecache/ZEVDiskPageManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVErrorCodes.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVScopeExit.h"
#include "engine/codecs/ZEVChecksum.h"
#include "engine/codecs/ZEVSecurity.h"
#include "engine/os/ZEVOSFile.h"
#include "engine/os/ZEVOSServices.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"

namespace zev {

namespace {

[[noreturn]] void raise(const errors::TNativeMessage& Message) {
  throw EABSException(Message.Code, Message.Text);
}

[[noreturn]] void raise(const errors::TNativeMessage& Message,
                        std::initializer_list<TFormatArg> Args) {
  throw EABSException(Message.Code, Message.Text, Args);
}

// Positions of a new file (header base 0).
constexpr int64_t kNewOffsetToCryptoHeader = TABSDBHeader::Size;
constexpr int64_t kNewOffsetToLockedBytes = kNewOffsetToCryptoHeader + TABSCryptoHeader::Size;
constexpr int64_t kNewOffsetToLastObjectID = kNewOffsetToLockedBytes + TABSLockedBytes::Size;
constexpr int64_t kNewOffsetToFirstPage = kNewOffsetToLastObjectID + kLastObjectIDSize;

// Gives a lock back when the scope ends; a file closed under the lock has released it already.
template <class F>
auto unlockOnExit(F Unlock) {
  return TScopeExit([Unlock] {
    try {
      (void)Unlock();
    } catch (const EABSException&) {
    }
  });
}

}  // namespace

// --- Multi-user page validity -------------------------------------------------------------------

void TABSDTPCTableInfo::Reset() {
  IsMostUpdatedLoaded = false;
  TableState = -1;
}

TABSDTPCTableInfo& TABSDTPCSessionInfo::TableInfo(int32_t TableID) {
  for (TABSDTPCTableInfo& info : FTableInfo)
    if (info.TableID == TableID) return info;
  FTableInfo.push_back(TABSDTPCTableInfo{});
  FTableInfo.back().TableID = TableID;
  return FTableInfo.back();
}

bool TABSDTPCSessionInfo::GetWorkTableState(int32_t& WorkTableState) {
  int32_t tableID = -1;
  return GetWorkTableState(tableID, WorkTableState);
}

bool TABSDTPCSessionInfo::GetWorkTableState(int32_t& WorkTableID, int32_t& WorkTableState) {
  WorkTableID = -1;
  WorkTableState = -1;
  if (FWorkTableIDs.empty()) return false;
  const TABSDTPCTableInfo& info = TableInfo(FWorkTableIDs.back());
  WorkTableID = info.TableID;
  WorkTableState = info.TableState;
  return info.IsTableLockedFromModification() && info.IsMostUpdatedLoaded;
}

TABSDTPCSessionInfo& TABSDiskTablePagesCacheManager::Session(int32_t SessionID) {
  const size_t index = static_cast<size_t>(SessionID + 2);
  if (index >= FSessionInfo.size()) FSessionInfo.resize(index + 1);
  return FSessionInfo[index];
}

void TABSDiskTablePagesCacheManager::TableIsSLocked(int32_t SessionID, int32_t TableID) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (!info.IsTableLockedFromModification()) info.Reset();
  ++info.TableSLockCount;
}

void TABSDiskTablePagesCacheManager::TableIsSUnlocked(int32_t SessionID, int32_t TableID) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (info.TableSLockCount > 0) --info.TableSLockCount;
  if (!info.IsTableLockedFromModification()) info.Reset();
}

void TABSDiskTablePagesCacheManager::TableIsRWLocked(int32_t SessionID, int32_t TableID) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (!info.IsTableLockedFromModification()) info.Reset();
  ++info.TableRWLockCount;
}

void TABSDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t SessionID, int32_t TableID) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (info.TableRWLockCount > 0) --info.TableRWLockCount;
  if (!info.IsTableLockedFromModification()) info.Reset();
}

bool TABSDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
  return Session(SessionID).TableInfo(TableID).IsMostUpdatedLoaded;
}

void TABSDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID,
                                                            int32_t TableState) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (info.IsMostUpdatedLoaded) return;
  info.TableState = TableState;
  info.IsMostUpdatedLoaded = true;
}

void TABSDiskTablePagesCacheManager::BeginWorkWithTable(int32_t SessionID, int32_t TableID) {
  Session(SessionID).FWorkTableIDs.push_back(TableID);
}

void TABSDiskTablePagesCacheManager::EndWorkWithTable(int32_t SessionID, int32_t TableID) {
  std::vector<int32_t>& ids = Session(SessionID).FWorkTableIDs;
  // The most recent entry of that table goes: brackets nest.
  auto it = std::find(ids.rbegin(), ids.rend(), TableID);
  if (it != ids.rend()) ids.erase(std::next(it).base());
}

bool TABSDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState) {
  return Session(SessionID).GetWorkTableState(WorkTableState);
}

bool TABSDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableID,
                                                       int32_t& WorkTableState) {
  return Session(SessionID).GetWorkTableState(WorkTableID, WorkTableState);
}

void TABSDiskTablePagesCacheManager::NoteOwnCommit(int32_t SessionID, int32_t TableID,
                                                   int32_t StateBefore, int32_t StateAfter,
                                                   uint64_t Drops) {
  TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  if (StateBefore < 0 || StateAfter < StateBefore) {
    info.OwnRunStart = info.OwnRunEnd = -1;
    return;
  }
  if (info.OwnRunEnd != StateBefore || info.OwnRunDrops != Drops || info.OwnRunStart < 0)
    info.OwnRunStart = StateBefore;
  info.OwnRunEnd = StateAfter;
  info.OwnRunDrops = Drops;
}

bool TABSDiskTablePagesCacheManager::IsInOwnRun(int32_t SessionID, int32_t TableID,
                                                int32_t PageState, int32_t WorkState,
                                                uint64_t Drops) {
  const TABSDTPCTableInfo& info = Session(SessionID).TableInfo(TableID);
  return info.OwnRunStart >= 0 && info.OwnRunDrops == Drops && info.OwnRunEnd == WorkState &&
         PageState >= info.OwnRunStart && PageState <= WorkState;
}

// --- Construction and file level ----------------------------------------------------------------

TABSDiskPageManager::TABSDiskPageManager(TABSDiskPageManagerSettings Settings)
    : TABSPageManager(Settings.CacheCapacity),
      FSettings(std::move(Settings)),
      FDatabaseFile(std::make_unique<TABSDatabaseFile>(FSettings.ReopenSettings)),
      FTablePagesCacheManager(std::make_unique<TABSDiskTablePagesCacheManager>()) {
  resetFileLevel();
}

TABSDiskPageManager::~TABSDiskPageManager() { CloseDatabase(); }

void TABSDiskPageManager::resetFileLevel() {
  FDBHeader = TABSDBHeader::Preset();
  FCryptoHeader = TABSCryptoHeader{};
  FLockedBytes = TABSLockedBytes{};
  FLockDBHeaderCount = 0;
  FOwnCommitMark = false;
  FNextRepairPageNo = -1;
  FOffsetToDBHeader = 0;
  FOffsetToCryptoHeader = kNewOffsetToCryptoHeader;
  FOffsetToLockedBytes = kNewOffsetToLockedBytes;
  FOffsetToLastObjectID = kNewOffsetToLastObjectID;
  FOffsetToFirstPage = kNewOffsetToFirstPage;
}

// A manager used again for another file must not serve pages of the previous one: the cache
// and the table states go (20097 while a session still has uncommitted pages).
void TABSDiskPageManager::startNewFile() {
  FreeAllPages();
  FTablePagesCacheManager = std::make_unique<TABSDiskTablePagesCacheManager>();
  FDatabaseFreeSpaceManager.reset();
  resetFileLevel();
}

void TABSDiskPageManager::checkNotInUse(const errors::TNativeMessage& Message) const {
  if (FDatabaseFile->IsOpened()) raise(Message, {FDatabaseFile->FileName()});
}

void TABSDiskPageManager::CreateAndOpenDatabase(const AnsiString& DatabaseFileName,
                                                const TABSPassword& Password, uint16_t PageSize,
                                                uint16_t ExtentPageCount) {
  checkNotInUse(errors::kCreateDatabaseFileInUse);
  // A page must have room for data after its header.
  if (PageSize <= TABSDiskPageHeader::Size) raise(errors::kInvalidDatabaseFormat);
  startNewFile();
  SetPageSize(PageSize, TABSDiskPageHeader::Size);
  FPassword = Password;
  FDatabaseFile->CreateAndOpenFile(DatabaseFileName);

  FDBHeader.Encrypted = !Password.Password.empty();
  FDBHeader.PageSize = PageSize;
  FDBHeader.PageCountInExtent = ExtentPageCount;
  if (FDBHeader.Encrypted) createControlBlock();
  WriteDBHeader();
  WriteCryptoHeader();
  WriteLockedBytes();
  InitObjectID();
  createFreeSpaceManager();
}

void TABSDiskPageManager::createControlBlock() {
  FCryptoHeader.CryptoAlgorithm = FPassword.CryptoAlgorithm;
  for (uint8_t& byte : FCryptoHeader.ControlBlock) byte = static_cast<uint8_t>(Random(255));
  FCryptoHeader.ControlBlockCRC =
      CalcCRC32(0, FCryptoHeader.ControlBlock.data(), FCryptoHeader.ControlBlock.size());
  // A cipher failure leaves bytes the password check will refuse: the file cannot be opened.
  (void)EncryptBuffer(FPassword.CryptoAlgorithm, FCryptoHeader.ControlBlock.data(),
                      FCryptoHeader.ControlBlock.size(), FPassword.Password);
}

void TABSDiskPageManager::createFreeSpaceManager() {
  FDatabaseFreeSpaceManager.reset();
  if (FSettings.FreeSpaceManagerFactory)
    FDatabaseFreeSpaceManager = FSettings.FreeSpaceManagerFactory(*this);
  else
    FDatabaseFreeSpaceManager = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
}

// Whether the file may be opened for writing; a read-only attribute also ends multi-user work.
// aShared tells that another handle's share mode refused the probe.
bool TABSDiskPageManager::probeWritable(const AnsiString& FileName, bool& aMultiUser,
                                        bool& aShared) {
  if (IsFileReadOnly(FileName).value_or(false)) {
    aMultiUser = false;
    return false;
  }
  TOSFile probe;
  if (!probe.Open(FileName, TOSAccess::ReadWrite,
                  aMultiUser ? TOSShare::ShareReadWrite : TOSShare::ShareNone)) {
    aShared = LastOSError().Code == kSharingViolation;
    return false;
  }
  uint8_t byte = 0;
  bool writable = true;
  if (probe.Read(&byte, 1, 0) == 1) writable = probe.Write(&byte, 1, 0);
  probe.Close();
  return writable;
}

TABSOpenDatabaseResult TABSDiskPageManager::OpenDatabase(const AnsiString& DatabaseFileName,
                                                         const TABSPassword& Password,
                                                         const TABSOpenDatabaseOptions& Options) {
  checkNotInUse(errors::kOpenDatabaseFileInUse);
  startNewFile();
  FPassword = Password;
  TABSOpenDatabaseResult opened{.ReadOnly = Options.ReadOnly, .MultiUser = Options.MultiUser};
  if (!opened.ReadOnly && FileExists(DatabaseFileName))
    opened.ReadOnly = !probeWritable(DatabaseFileName, opened.MultiUser, opened.Shared);
  FExclusive = Options.Exclusive;
  TABSShareMode shareMode = smShareDenyNone;
  if (!opened.ReadOnly && Options.Exclusive) {
    shareMode = smExclusive;
    opened.MultiUser = false;
  }
  SetMultiUser(opened.MultiUser);
  FDatabaseFile->OpenFile(DatabaseFileName, opened.ReadOnly ? amReadOnly : amReadWrite, shareMode);

  int64_t fileSize = 0;
  readHeaderUnderLock(opened.RepairNeeded, fileSize);
  if (!FDBHeader.HasSignature())
    raise(errors::kInvalidFileFormat, {FDBHeader.SignatureText(), AnsiString(kDatabaseSignature)});
  if (FDBHeader.PageSize <= TABSDiskPageHeader::Size) raise(errors::kInvalidDatabaseFormat);
  SetPageSize(FDBHeader.PageSize, TABSDiskPageHeader::Size);

  FOffsetToCryptoHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + TABSCryptoHeader::Size;
  ReadCryptoHeader();
  if (FDBHeader.Encrypted) checkPassword();
  if (FOffsetToCryptoHeader + FCryptoHeader.CryptoHeaderSize != FOffsetToLockedBytes)
    raise(errors::kInvalidDatabaseFormat);
  ReadLockedBytes();
  FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + kLastObjectIDSize;
  checkPageGeometry(fileSize, opened.RepairNeeded);
  createFreeSpaceManager();
  return opened;
}

// The header and the file size are read together under the database-header lock, at the
// positions of a new file: the base is only known once the signature has been found.
void TABSDiskPageManager::readHeaderUnderLock(bool& RepairNeeded, int64_t& FileSize) {
  if (!LockDBHeaderWithRetries()) raise(errors::kDatabaseLockedAtOpen);
  const THeaderLockRelease unlock{*this};
  int64_t base = 0;
  if (!FDatabaseFile->FindSignature(base)) base = 0;
  FOffsetToDBHeader = base;
  ReadDBHeader();
  // The first connection after a crash rolls back what the journal kept; a reader cannot, and
  // finds the file in need of repair.
  const bool cannotRollBack = FDBHeader.HasSignature() && !rollBackUnderLock() && hotJournal();
  RepairNeeded = FDBHeader.WriteChangesState != kWriteChangesDone ||
                 FDBHeader.Version < kMinVersionWithoutRepair || cannotRollBack;
  FileSize = FDatabaseFile->GetSize();
}

void TABSDiskPageManager::checkPassword() {
  FPassword.CryptoAlgorithm = static_cast<TABSCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
  const bool decrypted = DecryptBuffer(FPassword.CryptoAlgorithm, FCryptoHeader.ControlBlock.data(),
                                       FCryptoHeader.ControlBlock.size(), FPassword.Password);
  if (!decrypted || CalcCRC32(0, FCryptoHeader.ControlBlock.data(),
                              FCryptoHeader.ControlBlock.size()) != FCryptoHeader.ControlBlockCRC)
    raise(errors::kIncorrectPassword);
}

// Negative counts are no database at all. A file shorter than its header's page count, or a
// last used page at or beyond that count, is what a crash between cutting the file and writing
// its header leaves (here or in another program): it opens, and is reported as needing repair.
void TABSDiskPageManager::checkPageGeometry(int64_t FileSize, bool& RepairNeeded) const {
  const TABSDBHeader& h = FDBHeader;
  if (FLockedBytes.LockedByteSize < 0 || h.TotalPageCount < 0 || h.LastUsedPageNo < -1)
    raise(errors::kInvalidDatabaseFormat);
  if (h.LastUsedPageNo >= h.TotalPageCount ||
      FOffsetToFirstPage + static_cast<int64_t>(h.TotalPageCount) * h.PageSize > FileSize)
    RepairNeeded = true;
}

void TABSDiskPageManager::CloseDatabase() {
  if (FJournal) removeJournalAtClose();
  if (FDatabaseFile->IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (const EABSException&) {
      // The handle is gone in any case.
    }
  }
  FLockDBHeaderCount = 0;  // the locks went with the handle
  FJournal.reset();
  FDatabaseFreeSpaceManager.reset();
}

void TABSDiskPageManager::ReadDBHeader() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kReadDBHeaderNotOpened);
  FDBHeader = TABSDBHeader{};
  uint8_t bytes[TABSDBHeader::Size];
  FDatabaseFile->ReadBuffer(bytes, sizeof bytes, FOffsetToDBHeader, errors::kReadDBHeaderIOCode);
  FDBHeader.Load(bytes);
}

void TABSDiskPageManager::WriteDBHeader() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kWriteDBHeaderNotOpened);
  uint8_t bytes[TABSDBHeader::Size];
  FDBHeader.Store(bytes);
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes, FOffsetToDBHeader, errors::kWriteDBHeaderIOCode);
}

void TABSDiskPageManager::ReadCryptoHeader() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kReadCryptoHeaderNotOpened);
  uint8_t bytes[TABSCryptoHeader::Size];
  FDatabaseFile->ReadBuffer(bytes, sizeof bytes, FOffsetToCryptoHeader,
                            errors::kReadCryptoHeaderIOCode);
  FCryptoHeader.Load(bytes);
}

void TABSDiskPageManager::WriteCryptoHeader() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kWriteCryptoHeaderNotOpened);
  uint8_t bytes[TABSCryptoHeader::Size];
  FCryptoHeader.Store(bytes);
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes, FOffsetToCryptoHeader,
                             errors::kWriteCryptoHeaderIOCode);
}

void TABSDiskPageManager::ReadLockedBytes() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kReadLockedBytesNotOpened);
  uint8_t bytes[2];
  FDatabaseFile->ReadBuffer(bytes, sizeof bytes, FOffsetToLockedBytes,
                            errors::kReadLockedBytesIOCode);
  FLockedBytes.LockedByteSize = GetInt16LE(bytes);
}

void TABSDiskPageManager::WriteLockedBytes() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kWriteLockedBytesNotOpened);
  uint8_t bytes[TABSLockedBytes::Size];
  FLockedBytes.Store(bytes);
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes, FOffsetToLockedBytes,
                             errors::kWriteLockedBytesIOCode);
}

int64_t TABSDiskPageManager::PagePosition(int32_t PageNo) const {
  if (PageNo < 0) raise(errors::kInvalidPageNo, {PageNo});
  // At most 2^31 pages of at most 65535 bytes: no overflow in 64 bits.
  return FOffsetToFirstPage + static_cast<int64_t>(PageNo) * PageSize();
}

void TABSDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset,
                                         uint16_t Count) {
  const int end = Offset + Count;
  if (end > PageSize()) raise(errors::kInvalidReadPageOffset, {end, PageSize()});
  FDatabaseFile->ReadBuffer(Buffer, Count, PagePosition(PageNo) + Offset,
                            errors::kReadPageRegionIOCode);
}

void TABSDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset,
                                          uint16_t Count) {
  const int end = Offset + Count;
  if (end > PageSize()) raise(errors::kInvalidWritePageOffset, {end, PageSize()});
  FDatabaseFile->WriteBuffer(Buffer, Count, PagePosition(PageNo) + Offset,
                             errors::kWritePageRegionIOCode);
}

// With the journal, the new size is on the disk before any header that counts the new pages
// is written: a power cut never leaves a header counting pages the file does not have.
void TABSDiskPageManager::ExtendFile(int32_t PageCount) {
  if (PageCount < 1) return;
  FDatabaseFile->SetSize(FDatabaseFile->GetSize() + static_cast<int64_t>(PageCount) * PageSize());
  if (journalsCommits()) FDatabaseFile->FlushFileBuffers();
  FDBHeader.TotalPageCount += PageCount;
}

// With the journal: inside a commit, the cut waits for the commit's end (the journal keeps only
// the headers of the pages the commit frees, which the cut would take whole); otherwise the
// header with the smaller count reaches the disk before the file is cut.
void TABSDiskPageManager::TruncateFile(int32_t PageCount) {
  if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
  if (FApplyingChanges && FJournal && FJournal->Active()) {
    const int32_t target = FDBHeader.TotalPageCount - PageCount;
    FDeferredTotalPageCount =
        FDeferredTotalPageCount < 0 ? target : std::min(FDeferredTotalPageCount, target);
    return;
  }
  const int64_t size = FDatabaseFile->GetSize() - static_cast<int64_t>(PageCount) * PageSize();
  FDBHeader.TotalPageCount -= PageCount;
  if (journalsCommits()) {
    WriteDBHeader();
    FDatabaseFile->FlushFileBuffers();
    FDatabaseFile->SetSize(size);
    return;
  }
  FDatabaseFile->SetSize(size);
  WriteDBHeader();
}

void TABSDiskPageManager::TruncateDatabase() {
  const int32_t unused = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
  if (unused > 0) TruncateFile(unused);
}

namespace {

// A page holds nothing when its header was never written (all zeros: the file grew under it)
// or was stamped free on release.
bool holdsNothing(const uint8_t (&Bytes)[TABSDiskPageHeader::Size]) {
  if (std::all_of(std::begin(Bytes), std::end(Bytes), [](uint8_t b) { return b == 0; }))
    return true;
  TABSDiskPageHeader header;
  header.Load(Bytes);
  return header.Signature == TABSDiskPageHeader::kSignature && header.State == kInvalidPageState;
}

}  // namespace

int32_t TABSDiskPageManager::ReclaimUnwrittenPages() {
  if (!FDatabaseFreeSpaceManager || FDatabaseFile->AccessMode() != amReadWrite ||
      FSettings.RepairSource)
    return 0;
  ReadDBHeader();
  if (FDBHeader.WriteChangesState != kWriteChangesDone) return 0;
  // A file shorter than its header counts, or a last used page beyond that count, is the
  // repair's: freeing there would cut pages the header still counts, and their rows with them.
  if (FDBHeader.LastUsedPageNo >= FDBHeader.TotalPageCount ||
      FDatabaseFile->GetSize() <
          FOffsetToFirstPage + static_cast<int64_t>(FDBHeader.TotalPageCount) * PageSize())
    return 0;
  int32_t freed = 0;
  for (const int32_t pageNo : FDatabaseFreeSpaceManager->PagesInUse()) {
    uint8_t bytes[TABSDiskPageHeader::Size];
    try {
      ReadPageRegion(bytes, pageNo, 0, sizeof bytes);
    } catch (const EABSException&) {
      continue;  // a page the file does not hold whole is left to the check and repair
    }
    if (!holdsNothing(bytes)) continue;
    FDatabaseFreeSpaceManager->FreePage(pageNo);
    ++freed;
  }
  // After the releases, which may have cut the file: the map is recomputed as it now stands.
  FDatabaseFreeSpaceManager->RecomputeFromPagesInUse();
  return freed;
}

TABSDiskPageManager::THeaderLockRelease::~THeaderLockRelease() {
  try {
    (void)Manager.UnlockDBHeader();
  } catch (const EABSException&) {
  }
}

bool TABSDiskPageManager::retry(int Attempts, const std::function<bool()>& Lock) const {
  return TryWithRetries(Attempts, FSettings.LockRetryDelayMs, Lock, FSettings.SleepFunction);
}

int32_t TABSDiskPageManager::GetNextObjectID() {
  if (!FDatabaseFile->IsOpened()) raise(errors::kNextObjectIDNotOpened);
  if (!retry(FSettings.ObjectIDLockAttempts, [this] { return LockLastObjectID(); }))
    raise(errors::kObjectIDAreaLocked);
  const auto unlock = unlockOnExit([this] { return UnlockLastObjectID(); });
  uint8_t bytes[kLastObjectIDSize];
  FDatabaseFile->ReadBuffer(bytes, sizeof bytes, FOffsetToLastObjectID,
                            errors::kReadObjectIDIOCode);
  const int32_t next = GetInt32LE(bytes) + 1;
  if (FDatabaseFile->AccessMode() != amReadWrite) return next + Random(10000);
  PutInt32LE(bytes, next);
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes, FOffsetToLastObjectID,
                             errors::kWriteObjectIDIOCode);
  return next;
}

void TABSDiskPageManager::InitObjectID() {
  if (!retry(FSettings.ObjectIDLockAttempts, [this] { return LockLastObjectID(); })) return;
  const auto unlock = unlockOnExit([this] { return UnlockLastObjectID(); });
  if (FDatabaseFile->AccessMode() != amReadWrite) return;
  uint8_t bytes[kLastObjectIDSize] = {};
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes, FOffsetToLastObjectID,
                             errors::kInitObjectIDIOCode);
}

bool TABSDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + TABSLockedBytes::DBHeaderByteOffset, 1))
    return false;
  FLockDBHeaderCount = 1;
  return true;
}

bool TABSDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + TABSLockedBytes::DBHeaderByteOffset, 1);
}

bool TABSDiskPageManager::LockDBHeaderWithRetries() {
  return retry(FSettings.DBHeaderLockAttempts, [this] { return LockDBHeader(); });
}

bool TABSDiskPageManager::LockTables() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + TABSLockedBytes::TablesByteOffset, 1);
}

bool TABSDiskPageManager::UnlockTables() {
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + TABSLockedBytes::TablesByteOffset, 1);
}

bool TABSDiskPageManager::LockLastObjectID() {
  return FDatabaseFile->LockByte(FOffsetToLastObjectID, 1);
}

bool TABSDiskPageManager::UnlockLastObjectID() {
  return FDatabaseFile->UnlockByte(FOffsetToLastObjectID, 1);
}

bool TABSDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->LockByte(PagePosition(PageNo) + Offset, 1);
}

bool TABSDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->UnlockByte(PagePosition(PageNo) + Offset, 1);
}

bool TABSDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->IsByteLocked(PagePosition(PageNo) + Offset);
}

bool TABSDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, int64_t Count) {
  return FDatabaseFile->IsRegionLocked(PagePosition(PageNo) + Offset, Count);
}

int32_t TABSDiskPageManager::PageCount() {
  if (!LockDBHeader()) raise(errors::kDatabaseLockedAtPageCount);
  const THeaderLockRelease unlock{*this};
  ReadDBHeader();
  return FDBHeader.TotalPageCount;
}

// --- Page level ---------------------------------------------------------------------------------

bool TABSDiskPageManager::isMapPage(int32_t PageNo) const {
  return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsMapPage(PageNo);
}

void TABSDiskPageManager::refuseMapPage(int32_t PageNo) const {
  if (isMapPage(PageNo)) raise(errors::kCannotUseMapPage, {PageNo});
}

TABSPage* TABSDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  // A kept page was given by this function before: never a map page.
  if (TABSPage* kept = TakeKeptPage(SessionID, PageNo, SynchronizeAllowed)) return kept;
  refuseMapPage(PageNo);
  return TABSPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

void TABSDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  refuseMapPage(PageNo);
  TABSPageManager::RemovePage(SessionID, PageNo);
}

void TABSDiskPageManager::ApplyChanges(int32_t SessionID) {
  CheckSessionID(SessionID);
  if (!HasChanges(SessionID) || FSettings.RepairSource) return;
  // A pinned page must stop the commit before the header shows one in progress.
  CheckSessionPagesReleased(SessionID);
  if (!LockDBHeaderWithRetries()) raise(errors::kDatabaseLockedAtCommit);
  const THeaderLockRelease unlock{*this};
  ReadDBHeader();
  RefuseInterruptedCommit();
  const bool journaled = journalsCommits();
  // A failed commit tried again keeps the journal of its first attempt: the pages that attempt
  // wrote are no longer what they were before the commit.
  if (journaled && !(FOwnCommitMark && FJournal && FJournal->Active())) writeJournal(SessionID);
  FDBHeader.WriteChangesState = kWriteChangesInProgress;
  WriteDBHeader();
  FOwnCommitMark = true;
  FOwnCommitSession = SessionID;
  FApplyingChanges = true;
  const TScopeExit applied([this] { FApplyingChanges = false; });
  TABSPageManager::ApplyChanges(SessionID);
  const bool full = FSettings.Durability == TABSDurability::Full;
  // The new State goes to the header only once the pages are on the disk: a header that shows
  // it tells that the journal of this commit is no longer needed.
  if (journaled) FDatabaseFile->FlushFileBuffers();
  ++FDBHeader.State;
  FDBHeader.WriteChangesState = kWriteChangesDone;
  WriteDBHeader();
  FOwnCommitMark = false;
  if (journaled) {
    if (full) FDatabaseFile->FlushFileBuffers();
    cutDeferredPages(full);
    FJournal->Invalidate(full);
  }
}

// The cut a commit's releases asked for, once the commit can no longer be rolled back: its
// header, with the new State, is on the disk.
void TABSDiskPageManager::cutDeferredPages(bool HeaderFlushed) {
  const int32_t target = FDeferredTotalPageCount;
  FDeferredTotalPageCount = -1;
  if (target < 0 || target >= FDBHeader.TotalPageCount) return;
  if (!HeaderFlushed) FDatabaseFile->FlushFileBuffers();
  const bool applying = FApplyingChanges;
  FApplyingChanges = false;
  const TScopeExit restore([this, applying] { FApplyingChanges = applying; });
  TruncateFile(FDBHeader.TotalPageCount - target);
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetPages();
}

bool TABSDiskPageManager::RefuseInterruptedCommit() {
  if (FDBHeader.WriteChangesState == kWriteChangesDone || FApplyingChanges || FOwnCommitMark)
    return false;
  if (rollBackUnderLock()) return true;
  raise(errors::kInterruptedCommitFound, {FDatabaseFile->FileName()});
}

void TABSDiskPageManager::InternalAddPage(TABSPage* aPage) {
  if (!FDatabaseFreeSpaceManager) return;  // the number stays -1: AddPage refuses
  aPage->SetPageNo(FSettings.RepairSource ? nextRepairPageNo()
                                          : FDatabaseFreeSpaceManager->GetPage(-1));
  aPage->AllocPageBuffer();
}

// A repair's source neither reads nor writes its map, which may be what is damaged: its new
// pages (a record page index rebuilt for reading) live in the change set only, numbered where
// no page of the file is.
int32_t TABSDiskPageManager::nextRepairPageNo() {
  if (FNextRepairPageNo < 0) {
    const int64_t filePages =
        (FDatabaseFile->GetSize() - FOffsetToFirstPage + PageSize() - 1) / PageSize();
    FNextRepairPageNo = static_cast<int32_t>(
        std::max<int64_t>({filePages, FDBHeader.TotalPageCount, FDBHeader.LastUsedPageNo + 1}));
  }
  while (isMapPage(FNextRepairPageNo)) ++FNextRepairPageNo;
  return FNextRepairPageNo++;
}

void TABSDiskPageManager::InternalRemovePage(int32_t PageNo) {
  InternalWritePageState(PageNo, kInvalidPageState);
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->FreePage(PageNo);
}

bool TABSDiskPageManager::encryptsPage(const TABSPage* aPage) const {
  return FDBHeader.Encrypted && aPage->EncryptionEnabled() && !isMapPage(aPage->PageNo());
}

bool TABSDiskPageManager::InternalReadPage(TABSPage* aPage) {
  if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
  const int attempts = MultiUser() ? std::max(1, FSettings.ChecksumReadAttempts) : 1;
  for (int attempt = 1;; ++attempt) {
    if (!readPageOnce(aPage)) return false;
    if (!encryptsPage(aPage)) return true;
    if (decryptAndCheck(aPage) || IgnoreCRCErrors()) return true;
    if (attempt >= attempts) raise(errors::kPageCRCCheckFailed, {aPage->PageNo()});
    FSettings.SleepFunction(FSettings.ChecksumRetryDelayMs);
  }
}

// A page beyond the end of the file is a failed read, not the buffer's old content (the read
// gives fewer bytes only there).
bool TABSDiskPageManager::readPageOnce(TABSPage* aPage) {
  const bool ok = FDatabaseFile->ReadAvailable(aPage->PageBuffer(), PageSize(),
                                               PagePosition(aPage->PageNo())) == PageSize();
  aPage->SetReloaded(true);
  if (!ok) aPage->SetPageState(kInvalidPageState);
  return ok;
}

// Decrypts the data area in place and compares its checksum with the header's.
bool TABSDiskPageManager::decryptAndCheck(TABSPage* aPage) const {
  const TABSDiskPageHeader header = aPage->LoadHeader();
  const bool decrypted = DecryptBuffer(static_cast<TABSCryptoAlgorithm>(header.Cipherype),
                                       aPage->PageData(), PageDataSize(), FPassword.Password);
  return decrypted && CalcCRC32(0, aPage->PageData(), PageDataSize()) == header.CRC32;
}

void TABSDiskPageManager::stampChecksum(TABSPage* aPage) const {
  TABSDiskPageHeader header = aPage->LoadHeader();
  header.Cipherype = FPassword.CryptoAlgorithm;
  header.CRC32 = CalcCRC32(0, aPage->PageData(), PageDataSize());
  aPage->StoreHeader(header);
}

// The cached copies stay plain: the encrypted bytes are made in images of the pages. The
// chains of several pages advance together through the cipher, which costs about a third of
// encrypting them one after the other.
void TABSDiskPageManager::PrepareWrites(const std::vector<TABSPage*>& Pages) {
  FPrepared.clear();
  FNextPrepared = 0;
  std::vector<TABSPage*> encrypted;
  for (TABSPage* page : Pages)
    if (encryptsPage(page)) encrypted.push_back(page);
  if (encrypted.size() < 2) return;
  FPreparedImages.resize(encrypted.size() * PageSize());
  std::vector<uint8_t*> dataAreas;
  for (size_t k = 0; k < encrypted.size(); ++k) {
    TABSPage* page = encrypted[k];
    stampChecksum(page);
    uint8_t* image = &FPreparedImages[k * PageSize()];
    std::memcpy(image, page->PageBuffer(), PageSize());
    dataAreas.push_back(image + page->PageHeaderSize());
    FPrepared.emplace_back(page, k * PageSize());
  }
  // A cipher failure leaves each page to be encrypted on its own when it is written.
  if (!EncryptBuffers(FPassword.CryptoAlgorithm, dataAreas.data(), dataAreas.size(), PageDataSize(),
                      FPassword.Password))
    FPrepared.clear();
}

void TABSDiskPageManager::ForgetPreparedWrites() {
  FPrepared.clear();
  FNextPrepared = 0;
  // The images of a large commit are not kept for the next one.
  if (FPreparedImages.capacity() > kKeptPreparedImages * static_cast<size_t>(PageSize())) {
    std::vector<uint8_t>().swap(FPreparedImages);
    std::vector<std::pair<const TABSPage*, size_t>>().swap(FPrepared);
  }
}

void TABSDiskPageManager::InternalWritePage(TABSPage* aPage) {
  aPage->SetPageState(NextPageState(aPage->GetPageState()));
  const uint8_t* bytes = aPage->PageBuffer();
  if (encryptsPage(aPage)) {
    // The pages come in the order they were prepared in: the next image is the one.
    auto prepared = FPrepared.end();
    if (FNextPrepared < FPrepared.size() && FPrepared[FNextPrepared].first == aPage)
      prepared = FPrepared.begin() + static_cast<ptrdiff_t>(FNextPrepared++);
    else
      prepared = std::find_if(FPrepared.begin(), FPrepared.end(),
                              [aPage](const auto& Entry) { return Entry.first == aPage; });
    if (prepared != FPrepared.end()) {
      // The image's header is the page's as it is now, with its new State.
      uint8_t* image = &FPreparedImages[prepared->second];
      std::memcpy(image, aPage->PageBuffer(), aPage->PageHeaderSize());
      prepared->first = nullptr;  // used once
      bytes = image;
    } else {
      stampChecksum(aPage);
      FWriteBuffer.assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
      (void)EncryptBuffer(FPassword.CryptoAlgorithm, FWriteBuffer.data() + aPage->PageHeaderSize(),
                          PageDataSize(), FPassword.Password);
      bytes = FWriteBuffer.data();
    }
  }
  keepBeforeWrite(aPage->PageNo(), PagePosition(aPage->PageNo()), PageSize());
  FDatabaseFile->WriteBuffer(bytes, PageSize(), PagePosition(aPage->PageNo()),
                             errors::kWritePageIOCode);
}

int32_t TABSDiskPageManager::InternalReadPageState(int32_t PageNo) {
  if (!MultiUser()) return kInvalidPageState;
  uint8_t bytes[4];
  const int64_t position = PagePosition(PageNo) + TABSDiskPageHeader::StateOffset;
  if (FDatabaseFile->ReadAvailable(bytes, sizeof bytes, position) !=
      static_cast<int64_t>(sizeof bytes))
    return kInvalidPageState;
  return GetInt32LE(bytes);
}

void TABSDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  uint8_t bytes[4];
  PutInt32LE(bytes, PageState);
  keepBeforeWrite(PageNo, PagePosition(PageNo) + TABSDiskPageHeader::StateOffset, sizeof bytes);
  FDatabaseFile->WriteBuffer(bytes, sizeof bytes,
                             PagePosition(PageNo) + TABSDiskPageHeader::StateOffset,
                             errors::kWritePageStateIOCode);
}

// A page is trusted for the version of the work table it was last read or checked under: the
// same table (a page freed by one table may serve another, a dropped table's identifier is
// never given again), the same state (it never returns to an earlier value) and no change set
// dropped since (a dropped one may have shown states that the file never held).
bool TABSDiskPageManager::workTableVersion(int32_t SessionID, TABSTableVersion& Version) {
  Version.Drops = DroppedChangeSets();
  return FTablePagesCacheManager->GetWorkTableState(SessionID, Version.TableID,
                                                    Version.TableState);
}

bool TABSDiskPageManager::IsPageUpToDate(int32_t SessionID, TABSPage* Page) {
  if (!MultiUser()) return true;
  TABSTableVersion work;
  if (!workTableVersion(SessionID, work)) return false;
  TABSTableVersion page;
  if (!Page->GetTableState(SessionID, page)) return false;
  if (page == work) return true;
  // Checked before the session's own last commits, and only they changed the table since.
  if (page.TableID != work.TableID || page.Drops != work.Drops ||
      !FTablePagesCacheManager->IsInOwnRun(SessionID, work.TableID, page.TableState,
                                           work.TableState, work.Drops))
    return false;
  Page->SetTableState(SessionID, work);
  return true;
}

void TABSDiskPageManager::SetPageUpToDate(int32_t SessionID, TABSPage* Page) {
  if (!MultiUser()) return;
  TABSTableVersion work;
  if (workTableVersion(SessionID, work)) Page->SetTableState(SessionID, work);
}

}  // namespace zev
