/*
 * Stores one table's rows in fixed-size disk form on record pages and tracks those pages in a
 * B-tree record-page index that maps each page to its row count. Init must run before any row
 * operation, because it fixes the number of rows per page and sizes the one temporary disk-row
 * buffer that adding, updating and reading all share. Rows are converted between memory and disk
 * form by the field manager. AddRecord picks a page through a remembered append page, then an
 * index search, then a new page. GetRecordBuffer steps through rows page by page through the
 * index, skipping pages that do not carry this table's header. FRecordCount and FTableState follow
 * every change and are saved and loaded with the most-updated block; the index root is saved with
 * the metadata. Rebuild and validation scan every page of the file.
 */
#include "engine/managers/ZEVDiskRecordManager.h"

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/pagecache/ZEVDiskPageManager.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"
#include "engine/pages/ZEVRecordErrors.h"
#include "engine/pages/ZEVRecordPage.h"

namespace zev {

namespace {

// Page States above this one mark freed pages and failed reads.
constexpr int32_t kMaxRecordPageState = 0x7FFFFFFD;

}  // namespace

// The index starts with 0 rows per page because the row size is not yet known; Init sets the real
// value.
TABSDiskRecordManager::TABSDiskRecordManager(TABSPageManager& PageManager,
                                             TABSBaseFieldManager& FieldManager, int32_t TableID)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      FTableID(TableID),
      FRecordPageIndex(std::make_unique<TABSBTreeRecordPageIndex>(PageManager, 0)) {}

void TABSDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize,
                                 int32_t FieldCount) {
  const int32_t maxRecords =
      TABSSmallRecordPage::MaxRecordsOnPage(LPageManager.PageDataSize(), DiskRecordBufferSize);
  // Raises before any field is set, so a failed Init leaves the previous sizes in place.
  if (maxRecords <= 0) errors::Raise(errors::kRecordTooLargeForPage);
  FRecordBufferSize = RecordBufferSize;
  FDiskRecordBufferSize = DiskRecordBufferSize;
  FFieldCount = FieldCount;
  FMaxRecordsOnPage = maxRecords;
  FRecordPageIndex->SetMaxRecordsOnPage(maxRecords);
  // One disk-form row, reused by every operation that converts a row.
  FTempDiskRecordBuffer.assign(static_cast<size_t>(DiskRecordBufferSize), 0);
  FRecordCount = 0;
  FTableState = 0;
  // Clears the append-page and no-room memos that AddRecord keeps between calls.
  FAppendPageNo = -1;
  FNoRoomSession = kInvalidSessionID;
}

void TABSDiskRecordManager::CreateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->CreateIndex(SessionID);
}

void TABSDiskRecordManager::OpenRecordPageIndex(int32_t RootPageNo) {
  FRecordPageIndex->OpenIndex(RootPageNo);
}

// --- Row operations --------------------------------------------------------------------------

bool TABSDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TABSPageItemID& RecordID) {
  // Any EABSException becomes false except kInterruptedCommitFound, and both memos are cleared on
  // the way out.
  try {
    int32_t pageNo = -1;
    TABSPinnedPage page = appendPage(SessionID);
    if (page) {
      pageNo = page->PageNo();
    } else if (!noRoomKnown(SessionID) &&
               FRecordPageIndex->FindPageForNewRecord(SessionID, pageNo)) {
      page = TABSPinnedPage(LPageManager.GetPage(SessionID, pageNo, ptTableRecord));
    } else {
      // Until a row is deleted, the pages the search saw stay full, and every page added from
      // now on is filled before another is looked for.
      FNoRoomSession = SessionID;
      // The dropped change-set count is stored so that a rollback, which changes the count, voids
      // the memo.
      FNoRoomDrops = LPageManager.DroppedChangeSets();
      page = TABSPinnedPage(LPageManager.AddPage(SessionID, ptTableRecord));
      // The new page is stamped with the table id so that holdsThisTablesRows later accepts it.
      page->SetObjectID(FTableID);
      pageNo = page->PageNo();
    }
    LFieldManager.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
    TABSPageItemID newID;
    TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
        .AddRecord(FTempDiskRecordBuffer.data(), newID);
    // The page is unpinned before the record-page index is updated.
    page.Release();
    FRecordPageIndex->AddRecord(SessionID, pageNo, 1);
    // Counted only once everything is in place, so a failure leaves the counters as they were.
    ++FRecordCount;
    ++FTableState;
    RecordID = newID;
    // The page is remembered for the next add; appendPage uses it only for the same session, in
    // single-user mode, and with an unchanged dropped count.
    FAppendPageNo = pageNo;
    FAppendSession = SessionID;
    FAppendDrops = LPageManager.DroppedChangeSets();
    return true;
  } catch (const EABSException& error) {
    FAppendPageNo = -1;
    FNoRoomSession = kInvalidSessionID;
    // A file that needs repair is no failure of this row: the caller must learn why.
    if (error.NativeError() == errors::kInterruptedCommitFound.Code) throw;
    return false;
  }
}

bool TABSDiskRecordManager::noRoomKnown(int32_t SessionID) const {
  // Always false in multi-user mode, since other users may free rows that this session cannot see.
  return FNoRoomSession == SessionID && !LPageManager.MultiUser() &&
         FNoRoomDrops == LPageManager.DroppedChangeSets();
}

TABSPinnedPage TABSDiskRecordManager::appendPage(int32_t SessionID) {
  if (FAppendPageNo < 0 || LPageManager.MultiUser() || FAppendSession != SessionID ||
      FAppendDrops != LPageManager.DroppedChangeSets())
    return {};
  TABSPinnedPage page;
  try {
    // A page that cannot be read is no failure: the empty result sends AddRecord on to the index.
    page = TABSPinnedPage(LPageManager.GetPage(SessionID, FAppendPageNo, kAnyPageType));
  } catch (const EABSException&) {
    return {};  // the page index decides
  }
  // The page must still belong to this table and have room: with 40 rows per page, a page holding
  // 39 rows fits and one holding 40 does not.
  const bool fits =
      holdsThisTablesRows(*page.Get()) &&
      TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage).RecordCount() <
          FMaxRecordsOnPage;
  if (!fits) return {};
  return page;
}

bool TABSDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         const TABSPageItemID& RecordID) {
  TABSPinnedPage page(LPageManager.GetPage(SessionID, RecordID.PageNo, ptTableRecord));
  LFieldManager.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  // A page that refuses the update gives false and leaves FTableState unchanged.
  if (!TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
           .UpdateRecord(FTempDiskRecordBuffer.data(), RecordID))
    return false;
  ++FTableState;
  return true;
}

bool TABSDiskRecordManager::DeleteRecord(int32_t SessionID, const TABSPageItemID& RecordID) {
  TABSPinnedPage page(LPageManager.GetPage(SessionID, RecordID.PageNo, ptTableRecord));
  TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (!view.DeleteRecord(RecordID)) return false;
  // A freed slot makes the no-room memo stale.
  FNoRoomSession = kInvalidSessionID;
  // The remaining count is read while the page is still pinned.
  const int32_t rowsLeft = view.RecordCount();
  --FRecordCount;
  ++FTableState;
  page.Release();
  // A page left empty is given back and forgotten as the append page; the index is then told 0
  // rows for it.
  if (rowsLeft == 0) {
    LPageManager.RemovePage(SessionID, RecordID.PageNo);
    if (RecordID.PageNo == FAppendPageNo) FAppendPageNo = -1;
  }
  FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo, rowsLeft);
  return true;
}

// --- Navigation --------------------------------------------------------------------------------

bool TABSDiskRecordManager::recordPageCheckWaived() const {
  // The header check is waived when record-page checking is off, when the header version is older
  // than kMinVersionWithoutRepair, or when the free-space map suppresses header errors; a page
  // manager that is not a disk one gets no waiver.
  if (!FCheckRecordPages) return true;
  const auto* disk = dynamic_cast<const TABSDiskPageManager*>(&LPageManager);
  if (!disk) return false;
  if (disk->DBHeader().Version < kMinVersionWithoutRepair) return true;
  const auto* map =
      dynamic_cast<const TABSDatabaseFreeSpaceManager*>(disk->DatabaseFreeSpaceManager());
  return map && map->GetSuppressDBHeaderErrors();
}

// The page's own header first: the waiver asks the page and free-space managers what they
// are, which costs more than the header on every row read.
bool TABSDiskRecordManager::holdsThisTablesRows(const TABSPage& Page) const {
  // A state above kMaxRecordPageState, another page type or another object id means the page holds
  // no rows of this table.
  return Page.GetPageState() <= kMaxRecordPageState && Page.GetPageType() == ptTableRecord &&
         Page.GetObjectID() == FTableID;
}

bool TABSDiskRecordManager::isTableRecordPage(const TABSPage& Page) const {
  return holdsThisTablesRows(Page) || recordPageCheckWaived();
}

TABSPinnedPage TABSDiskRecordManager::readNavigationPage(int32_t SessionID, int32_t PageNo) {
  TABSPinnedPage page(LPageManager.GetPage(SessionID, PageNo, kAnyPageType));
  // A foreign page comes back empty, and callers read that as having run past the end.
  if (!isTableRecordPage(*page.Get())) return TABSPinnedPage();
  return page;
}

void TABSDiskRecordManager::answerRow(TABSPage& Page, const TABSPageItemID& RecordID,
                                      TABSNavigationInfo& Info,
                                      const errors::TNativeMessage& Missing) {
  TABSSmallRecordPage view(Page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  // With no memory buffer, only the position moves; a slot that cannot be read raises Missing.
  if (Info.RecordBuffer) {
    if (!view.GetRecordBuffer(RecordID, FTempDiskRecordBuffer.data())) errors::Raise(Missing);
    LFieldManager.DiskRecordBufferToMemRecordBuffer(FTempDiskRecordBuffer.data(),
                                                    Info.RecordBuffer);
  }
  Info.RecordID = RecordID;
  // Clearing both edge flags makes the next call step on from this row.
  Info.FirstPosition = false;
  Info.LastPosition = false;
}

TABSGetRecordResult TABSDiskRecordManager::readEdgeRow(int32_t SessionID, bool Last,
                                                       TABSNavigationInfo& Info) {
  int32_t pageNo = -1;
  const bool any = Last ? FRecordPageIndex->GetLastRecordPage(SessionID, pageNo)
                        : FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo);
  // With no pages, moving back from after the last row gives grrBOF and moving forward from before
  // the first row gives grrEOF.
  if (!any) return Last ? grrBOF : grrEOF;
  TABSPinnedPage page = readNavigationPage(SessionID, pageNo);
  if (!page) return Last ? grrBOF : grrEOF;
  TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  const TABSPageItemID id = Last ? view.GetLastRecordID() : view.GetFirstRecordID();
  answerRow(*page.Get(), id, Info, errors::kRecordSlotUnreadable);
  return grrOK;
}

TABSGetRecordResult TABSDiskRecordManager::readNext(int32_t SessionID, TABSNavigationInfo& Info) {
  const TABSPageItemID current = Info.RecordID;
  {
    // Scoped so that this page is unpinned before the next page is pinned.
    TABSPinnedPage page = readNavigationPage(SessionID, current.PageNo);
    if (!page) return grrEOF;
    TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    TABSPageItemID next;
    if (view.GetNextRecordID(current, next)) {
      answerRow(*page.Get(), next, Info, errors::kRecordSlotUnreadable);
      return grrOK;
    }
  }
  int32_t nextPageNo = -1;
  if (!FRecordPageIndex->GetNextRecordPage(SessionID, current.PageNo, nextPageNo)) return grrEOF;
  TABSPinnedPage page = readNavigationPage(SessionID, nextPageNo);
  if (!page) return grrEOF;
  TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  // Pages in the index are expected to hold rows, since DeleteRecord removes a page once it is
  // empty.
  if (view.RecordCount() == 0) errors::Raise(errors::kNoFirstRecordOnNextPage);
  answerRow(*page.Get(), view.GetFirstRecordID(), Info, errors::kRecordSlotUnreadable);
  return grrOK;
}

TABSGetRecordResult TABSDiskRecordManager::readPrior(int32_t SessionID, TABSNavigationInfo& Info) {
  const TABSPageItemID current = Info.RecordID;
  {
    TABSPinnedPage page = readNavigationPage(SessionID, current.PageNo);
    // A row whose page is gone: the step back starts from after the last row.
    if (!page) return readEdgeRow(SessionID, true, Info);
    TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
    TABSPageItemID prior;
    if (view.GetPriorRecordID(current, prior)) {
      answerRow(*page.Get(), prior, Info, errors::kRecordSlotUnreadable);
      return grrOK;
    }
  }
  int32_t priorPageNo = -1;
  // No earlier page in the index means the start was passed.
  if (!FRecordPageIndex->GetPriorRecordPage(SessionID, current.PageNo, priorPageNo)) return grrBOF;
  TABSPinnedPage page = readNavigationPage(SessionID, priorPageNo);
  if (!page) return grrBOF;
  TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (view.RecordCount() == 0) errors::Raise(errors::kNoLastRecordOnPriorPage);
  answerRow(*page.Get(), view.GetLastRecordID(), Info, errors::kRecordSlotUnreadable);
  return grrOK;
}

// A row whose page was given back (a rolled-back insert, a delete by another cursor) is gone:
// its page may be past the file's end or hold anything. A page the table still lists that
// cannot be read is damage, and raises.
TABSGetRecordResult TABSDiskRecordManager::readCurrent(int32_t SessionID,
                                                       TABSNavigationInfo& Info) {
  TABSPinnedPage page;
  try {
    page = readNavigationPage(SessionID, Info.RecordID.PageNo);
  } catch (const EABSException&) {
    // A page the index no longer lists is a gone row and gives grrError; a listed page that fails
    // to read is rethrown.
    uint16_t count = 0;
    if (!FRecordPageIndex->FindPage(SessionID, Info.RecordID.PageNo, count)) return grrError;
    throw;
  }
  if (!page) return grrError;
  TABSSmallRecordPage view(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage);
  // An empty slot gives grrError; answerRow then reads the slot again into the same buffer.
  if (!view.GetRecordBuffer(Info.RecordID, FTempDiskRecordBuffer.data())) return grrError;
  answerRow(*page.Get(), Info.RecordID, Info, errors::kRecordSlotUnreadable);
  return grrOK;
}

void TABSDiskRecordManager::GetRecordBuffer(int32_t SessionID, TABSNavigationInfo& Info) {
  TABSGetRecordResult result = grrError;
  // No rows gives grrEOF whatever the position. Before the first row, grmNext reads the first row
  // and grmPrior gives grrBOF; after the last row, grmNext gives grrEOF and grmPrior reads the
  // last row. Any other mode at an edge gives grrError.
  if (FRecordCount == 0) {
    result = grrEOF;
  } else if (Info.FirstPosition) {
    result = Info.GetRecordMode == grmNext    ? readEdgeRow(SessionID, false, Info)
             : Info.GetRecordMode == grmPrior ? grrBOF
                                              : grrError;
  } else if (Info.LastPosition) {
    result = Info.GetRecordMode == grmNext    ? grrEOF
             : Info.GetRecordMode == grmPrior ? readEdgeRow(SessionID, true, Info)
                                              : grrError;
  } else if (Info.GetRecordMode == grmNext) {
    result = readNext(SessionID, Info);
  } else if (Info.GetRecordMode == grmPrior) {
    result = readPrior(SessionID, Info);
  } else {
    result = readCurrent(SessionID, Info);
  }
  Info.GetRecordResult = result;
}

int TABSDiskRecordManager::CompareRecordID(const TABSPageItemID& RecordID1,
                                           const TABSPageItemID& RecordID2) {
  // Rows are ordered by page number, then by slot on the page.
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

// --- Record numbers ------------------------------------------------------------------------

int64_t TABSDiskRecordManager::GetApproximateRecNo(int32_t, const TABSPageItemID&) {
  // The record argument is ignored: the answer is always half the row count.
  return FRecordCount / 2;
}

void TABSDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TABSPageItemID& RecordID) {
  int32_t pageNo = -1, recNoOnPage = 0;
  // The index turns a table-wide number into a page and a position on it; the page then turns the
  // position into a slot id.
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo, pageNo, recNoOnPage);
  TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, ptTableRecord));
  RecordID = TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
                 .GetRecordID(recNoOnPage);
}

int64_t TABSDiskRecordManager::GetRecNo(int32_t SessionID, const TABSPageItemID& RecordID) {
  int32_t recNoOnPage = 0;
  {
    TABSPinnedPage page(LPageManager.GetPage(SessionID, RecordID.PageNo, ptTableRecord));
    recNoOnPage = TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage)
                      .GetRecNoOnPage(RecordID);
  }
  // Adds the page's offset from the index to the row's position on its page.
  return FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, recNoOnPage);
}

// --- Whole-table operations --------------------------------------------------------------------

void TABSDiskRecordManager::removeAllRecordPages(int32_t SessionID) {
  FAppendPageNo = -1;
  FNoRoomSession = kInvalidSessionID;
  // The whole index walk finishes before any page is given back.
  std::vector<int32_t> pages;
  int32_t pageNo = -1;
  for (bool any = FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo); any;
       any = FRecordPageIndex->GetNextRecordPage(SessionID, pageNo, pageNo))
    pages.push_back(pageNo);
  for (const int32_t page : pages) LPageManager.RemovePage(SessionID, page);
}

void TABSDiskRecordManager::Empty(int32_t SessionID) {
  removeAllRecordPages(SessionID);
  FRecordPageIndex->EmptyIndex(SessionID);
  // Empty keeps the index and clears it; Delete drops the index.
  FRecordCount = 0;
  // The state keeps rising: back at an earlier value, it would let pages and positions cached
  // for the rows before the emptying pass for current.
  ++FTableState;
}

void TABSDiskRecordManager::Delete(int32_t SessionID) {
  removeAllRecordPages(SessionID);
  FRecordPageIndex->DropIndex(SessionID);
  // Reopened with -1 as the root rather than the dropped one.
  FRecordPageIndex->OpenIndex(-1);
  FRecordCount = 0;
}

// A page freed is stamped invalid before the map frees it, so the page's own header tells
// most; the map also leaves out pages freed by a writer that ended before stamping them. A
// repair's source does without the map, which may be what is damaged.
bool TABSDiskRecordManager::isPageInUse(int32_t PageNo) const {
  // With no disk page manager or no free-space map, every page counts as in use. Map pages never
  // count, and a repair's source counts every page.
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&LPageManager);
  if (!disk) return true;
  auto* map = dynamic_cast<TABSDatabaseFreeSpaceManager*>(disk->DatabaseFreeSpaceManager());
  if (!map) return true;
  if (map->IsMapPage(PageNo)) return false;
  if (disk->Settings().RepairSource) return true;
  return map->GetPageUsageFromPFS(PageNo);
}

std::vector<std::pair<int32_t, int32_t>> TABSDiskRecordManager::scanRecordPages(
    int32_t SessionID, int32_t SkipPageNo) {
  std::vector<std::pair<int32_t, int32_t>> pages;
  const int32_t pageCount = LPageManager.PageCount();
  // Pages from 1 to PageCount - 1 are scanned, skipping SkipPageNo and any page with no rows.
  for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
    if (pageNo == SkipPageNo || !isPageInUse(pageNo)) continue;
    try {
      TABSPinnedPage page(LPageManager.GetPage(SessionID, pageNo, kAnyPageType));
      if (page->GetObjectID() != FTableID || page->GetPageType() != ptTableRecord ||
          page->GetPageState() > kMaxRecordPageState)
        continue;
      const int32_t rows =
          TABSSmallRecordPage(*page.Get(), FDiskRecordBufferSize, FMaxRecordsOnPage).RecordCount();
      page.Release();
      if (rows > 0) pages.emplace_back(pageNo, rows);
    } catch (const EABSException&) {
      // An unreadable page is no record page of this table.
    }
  }
  return pages;
}

void TABSDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  // The new index is built beside the old one and replaces it only after every page is set, so a
  // failure part way leaves the old index and count.
  auto index = std::make_unique<TABSBTreeRecordPageIndex>(LPageManager, FMaxRecordsOnPage);
  index->CreateIndex(SessionID);
  int64_t recordCount = 0;
  // The new index's root page is not scanned as a record page.
  for (const auto& [pageNo, rows] : scanRecordPages(SessionID, index->RootPageNo())) {
    index->SetPage(SessionID, pageNo, static_cast<uint16_t>(rows));
    recordCount += rows;
  }
  FRecordPageIndex = std::move(index);
  FRecordCount = recordCount;
}

void TABSDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  FRecordPageIndex->Validate(SessionID, FRecordCount);
}

void TABSDiskRecordManager::ValidateRecordPages(int32_t SessionID) {
  ValidateRecordPageIndex(SessionID);
  const std::vector<std::pair<int32_t, int32_t>> found =
      scanRecordPages(SessionID, FRecordPageIndex->RootPageNo());
  // On a mismatch, raises with the row total of the scan and the kept count.
  if (FRecordPageIndex->Entries(SessionID) != found) {
    int64_t rows = 0;
    for (const auto& entry : found) rows += entry.second;
    errors::Raise(errors::kInvalidRecordPageIndexOrMostUpdated, {rows, FRecordCount});
  }
}

// --- Persistent state ------------------------------------------------------------------------

void TABSDiskRecordManager::LoadMetadata(TABSStream& Stream) {
  uint8_t root[4];
  // The root page number is stored as four little-endian bytes.
  Stream.ReadBuffer(root, sizeof root);
  FRecordPageIndex->OpenIndex(GetInt32LE(root));
}

void TABSDiskRecordManager::SaveMetadata(TABSStream& Stream) {
  uint8_t root[4];
  PutInt32LE(root, FRecordPageIndex->RootPageNo());
  Stream.WriteBuffer(root, sizeof root);
}

void TABSDiskRecordManager::LoadMostUpdated(const uint8_t* Buf, int32_t& Offset) {
  FTableState = GetInt32LE(Buf + Offset);
  // FTableState takes the first four bytes and the row count the next four, read as unsigned; the
  // offset then moves on by MostUpdatedSize.
  FRecordCount = static_cast<int64_t>(GetUInt32LE(Buf + Offset + 4));
  Offset += MostUpdatedSize;
}

void TABSDiskRecordManager::SaveMostUpdated(uint8_t* Buf, int32_t& Offset) {
  PutInt32LE(Buf + Offset, FTableState);
  PutUInt32LE(Buf + Offset + 4, static_cast<uint32_t>(FRecordCount));
  Offset += MostUpdatedSize;
}

// --- Record-bitmap numbering -------------------------------------------------------------------

int64_t TABSDiskRecordManager::GetRecordBitmapNo(const TABSPageItemID& RecordID) const {
  // With 40 rows per page, page 3 slot 5 gives 3 * 40 + 5 = 125, and GetRecordIDByBitmapNo(125)
  // gives back page 3 slot 5.
  return static_cast<int64_t>(RecordID.PageNo) * FMaxRecordsOnPage + RecordID.PageItemNo;
}

TABSPageItemID TABSDiskRecordManager::GetRecordIDByBitmapNo(int64_t BitmapNo) const {
  TABSPageItemID id;
  id.PageNo = static_cast<int32_t>(BitmapNo / FMaxRecordsOnPage);
  id.PageItemNo = static_cast<uint16_t>(BitmapNo % FMaxRecordsOnPage);
  return id;
}

int64_t TABSDiskRecordManager::GetRecordBitmapSize(int32_t SessionID) {
  int32_t lastPageNo = -1;
  // With no pages the size is 1; with the last page at 9 and 40 rows per page, the size is (9 + 1)
  // * 40 = 400.
  if (!FRecordPageIndex->GetLastRecordPage(SessionID, lastPageNo)) return 1;
  return (static_cast<int64_t>(lastPageNo) + 1) * FMaxRecordsOnPage;
}

}  // namespace zev
