// TABSDiskPageManager: the rollback journal of its commits, and the roll-back of a journal that
// a writer left behind (see ZEVRollbackJournal.h for the file and ZEVDiskPageManager.h for the
// order of the writes).
#include <algorithm>

#include "engine/base/ZEVErrorCodes.h"
#include "engine/base/ZEVExcept.h"
#include "engine/base/ZEVRaise.h"
#include "engine/base/ZEVScopeExit.h"
#include "engine/pagecache/ZEVDiskPageManager.h"

namespace zev {

bool TABSDiskPageManager::journalsCommits() const {
  return FSettings.Durability != TABSDurability::Off &&
         FDatabaseFile->AccessMode() == amReadWrite;
}

uint32_t TABSDiskPageManager::fileIdentity(int64_t HeaderBase, int16_t HeaderSize) {
  uint8_t fixed[TABSDBHeader::TotalPageCountOffset];
  uint8_t crypto[TABSCryptoHeader::Size];
  if (HeaderSize < 0 || !FDatabaseFile->ReadBuffer(fixed, sizeof fixed, HeaderBase) ||
      !FDatabaseFile->ReadBuffer(crypto, sizeof crypto, HeaderBase + HeaderSize))
    return 0;
  return JournalIdentity(fixed, sizeof fixed, crypto, sizeof crypto);
}

// The journal holds, as they are in the file: the header, every page the commit changes and
// did not add, the header of every page it adds or removes (it stamps the State of a removed
// one) and the map pages that freeing those pages writes. The rest of an added page held
// nothing anybody reads.
void TABSDiskPageManager::writeJournal(int32_t SessionID) {
  if (!FJournal) FJournal = std::make_unique<TABSRollbackJournal>(FDatabaseFile->FileName());
  const TABSSessionPageInfo* session = SessionChanges(SessionID);
  // The file's size as its header counts it: the pages past it hold nothing the header reaches.
  FJournalFileSize = FOffsetToFirstPage + static_cast<int64_t>(FDBHeader.TotalPageCount) * PageSize();
  FJournal->Begin({.HeaderBase = FOffsetToDBHeader,
                   .State = FDBHeader.State,
                   .Identity = fileIdentity(FOffsetToDBHeader, FDBHeader.HeaderSize),
                   .PageSize = PageSize(),
                   .FileSize = FJournalFileSize});
  std::vector<uint8_t> bytes(std::max<size_t>(PageSize(), TABSDBHeader::Size));
  const auto keep = [&](int64_t Position, int64_t Count) {
    Count = std::min(Count, FJournalFileSize - Position);
    if (Count <= 0 || FJournal->Covers(Position, Count)) return;
    const int64_t read = FDatabaseFile->ReadAvailable(bytes.data(), Count, Position);
    if (read < 0) errors::Raise(errors::kJournalWriteFailed, {FJournal->FileName(), LastOSError().Message});
    if (read > 0) FJournal->Add(Position, bytes.data(), static_cast<size_t>(read));
  };
  keep(FOffsetToDBHeader, TABSDBHeader::Size);
  FJournalNewPages.clear();
  if (session) {
    FJournalNewPages = session->AddedPageNumbers;
    std::sort(FJournalNewPages.begin(), FJournalNewPages.end());
    const auto added = [this](int32_t PageNo) {
      return std::binary_search(FJournalNewPages.begin(), FJournalNewPages.end(), PageNo);
    };
    // An added page gets its old header back: it holds nothing again, for the repair's scan
    // of record pages and for the reclaim of pages nothing reaches.
    for (const int32_t pageNo : FJournalNewPages) keep(PagePosition(pageNo), TABSDiskPageHeader::Size);
    const TABSSortedPageList& dirty = session->DirtyPages;
    for (int32_t i = 0; i < dirty.Count(); ++i) {
      const int32_t pageNo = dirty.Item(i)->PageNo();
      if (!added(pageNo)) keep(PagePosition(pageNo), PageSize());
    }
    for (const int32_t pageNo : session->RemovedPageNumbers) {
      if (!added(pageNo)) keep(PagePosition(pageNo), TABSDiskPageHeader::Size);
      if (FDatabaseFreeSpaceManager)
        for (const int32_t mapPage : FDatabaseFreeSpaceManager->MapPagesOf(pageNo))
          keep(PagePosition(mapPage), PageSize());
    }
  }
  FJournal->Write();
}

void TABSDiskPageManager::keepBeforeWrite(int32_t PageNo, int64_t Position, int64_t Count) {
  if (!FApplyingChanges || !FJournal || !FJournal->Active()) return;
  Count = std::min(Count, FJournalFileSize - Position);
  if (Count <= 0 || FJournal->Covers(Position, Count) ||
      std::binary_search(FJournalNewPages.begin(), FJournalNewPages.end(), PageNo))
    return;
  std::vector<uint8_t> bytes(static_cast<size_t>(Count));
  const int64_t read = FDatabaseFile->ReadAvailable(bytes.data(), Count, Position);
  if (read < 0) errors::Raise(errors::kJournalWriteFailed, {FJournal->FileName(), LastOSError().Message});
  if (read == 0) return;
  FJournal->Append(Position, bytes.data(), static_cast<size_t>(read));
  ++FLateJournalRecords;
}

std::optional<TABSJournalContents> TABSDiskPageManager::hotJournal() {
  if (!FDatabaseFile->IsOpened()) return std::nullopt;
  std::optional<TABSJournalContents> journal =
      TABSRollbackJournal::Read(JournalFileName(FDatabaseFile->FileName()));
  if (!journal || journal->Stamp.HeaderBase != FOffsetToDBHeader ||
      !JournalIsHot(journal->Stamp, fileIdentity(FOffsetToDBHeader, FDBHeader.HeaderSize),
                    FDBHeader.State, FDBHeader.WriteChangesState))
    return std::nullopt;
  return journal;
}

// Under the database-header lock (one attempt), so that no commit opens the journal meanwhile.
void TABSDiskPageManager::removeJournalAtClose() {
  FJournal->Close();
  if (!FDatabaseFile->IsOpened() || FDatabaseFile->AccessMode() != amReadWrite ||
      FLockDBHeaderCount > 0)
    return;
  try {
    if (!LockDBHeader()) return;
    const THeaderLockRelease unlock{*this};
    ReadDBHeader();
    if (!hotJournal()) (void)DeleteFile(FJournal->FileName());
  } catch (const EABSException&) {
  }
}

bool TABSDiskPageManager::HasHotJournal() {
  if (!FDatabaseFile->IsOpened()) return false;
  ReadDBHeader();
  return hotJournal().has_value();
}

void TABSDiskPageManager::CancelChanges(int32_t SessionID) {
  if (FOwnCommitMark && FOwnCommitSession == SessionID && FJournal && FJournal->Active() &&
      !FApplyingChanges && LockDBHeaderWithRetries()) {
    const THeaderLockRelease unlock{*this};
    ReadDBHeader();
    rollBackUnderLock();
  }
  TABSPageManager::CancelChanges(SessionID);
}

bool TABSDiskPageManager::RollBackHotJournal() {
  if (!LockDBHeaderWithRetries()) errors::Raise(errors::kDatabaseLockedAtCommit);
  const THeaderLockRelease unlock{*this};
  ReadDBHeader();
  return rollBackUnderLock();
}

void TABSDiskPageManager::RollBackAfterDeadWriter() {
  if (!MultiUser() || !FDatabaseFile->IsOpened() || FDatabaseFile->AccessMode() != amReadWrite ||
      FSettings.RepairSource || FLockDBHeaderCount > 0)
    return;
  uint8_t mark = kWriteChangesDone;
  if (!FDatabaseFile->ReadBuffer(&mark, 1,
                                 FOffsetToDBHeader + TABSDBHeader::WriteChangesStateOffset) ||
      mark == kWriteChangesDone || !LockDBHeader())
    return;  // at rest, or a writer at work
  const THeaderLockRelease unlock{*this};
  ReadDBHeader();
  if (FDBHeader.WriteChangesState != kWriteChangesDone && !FOwnCommitMark) rollBackUnderLock();
}

// The caller holds the database-header lock, so the writer of the journal, which held it from
// before the journal to after its last write, is dead. The kept bytes go back in reverse order
// (the first image of a place is the one from before the commit), the file gets its size again,
// all of it is flushed, and only then is the journal cleared.
bool TABSDiskPageManager::rollBackUnderLock() {
  if (FDatabaseFile->AccessMode() != amReadWrite || FSettings.RepairSource) return false;
  std::optional<TABSJournalContents> journal = hotJournal();
  if (!journal) return false;
  const AnsiString journalName = JournalFileName(FDatabaseFile->FileName());
  const std::vector<TABSJournalRecord>& records = journal->Records;
  for (auto record = records.rbegin(); record != records.rend(); ++record)
    FDatabaseFile->WriteBuffer(record->Bytes.data(), static_cast<int64_t>(record->Bytes.size()),
                               record->Offset, errors::kWritePageIOCode);
  FDatabaseFile->SetSize(journal->Stamp.FileSize);
  FDatabaseFile->FlushFileBuffers();
  if (!TABSRollbackJournal::Clear(journalName))
    errors::Raise(errors::kJournalRollbackFailed, {journalName, LastOSError().Message});
  if (FJournal) FJournal->Close();
  ReadDBHeader();
  FOwnCommitMark = false;
  // No copy of a page read while the commit was half written may serve again.
  if (PageSize() > 0)
    for (const TABSJournalRecord& record : records)
      if (record.Offset >= FOffsetToFirstPage)
        ForgetCachedPage(static_cast<int32_t>((record.Offset - FOffsetToFirstPage) / PageSize()));
  ++FJournalRollbacks;
  return true;
}

}  // namespace zev
