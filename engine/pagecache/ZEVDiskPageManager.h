// TABSDiskPageManager: the page cache of one database file. The file level creates, opens and
// validates the file (signature search, password check, header records), keeps the positions
// of the header records and of the pages, grows and shrinks the file by whole pages, takes the
// database-wide lock bytes and hands out object identifiers. The page level reads and writes
// pages in the file, encrypting the data area of every page except the map pages and the pages
// whose EncryptionEnabled is false, and applies a session's changes under the commit protocol:
// database-header lock, WriteChangesState 1, the pages, State + 1 and WriteChangesState 2;
// with a durability other than Off, the rollback journal beside the file keeps what the commit
// overwrites until the commit is on the disk, and a journal that a dead writer or a power cut
// left is rolled back under the database-header lock (ZEVDiskPageManagerJournal.cpp).
// In multi-user mode TABSDiskTablePagesCacheManager tells which cached pages are still current.
//
// Ownership: the manager owns its TABSDatabaseFile, its free-space manager (made by the factory
// of its settings, by default the file's own map, when a file is created or opened, freed when
// it is closed), its TABSDiskTablePagesCacheManager and its rollback journal (opened at its
// first journaled commit, closed with the file). The free-space manager links back to the
// manager.
//
// Locking: no lock of its own within the process (callers serialise through the database and
// table objects). Between processes: one-byte locks in the file (tables lock, database-header
// lock, object-identifier lock, page bytes); the database-header lock is counted per manager.
//
// Errors: EABSException with the disk page manager texts of ZEVErrorCodes.h (10459 to 10477,
// 20213, 20230, 20236, 20237, 30399 to 30446, 30458, 30460, 30461), the page cache texts of the
// base, and the database file's own texts for failed system calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/ZEVErrorCodes.h"
#include "engine/pagecache/ZEVDBHeader.h"
#include "engine/pagecache/ZEVDatabaseFile.h"
#include "engine/pagecache/ZEVPage.h"
#include "engine/pagecache/ZEVRollbackJournal.h"

namespace zev {

class TABSDiskPageManager;

// What the disk page manager needs of the free-space map of its file. The map pages it keeps
// are read and written through InternalReadPage / InternalWritePage of the page manager (never
// through the cache), under the page manager's database-header lock.
class TABSFreeSpaceManager {
 public:
  virtual ~TABSFreeSpaceManager() = default;
  // Allocates one page and answers its number (the page manager passes -1 as the wish).
  virtual int32_t GetPage(int32_t DesiredPageNo) = 0;
  // Gives the page back to the map.
  virtual void FreePage(int32_t PageNo) = 0;
  // Whether PageNo is a map page: never cached, never encrypted.
  virtual bool IsMapPage(int32_t PageNo) const = 0;
  // The pages other than map pages marked in use, ascending; none for a map that cannot tell.
  virtual std::vector<int32_t> PagesInUse() { return {}; }
  // Forgets the map pages it keeps between operations: the page manager cut the file.
  virtual void ForgetPages() {}
  // The map pages that freeing or allocating PageNo writes; none for a map that cannot tell.
  virtual std::vector<int32_t> MapPagesOf(int32_t /*PageNo*/) const { return {}; }
  // Sets what the map derives from its in-use marks (the header's LastUsedPageNo, per-extent
  // summaries) in line with those marks, writing only what differs; nothing for a map that
  // keeps none. Requires: no other connection to the file (one may be inside a map operation).
  virtual void RecomputeFromPagesInUse() {}
};

// --- Multi-user page validity -------------------------------------------------------------------

// A table as one session sees it: its lock counts and the state loaded under them.
struct TABSDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;
  // The session's own commits of the table since another's last: they took the table from
  // state OwnRunStart to OwnRunEnd, under the page manager's OwnRunDrops dropped change sets.
  // Kept across unlocks (Reset leaves it).
  int32_t OwnRunStart = -1;
  int32_t OwnRunEnd = -1;
  uint64_t OwnRunDrops = 0;

  void Reset();
  bool IsTableLockedFromModification() const { return TableSLockCount + TableRWLockCount > 0; }
};

struct TABSDTPCSessionInfo {
  std::vector<TABSDTPCTableInfo> FTableInfo;
  std::vector<int32_t> FWorkTableIDs;  // a stack: the last one is the current table

  TABSDTPCTableInfo& TableInfo(int32_t TableID);  // created on first use
  // True when the current work table is locked and its state loaded; WorkTableState is that
  // table's state (-1 when none). An empty work list answers false.
  bool GetWorkTableState(int32_t& WorkTableState);
  // The same, with the work table's identifier (-1 when none).
  bool GetWorkTableState(int32_t& WorkTableID, int32_t& WorkTableState);
};

// Per session and table: the table locks held and the table state they were taken with. The
// table layer reports its shared and read-write table locks here in multi-user mode.
class TABSDiskTablePagesCacheManager {
 public:
  TABSDiskTablePagesCacheManager() = default;
  TABSDiskTablePagesCacheManager(const TABSDiskTablePagesCacheManager&) = delete;
  TABSDiskTablePagesCacheManager& operator=(const TABSDiskTablePagesCacheManager&) = delete;

  void TableIsSLocked(int32_t SessionID, int32_t TableID);
  void TableIsSUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsRWLocked(int32_t SessionID, int32_t TableID);
  void TableIsRWUnlocked(int32_t SessionID, int32_t TableID);
  bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID);
  // Stores the state only when none is loaded yet.
  void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState);
  void BeginWorkWithTable(int32_t SessionID, int32_t TableID);
  void EndWorkWithTable(int32_t SessionID, int32_t TableID);
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState);
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableID, int32_t& WorkTableState);
  // The session committed a change of the table that took it from StateBefore, loaded under
  // its lock, to StateAfter. A commit that starts where the last one of the session ended
  // extends its run; any other starts a new one.
  void NoteOwnCommit(int32_t SessionID, int32_t TableID, int32_t StateBefore, int32_t StateAfter,
                     uint64_t Drops);
  // Whether a page the session checked under PageState is still current at WorkState: the
  // table is at the state its own last commit left, and the page was checked within the run
  // of its own commits that led there (no other session or process changed the table since).
  bool IsInOwnRun(int32_t SessionID, int32_t TableID, int32_t PageState, int32_t WorkState,
                  uint64_t Drops);

 private:
  TABSDTPCSessionInfo& Session(int32_t SessionID);  // Requires: SessionID >= -2

  std::vector<TABSDTPCSessionInfo> FSessionInfo;  // indexed by session number + 2
};

// --- The disk page manager ----------------------------------------------------------------------

// How TABSDiskPageManager::OpenDatabase opens a file.
struct TABSOpenDatabaseOptions {
  bool ReadOnly = false;   // off, the file is first probed for writing
  bool Exclusive = false;  // a read-write open shares the file with no other handle
  bool MultiUser = false;  // shared with other processes through the lock bytes
};

// What TABSDiskPageManager::OpenDatabase found.
struct TABSOpenDatabaseResult {
  // Opened for reading only: asked so, or the probe found the file not writable.
  bool ReadOnly = false;
  // Multi-user work goes on: asked so, and neither a read-only attribute nor an exclusive
  // read-write open ended it.
  bool MultiUser = false;
  // An interrupted commit, an old version, or a file shorter than its header's page count (or
  // a last used page beyond it).
  bool RepairNeeded = false;
  // Opened for reading only because another handle has the file open without sharing it for
  // writing (or, asked exclusive, has it open at all).
  bool Shared = false;
};

class TABSDiskPageManager : public TABSPageManager {
 public:
  explicit TABSDiskPageManager(TABSDiskPageManagerSettings Settings = {});
  ~TABSDiskPageManager() override;  // closes the database

  // --- File level ---
  // Replaces any file of that name by a new database without pages. Raises 10461 while a file
  // is open, 20237 for a page size that leaves no data area.
  void CreateAndOpenDatabase(const AnsiString& DatabaseFileName, const TABSPassword& Password,
                             uint16_t PageSize, uint16_t ExtentPageCount);
  // Opens and validates an existing database; the result says whether the writability probe
  // or an exclusive open changed what Options asked for, and whether repair is needed. Raises
  // 10462, 20230, 10470, 30445, 20237 and the read errors of the header records.
  TABSOpenDatabaseResult OpenDatabase(const AnsiString& DatabaseFileName,
                                      const TABSPassword& Password,
                                      const TABSOpenDatabaseOptions& Options);
  // Closes the file (a failure to close is swallowed) and frees the free-space manager. The
  // journal of this connection's commits goes too, unless another handle has it open or it is
  // hot (a failure is swallowed: a cleared journal beside the file is harmless).
  void CloseDatabase();

  void ReadDBHeader();       // zero-fills the copy, then reads it; 10459, I/O 10464
  void WriteDBHeader();      // 10460, I/O 10462
  void ReadCryptoHeader();   // 30436, I/O 30439
  void WriteCryptoHeader();  // 30437, I/O 30438
  void ReadLockedBytes();    // only LockedByteSize; 30441, I/O 30442
  void WriteLockedBytes();   // 30443, I/O 30444

  // Straight file access to bytes Offset .. Offset + Count - 1 of a page, bypassing the cache
  // and encryption. Raise 10476 / 10477 past the page end, I/O 10474 / 10475.
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);

  // Grows the file by PageCount pages and the in-memory TotalPageCount with it (the caller
  // writes the header). Fewer than 1: nothing.
  void ExtendFile(int32_t PageCount);
  // Shrinks the file and TotalPageCount by PageCount pages and writes the header; nothing for
  // fewer than 1 or more than TotalPageCount.
  void TruncateFile(int32_t PageCount);
  // With a durability other than Off, flushes the file: for the map, whose writes outside commits
  // must reach the disk in order (the grown header before the bits of its new pages).
  void FlushIfJournaled() {
    if (journalsCommits()) FDatabaseFile->FlushFileBuffers();
  }
  // Cuts the free pages after LastUsedPageNo.
  void TruncateDatabase();
  // Gives back to the free-space map every page it marks in use that holds nothing: a page
  // never written, or one stamped free when it was released. A process that ends between
  // taking a page and committing it (or between stamping a page free and freeing it) leaves
  // such pages behind. A process that ends inside a map operation also leaves the map's own
  // bookkeeping behind its in-use marks: that is recomputed from them afterwards.
  // Requires: no other connection to the file (the caller holds the sessions-file lock with no
  // other slot taken) and a read-write file. Does nothing while the header shows a commit in
  // progress, or the file is shorter than its header counts (repair is due then). Answers the
  // pages freed.
  int32_t ReclaimUnwrittenPages();

  // 1, 2, 3, ... stored in the file; read-only, the next value plus 0..9999, not stored.
  // Raises 30399, 30401.
  int32_t GetNextObjectID();
  void InitObjectID();

  // Single attempts. The database-header lock is counted: only the first LockDBHeader locks
  // and only the UnlockDBHeader that brings the count back to 0 unlocks.
  bool LockDBHeader();
  bool UnlockDBHeader();
  // LockDBHeader by the retry rule of the settings.
  bool LockDBHeaderWithRetries();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(int32_t PageNo, uint16_t Offset);
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset);
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, int64_t Count);

  // The file position of a page; 10471 for a negative page number.
  int64_t PagePosition(int32_t PageNo) const;

  // Re-reads the header under the database-header lock (single attempt, 20236).
  int32_t PageCount() override;

  const TABSDBHeader& DBHeader() const { return FDBHeader; }
  // For the free-space manager, which changes the header under the database-header lock.
  TABSDBHeader& MutableDBHeader() { return FDBHeader; }
  const TABSCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  bool Encrypted() const { return FDBHeader.Encrypted; }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  const TABSPassword& Password() const { return FPassword; }
  bool Exclusive() const { return FExclusive; }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  int32_t LockDBHeaderCount() const { return FLockDBHeaderCount; }
  TABSDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TABSFreeSpaceManager* DatabaseFreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TABSDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
  const TABSDiskPageManagerSettings& Settings() const { return FSettings; }

  // --- Page level ---
  // Refuse map pages (30434), then as in the base.
  TABSPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType = kAnyPageType,
                    bool SynchronizeAllowed = true) override;
  void RemovePage(int32_t SessionID, int32_t PageNo) override;
  // The commit protocol around the base. With a durability other than Off, the bytes the
  // commit overwrites first go to the rollback journal, which is flushed; the pages follow and
  // are flushed before the header gets the new State (flushed too at Full); the journal is
  // then cleared. A failed commit tried again keeps the journal of its first attempt. 30460
  // when the journal cannot be written (nothing of the file written then). Nothing at all for a session without changes (nor for
  // a repair's source, whose changes stay in the change set); 20152 before anything is written
  // while a page is pinned; 20213 when the database-header lock is refused; 30458 when the
  // header shows another connection's commit cut (nothing written, the change set stays).
  void ApplyChanges(int32_t SessionID) override;
  // Drops the session's change set. When this session's own commit failed half-way, its
  // journal first puts back what that commit wrote (under the database-header lock): the
  // caller drops the commit, so the file must not keep a part of it.
  void CancelChanges(int32_t SessionID) override;
  // Raises 30458 when the header, read under the database-header lock that the caller holds,
  // shows a commit in progress that is not this manager's own: a committing writer holds that
  // lock from the first write to the last, so the writer that set the mark ended inside its
  // commit, and what it freed or half wrote must wait for a repair. Keeps the mark. A mark
  // that this manager's own failed commit left is no refusal: that commit is tried again.
  // With a hot rollback journal beside the file (the writer that set the mark wrote it), the
  // commit is rolled back instead and the answer is true: the header and the map pages may
  // have changed under a caller that read them before.
  bool RefuseInterruptedCommit();

  // --- Rollback journal ---
  // Whether the file has a journal that the next read-write connection rolls back: the header
  // and the journal are read as they are, under no lock (a hint for tools).
  bool HasHotJournal();
  // Rolls back a hot journal under the database-header lock (retries by the settings). True
  // when one was rolled back. A read-only file or a repair's source rolls nothing back.
  bool RollBackHotJournal();
  // For a reader in multi-user mode, before it loads a table's state: when the header shows a
  // commit in progress and the database-header lock is free (its writer is dead), a hot
  // journal is rolled back, so that no page that commit half wrote is read. One read of the
  // header's mark when there is nothing to do; nothing at all in single-user mode.
  void RollBackAfterDeadWriter();
  // How many journals this manager rolled back, and how many records its commits had to add
  // to their journal after writing it (a region the commit's first journal did not foresee).
  int32_t JournalRollbacks() const { return FJournalRollbacks; }
  int32_t LateJournalRecords() const { return FLateJournalRecords; }

  bool IsPageUpToDate(int32_t SessionID, TABSPage* Page) override;
  void SetPageUpToDate(int32_t SessionID, TABSPage* Page) override;

  // Public for the free-space manager, which reads and writes map pages with them.
  // Reads the page and decrypts its data area (encrypted database, not a map page, encryption
  // enabled); 30446 on a checksum difference unless IgnoreCRCErrors, in multi-user mode only
  // after the settings' further reads all differ too. A failed or short read answers false
  // and leaves State kInvalidPageState.
  bool InternalReadPage(TABSPage* aPage) override;
  // Advances State and writes the page; an encrypted page goes out as an encrypted copy (the
  // image PrepareWrites made, or one made here), the cached page staying plain. I/O 10469.
  void InternalWritePage(TABSPage* aPage) override;
  // The encrypted pages of a commit are encrypted together, their checksums stamped in their
  // headers; InternalWritePage then writes each prepared image with its header as it is then.
  void PrepareWrites(const std::vector<TABSPage*>& Pages) override;
  void ForgetPreparedWrites() override;
  // The State field of a page in the file; kInvalidPageState in single-user mode or when the
  // read fails.
  int32_t InternalReadPageState(int32_t PageNo) override;
  void InternalWritePageState(int32_t PageNo, int32_t PageState);  // I/O 20198

 protected:
  void InternalAddPage(TABSPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;

 private:
  bool workTableVersion(int32_t SessionID, TABSTableVersion& Version);
  void resetFileLevel();
  void startNewFile();
  void checkNotInUse(const errors::TNativeMessage& Message) const;
  static bool probeWritable(const AnsiString& FileName, bool& aMultiUser, bool& aShared);
  int32_t nextRepairPageNo();
  void readHeaderUnderLock(bool& RepairNeeded, int64_t& FileSize);
  void checkPassword();
  void checkPageGeometry(int64_t FileSize, bool& RepairNeeded) const;
  void createControlBlock();
  void createFreeSpaceManager();
  bool isMapPage(int32_t PageNo) const;
  void refuseMapPage(int32_t PageNo) const;
  bool encryptsPage(const TABSPage* aPage) const;
  bool readPageOnce(TABSPage* aPage);
  bool decryptAndCheck(TABSPage* aPage) const;
  // The algorithm and the data area's checksum into the page's header.
  void stampChecksum(TABSPage* aPage) const;
  bool retry(int Attempts, const std::function<bool()>& Lock) const;
  // Gives the database-header lock back when the scope ends (a file closed under the lock has
  // released it already).
  struct THeaderLockRelease {
    TABSDiskPageManager& Manager;
    ~THeaderLockRelease();
  };
  bool journalsCommits() const;
  void writeJournal(int32_t SessionID);
  // Keeps in the journal, before a commit overwrites them, bytes its journal does not hold.
  void keepBeforeWrite(int32_t PageNo, int64_t Position, int64_t Count);
  uint32_t fileIdentity(int64_t HeaderBase, int16_t HeaderSize);
  std::optional<TABSJournalContents> hotJournal();
  bool rollBackUnderLock();
  void removeJournalAtClose();
  void cutDeferredPages(bool HeaderFlushed);

  TABSDiskPageManagerSettings FSettings;
  std::unique_ptr<TABSFreeSpaceManager> FDatabaseFreeSpaceManager;
  std::unique_ptr<TABSDatabaseFile> FDatabaseFile;
  TABSDBHeader FDBHeader;
  TABSCryptoHeader FCryptoHeader;
  TABSPassword FPassword;
  std::vector<uint8_t> FWriteBuffer;  // an encrypted page on its way to the file
  // Images prepared by PrepareWrites: the page and the offset of its image in FPreparedImages.
  std::vector<uint8_t> FPreparedImages;
  std::vector<std::pair<const TABSPage*, size_t>> FPrepared;
  size_t FNextPrepared = 0;  // the entry of FPrepared the next write is expected to use
  // Images of a commit up to this many pages stay allocated for the next commit.
  static constexpr size_t kKeptPreparedImages = 64;
  TABSLockedBytes FLockedBytes;
  int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  bool FApplyingChanges = false;  // inside this manager's own commit
  // The header's mark was set by this manager's commit, which failed and may be tried again.
  bool FOwnCommitMark = false;
  int32_t FOwnCommitSession = kInvalidSessionID;  // the session whose commit set that mark
  std::unique_ptr<TABSRollbackJournal> FJournal;  // opened at the first journaled commit
  std::vector<int32_t> FJournalNewPages;  // the pages the commit being journaled added, sorted
  int64_t FJournalFileSize = 0;           // the file's size when the journal was written
  int32_t FDeferredTotalPageCount = -1;  // the page count a commit's releases cut to, at its end
  int32_t FJournalRollbacks = 0;
  int32_t FLateJournalRecords = 0;
  int32_t FNextRepairPageNo = -1;  // a repair source's next new page; -1 before the first
  std::unique_ptr<TABSDiskTablePagesCacheManager> FTablePagesCacheManager;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = 0;
  int64_t FOffsetToLockedBytes = 0;
  int64_t FOffsetToLastObjectID = 0;
  int64_t FOffsetToFirstPage = 0;
};

}  // namespace zev
