// BLOB storage on real database files: the stored forms at the page limits, the page list,
// the small-page item IDs, the cursor streams with posting and cancelling, direct copies,
// round trips of every compression algorithm on an encrypted file (read again by a second
// process), partial reads, and a long run of random row changes after which every BLOB page
// of the file is reached by a value and every value reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/codecs/ZEVChecksum.h"
#include "engine/cursors/ZEVCursor.h"
#include "engine/pagecache/ZEVFreeSpaceManager.h"
#include "engine/pages/ZEVBlobErrors.h"
#include "engine/pages/ZEVSmallBlobPage.h"
#include "tests/engine/cursors/CursorTestSupport.h"
#include "tests/engine/managers/BlobTestSupport.h"
#include "tests/support/TestSupport.h"

#ifndef ZEV_BLOB_RANDOM_OPERATIONS
#define ZEV_BLOB_RANDOM_OPERATIONS 10000
#endif

namespace {

using namespace zev;
using namespace blobtest;

// Reads the BLOB identifier stored in the kDoc field of the cursor's current record buffer, so it
// reflects the row last positioned on or edited, not the stored row.
TABSPageItemID blobID(TABSLocalSession& Session, TABSLocalCursor& Cursor) {
  return docsTable(Session).BlobManager().GetBlobID(Cursor.CurrentRecordBuffer(), kDoc);
}

// Lists the distinct pages one value occupies. Sorting and removing duplicates makes the size a
// page count even if CollectValuePages reports a page more than once.
std::vector<int32_t> valuePages(TABSLocalSession& Session, const TABSPageItemID& ID) {
  std::vector<int32_t> pages;
  docsTable(Session).BlobManager().CollectValuePages(Session.SessionID(), ID, pages);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

// Answers from the free-space map's usage bit, so a freed page reads false even if its bytes on
// disk are unchanged.
bool pageInUse(TABSLocalSession& Session, int32_t PageNo) {
  auto* map = dynamic_cast<TABSDatabaseFreeSpaceManager*>(
      Session.DatabaseData().DiskPageManager()->DatabaseFreeSpaceManager());
  return map->GetPageUsageFromPFS(PageNo);
}

// The pages of the file in use whose header says BLOB page.
std::vector<int32_t> blobPagesInFile(TABSLocalSession& Session) {
  // Scans every page in ascending order, so the result is sorted. Map pages and pages the map
  // marks free are skipped before any read, and only the page header is read to check the page
  // type.
  TABSDiskPageManager& pages = *Session.DatabaseData().DiskPageManager();
  auto* map = dynamic_cast<TABSDatabaseFreeSpaceManager*>(pages.DatabaseFreeSpaceManager());
  std::vector<int32_t> found;
  const int32_t total = pages.DBHeader().TotalPageCount;
  for (int32_t n = 0; n < total; ++n) {
    if (map->IsMapPage(n) || !map->GetPageUsageFromPFS(n)) continue;
    uint8_t header[TABSDiskPageHeader::Size];
    pages.ReadPageRegion(header, n, 0, TABSDiskPageHeader::Size);
    if (GetUInt16LE(header + TABSDiskPageHeader::PageTypeOffset) == ptTableBlob) found.push_back(n);
  }
  return found;
}

// The native code of the EABSException F raises, 0 when it raises none.
template <class F>
int nativeErrorOf(F&& Call) {
  try {
    Call();
  } catch (const EABSException& error) {
    return error.NativeError();
  }
  return 0;
}

// The usable bytes of one page; the stored-form limits in these tests are written in terms of it.
int32_t pageDataSize(TABSLocalSession& Session) {
  return Session.DatabaseData().DiskPageManager()->PageDataSize();
}

class BlobStorageTest : public ::testing::Test {
 protected:
  // Creates a fresh file with whatever Algorithm, Mode and Encrypted a test set on File
  // beforehand, then connects and opens the docs table. This is why tests set those fields before
  // calling open.
  void open(int32_t PageSize = 4096) {
    File.Path = Dir.File("docs.abs");
    File.PageSize = PageSize;
    createDocs(File);
    Session = connect(File);
    Cursor = openDocs(*Session);
    D = pageDataSize(*Session);
  }
  // The cursor is released before the session it was opened from.
  void TearDown() override {
    Cursor.reset();
    Session.reset();
  }

  testsupport::TTempDir Dir;
  TDocsFile File;
  std::unique_ptr<TABSLocalSession> Session;
  std::unique_ptr<TABSLocalCursor> Cursor;
  // Page data size of the open file, filled by open; tests derive value sizes from it rather than
  // from the page size.
  int32_t D = 0;
};

// --- Stored forms ---------------------------------------------------------------------------------

TEST_F(BlobStorageTest, TheLargestSmallValueFillsAFreshPageAndOneByteMoreGoesLargeOnTwoPages) {
  open();
  // D - 25 is the largest value the test expects to fit as a small item on an empty page; D - 24
  // is one byte more and must go large.
  const Bytes small = patterned(static_cast<size_t>(D - 25), 1);
  const Bytes large = patterned(static_cast<size_t>(D - 24), 2);
  insertDoc(*Cursor, 1, small);
  insertDoc(*Cursor, 2, large);

  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const TABSPageItemID smallID = blobID(*Session, *Cursor);
  // Any item number other than kLargeBlobItemNo marks a small item.
  EXPECT_NE(smallID.PageItemNo, kLargeBlobItemNo);
  {
    TABSPinnedPage page(Session->DatabaseData().DiskPageManager()->GetPage(
        Session->SessionID(), smallID.PageNo, ptTableBlob));
    // The small item's data ends at offset D - 1, so the page has no room left for the one extra
    // byte of the large value.
    EXPECT_EQ(TABSSmallBlobPage(page.Get()).EndOffset(), D - 1);
  }
  ASSERT_TRUE(gotoDoc(*Cursor, 2));
  const TABSPageItemID largeID = blobID(*Session, *Cursor);
  EXPECT_EQ(largeID.PageItemNo, kLargeBlobItemNo);
  // A value one byte too big for a small page takes two pages: the first page holds less than D
  // data bytes, so the overflow needs a second.
  EXPECT_EQ(valuePages(*Session, largeID).size(), 2u);
  EXPECT_EQ(readDoc(*Cursor, 1), small);
  EXPECT_EQ(readDoc(*Cursor, 2), large);
}

// Data ending exactly at a page end puts the list on a page of its own; a list that does not
// fit where it starts goes on over linked pages. Freeing removes every page of the value.
struct TLargeCase {
  const char* Name;
  int32_t PageSize;
  // With DataPagesAfterFirst = 1 on 4096-byte pages, the value fills the first page from
  // kLargeBlobFirstDataOffset plus one whole page, giving 2 data pages.
  int64_t DataPagesAfterFirst;  // full data pages after the first
  int64_t Extra;                // bytes on one more page (0: data ends at a page end)
  size_t ListPages;             // pages the list occupies
  // Distinct pages the value occupies, data and list together. A list page that also holds the
  // last data bytes counts once.
  size_t TotalPages;
};

class LargeValueTest : public BlobStorageTest, public ::testing::WithParamInterface<TLargeCase> {};

TEST_P(LargeValueTest, StoresReadsAndFreesEveryPage) {
  const TLargeCase& c = GetParam();
  open(c.PageSize);
  // Size = the data room of the first page plus whole pages plus Extra. For ListAfterTheData: (D -
  // kLargeBlobFirstDataOffset) + D + 100 bytes spans 3 data pages.
  const int64_t size = (D - kLargeBlobFirstDataOffset) + c.DataPagesAfterFirst * D + c.Extra;
  const Bytes value = patterned(static_cast<size_t>(size), 3);
  insertDoc(*Cursor, 1, value);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const TABSPageItemID id = blobID(*Session, *Cursor);
  ASSERT_EQ(id.PageItemNo, kLargeBlobItemNo);

  TABSBlobItemHeader header;
  std::vector<int32_t> pages = valuePages(*Session, id);
  EXPECT_EQ(pages.size(), c.TotalPages);
  {
    TABSPinnedPage first(Session->DatabaseData().DiskPageManager()->GetPage(
        Session->SessionID(), id.PageNo, ptTableBlob));
    TABSBlobPageListLocator locator;
    // The locator sits at a fixed offset in the first page and gives the data page count and where
    // the page list starts.
    locator.Load(first->PageData() + TABSBlobPageListLocator::OffsetInFirstPage);
    EXPECT_EQ(locator.PageCount, LargeBlobPageCount(size, D));
    // PageCount counts data pages only. When Extra > 0 the list starts on the last data page, so
    // one page is shared. For ListOverLinkedPages: 300 data + 3 list − 1 shared = 302. For
    // ListOwnPageThenLinked: 300 + 2 − 0 = 302.
    EXPECT_EQ(static_cast<size_t>(locator.PageCount) + c.ListPages - (c.Extra > 0 ? 1 : 0),
              c.TotalPages);
    if (c.Extra == 0) {
      // A value ending exactly at a page end leaves no room there, so the list starts at offset 0
      // of a page of its own.
      EXPECT_EQ(locator.Offset, 0);
    }
  }
  EXPECT_EQ(readDoc(*Cursor, 1), value);

  deleteDoc(*Cursor, 1);
  // Pages are captured before the delete; each must then be marked free in the map.
  for (const int32_t page : pages) EXPECT_FALSE(pageInUse(*Session, page)) << page;
  // No BLOB-typed page may remain in use anywhere in the file, which also catches list pages
  // valuePages might not report.
  EXPECT_TRUE(blobPagesInFile(*Session).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LargeValueTest,
    ::testing::Values(
        TLargeCase{"ListOnAPageOfItsOwn", 4096, 1, 0, 1, 3},
        TLargeCase{"ListAfterTheData", 4096, 1, 100, 1, 3},
        // 1024-byte pages hold 246 entries: 300 data pages need a second list page.
        TLargeCase{"ListOverLinkedPages", 1024, 298, 900, 3, 302},
        TLargeCase{"ListOwnPageThenLinked", 1024, 299, 0, 2, 302}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- Small pages ------------------------------------------------------------------------------------

TEST_F(BlobStorageTest, ANewItemTakesTheFirstFreeIdFromTheCountOn) {
  open();
  for (int32_t id = 1; id <= 3; ++id) insertDoc(*Cursor, id, patterned(100, id));
  ASSERT_TRUE(gotoDoc(*Cursor, 2));
  // The three 100-byte values share one small page as items 0, 1 and 2, so doc 2 is item 1.
  EXPECT_EQ(blobID(*Session, *Cursor).PageItemNo, 1);
  deleteDoc(*Cursor, 2);  // items 0 and 2 remain
  insertDoc(*Cursor, 4, patterned(100, 4));
  ASSERT_TRUE(gotoDoc(*Cursor, 4));
  // The freed item 1 is not reused; the new item takes the next number after the highest, 3.
  EXPECT_EQ(blobID(*Session, *Cursor).PageItemNo, 3);
  for (int32_t id : {1, 3, 4}) EXPECT_EQ(readDoc(*Cursor, id), patterned(100, id));
}

TEST_F(BlobStorageTest, ItemIdsPass255BecauseReadersCouldTakeItForALargeValue) {
  // 16384-byte pages with 4-byte values so that all 260 items fit on one page and the numbering
  // runs past 255.
  open(16384);
  for (int32_t id = 0; id < 260; ++id) insertDoc(*Cursor, id, patterned(4, id));
  std::set<uint16_t> items;
  Cursor->InternalFirst();
  while (Cursor->GetRecordBuffer(grmNext) == grrOK) items.insert(blobID(*Session, *Cursor).PageItemNo);
  // No item may carry kAmbiguousBlobItemNo. With one number skipped, 260 items reach 256.
  EXPECT_EQ(items.count(kAmbiguousBlobItemNo), 0u);
  EXPECT_EQ(items.count(256), 1u);
  EXPECT_EQ(readDoc(*Cursor, 255), patterned(4, 255));
}

TEST_F(BlobStorageTest, RemovingTheOnlyItemRemovesThePageAndItsIndexEntry) {
  open();
  insertDoc(*Cursor, 1, patterned(50, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const int32_t page = blobID(*Session, *Cursor).PageNo;
  TABSBTreeBlobPageIndex& index = docsTable(*Session).BlobManager().BlobPageIndex();
  // The index records 22 bytes of item overhead plus the 50 data bytes as the page's allocated
  // space.
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(Session->SessionID(), page), 22 + 50);
  deleteDoc(*Cursor, 1);
  // -1 means the page no longer has an entry in the BLOB page index.
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(Session->SessionID(), page), -1);
  EXPECT_FALSE(pageInUse(*Session, page));
}

// --- Streams, posting, cancelling ---------------------------------------------------------------

TEST_F(BlobStorageTest, AnEmptyValueWrittenAndPostedIsNullAndFreesTheOldValue) {
  open();
  insertDoc(*Cursor, 1, patterned(5000, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const std::vector<int32_t> old = valuePages(*Session, blobID(*Session, *Cursor));
  // Posting an empty value stores a NULL field rather than an empty item, and frees the 5000-byte
  // value's pages.
  updateDoc(*Cursor, 1, {});
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  EXPECT_TRUE(IsFieldNull(Cursor->CurrentRecordBuffer(), kDoc));
  const TABSPageItemID id = blobID(*Session, *Cursor);
  EXPECT_EQ(id.PageNo, -1);
  // The NULL identifier: no page (-1) and item number 0xFFFF.
  EXPECT_EQ(id.PageItemNo, 0xFFFF);
  for (const int32_t page : old) EXPECT_FALSE(pageInUse(*Session, page));
  EXPECT_TRUE(readCurrent(*Cursor).empty());
}

TEST_F(BlobStorageTest, AReadStreamRefusesWritesAndOnlyOneWriteStreamPerField) {
  open();
  insertDoc(*Cursor, 1, patterned(10, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  Cursor->InternalEdit();
  TABSLocalBLOBStream* reader = Cursor->InternalCreateBlobStream(kDoc, bomRead, {.ToEdit = true});
  // Two read streams on the same field may coexist.
  TABSLocalBLOBStream* second = Cursor->InternalCreateBlobStream(kDoc, bomRead, {.ToEdit = true});
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(second, nullptr);
  const uint8_t byte = 7;
  // A read stream refuses Write with 10115 and SetSize with 10116.
  EXPECT_EQ(nativeErrorOf([&] { reader->Write(&byte, 1); }), 10115);
  EXPECT_EQ(nativeErrorOf([&] { reader->SetSize(0); }), 10116);
  Cursor->InternalCreateBlobStream(kDoc, bomWrite, {.ToEdit = true});
  // Once a write stream exists on the field, asking for a read-write stream on it raises 10115.
  EXPECT_EQ(nativeErrorOf(
                [&] { Cursor->InternalCreateBlobStream(kDoc, bomReadWrite, {.ToEdit = true}); }),
            10115);
  // Cancelling the edit and closing the field must leave no stream open, including the two read
  // streams.
  Cursor->InternalCancel(false);
  Cursor->InternalCloseBLOB(kDoc);
  EXPECT_EQ(Cursor->BLOBStreamCount(), 0u);
}

TEST_F(BlobStorageTest, CancellingAfterAWriteKeepsTheStoredValueAndIdentifier) {
  open();
  const Bytes value = patterned(3000, 1);
  insertDoc(*Cursor, 1, value);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const TABSPageItemID before = blobID(*Session, *Cursor);
  Cursor->InternalEdit();
  TABSLocalBLOBStream* stream = Cursor->InternalCreateBlobStream(kDoc, bomWrite, {.ToEdit = true});
  const Bytes other = patterned(70000, 2);
  // 70000 bytes would force a different stored form than the 3000-byte value, so an unchanged
  // identifier shows nothing of the write was kept.
  stream->WriteBuffer(other.data(), static_cast<int64_t>(other.size()));
  Cursor->InternalCancel(false);
  EXPECT_EQ(Cursor->BLOBStreamCount(), 0u);
  // Cancelling also drops the manager's caches, so no buffered copy of the written data survives.
  EXPECT_EQ(docsTable(*Session).BlobManager().CacheCount(), 0u);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  EXPECT_EQ(blobID(*Session, *Cursor).PageNo, before.PageNo);
  EXPECT_EQ(blobID(*Session, *Cursor).PageItemNo, before.PageItemNo);
  EXPECT_EQ(readCurrent(*Cursor), value);
}

TEST_F(BlobStorageTest, ANullFieldReadsEmptyAndItsDeleteLeavesTheNamedValue) {
  open();
  insertDoc(*Cursor, 1, patterned(200, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const TABSPageItemID id = blobID(*Session, *Cursor);
  // Only the buffer's null flag is set, with no edit, so the stored row keeps its value.
  SetFieldNull(Cursor->CurrentRecordBuffer(), kDoc, true);
  EXPECT_TRUE(readCurrent(*Cursor).empty());
  TABSDiskBlobManager& manager = docsTable(*Session).BlobManager();
  // Deleting through a buffer whose field is NULL frees nothing: the page of the value the
  // identifier still names stays in use.
  manager.DeleteBlob(Session->SessionID(), Cursor->CurrentRecordBuffer(), kDoc);
  EXPECT_TRUE(pageInUse(*Session, id.PageNo));
  // Reading the row again loads the stored buffer, where the field was never NULL.
  EXPECT_EQ(readDoc(*Cursor, 1), patterned(200, 1));
}

TEST_F(BlobStorageTest, MakingTheFieldNullAndPostingFreesTheValue) {
  open();
  insertDoc(*Cursor, 1, patterned(200, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  const int32_t page = blobID(*Session, *Cursor).PageNo;
  Cursor->InternalEdit();
  SetFieldNull(Cursor->CurrentRecordBuffer(), kDoc, true);
  Cursor->InternalPost(false);
  ASSERT_EQ(Cursor->ErrorCode(), 0);
  EXPECT_FALSE(pageInUse(*Session, page));
  EXPECT_TRUE(blobPagesInFile(*Session).empty());
}

TEST_F(BlobStorageTest, DestroyingTheManagerWithACacheLeftRaises20150) {
  open();
  insertDoc(*Cursor, 1, patterned(200, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  TABSDiskBlobManager& manager = docsTable(*Session).BlobManager();
  // With no cache held, Destroy succeeds.
  EXPECT_NO_THROW(manager.Destroy());
  // ReadBlob leaves a cache tied to this record buffer, which makes the next Destroy raise 20150
  // until ClearBlobInRecordBuffer releases it.
  manager.ReadBlob(Session->SessionID(), Cursor->CurrentRecordBuffer(), kDoc);
  EXPECT_EQ(nativeErrorOf([&] { manager.Destroy(); }), 20150);
  manager.ClearBlobInRecordBuffer(Cursor->CurrentRecordBuffer(), kDoc, false);
  EXPECT_NO_THROW(manager.Destroy());
}

// The check also runs when the last cursor closes the table: a value read into a buffer that
// never gave it back is reported, and the table still closes and opens again.
TEST_F(BlobStorageTest, ClosingTheTableWithACacheLeftRaises20150AndStillCloses) {
  open();
  insertDoc(*Cursor, 1, patterned(200, 1));
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  // A private copy of the record buffer that no cursor will ever clear, so the cache ReadBlob
  // makes for it stays behind.
  std::vector<uint8_t> stray(Cursor->CurrentRecordBuffer(),
                             Cursor->CurrentRecordBuffer() + Cursor->Layout().RecordBufferSize);
  docsTable(*Session).BlobManager().ReadBlob(Session->SessionID(), stray.data(), kDoc);
  // CloseTable reports the leftover cache as 20150 but still finishes closing.
  EXPECT_EQ(nativeErrorOf([&] { Cursor->CloseTable(); }), 20150);
  EXPECT_FALSE(Cursor->IsOpen());
  Cursor = openDocs(*Session);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  // After reopening, the table starts with no caches, so the stray one was discarded on close.
  EXPECT_EQ(docsTable(*Session).BlobManager().CacheCount(), 0u);
}

TEST_F(BlobStorageTest, ADirectCopyMovesTheStoredBytesToAnotherRow) {
  File.Algorithm = acaZLIB;
  File.Mode = 6;
  open();
  const Bytes value = patterned(300000, 9);
  insertDoc(*Cursor, 1, value);
  // A second cursor on the same table builds the target row while the first stays on row 1.
  auto target = openDocs(*Session);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  target->InternalInitRecord(target->CurrentRecordBuffer(), true);
  TABSVariant id;
  id.SetAsInteger(2);
  target->FieldAccess().SetFieldValue(id, kId, target->CurrentRecordBuffer());
  // Copies the stored form of row 1's value into the target buffer's kDoc field without the test
  // reading it first.
  target->CopyBlobFieldValue(*Cursor, kDoc, kDoc);
  target->InternalPost(true);
  ASSERT_EQ(target->ErrorCode(), 0);
  // The copy and post leave no cache behind in the manager.
  EXPECT_EQ(docsTable(*Session).BlobManager().CacheCount(), 0u);
  EXPECT_EQ(readDoc(*Cursor, 2), value);
  deleteDoc(*Cursor, 1);
  // Row 2 still reads back after row 1 is deleted, so the copy has pages of its own.
  EXPECT_EQ(readDoc(*Cursor, 2), value);
}

// --- Round trips ----------------------------------------------------------------------------------

struct TRoundTrip {
  TABSCompressionAlgorithm Algorithm;
  uint8_t Mode;
};

class RoundTripTest : public BlobStorageTest, public ::testing::WithParamInterface<TRoundTrip> {};

const std::vector<size_t>& roundTripSizes() {
  // From empty through one page to a 20 MiB value, so every stored form and several compressed
  // blocks occur.
  static const std::vector<size_t> sizes = {0, 1, 4096, 102400, 1048576, 20 * 1048576};
  return sizes;
}

uint32_t crcOf(const Bytes& Value) { return CalcCRC32(0, Value.data(), Value.size()); }

// Runs in a separate process: opens the encrypted file named by the first argument and signals one
// "id size crc" line per row, then "end".
TEST_HELPER(read_docs) {
  TDocsFile file;
  file.Path = Args.at(0);
  // The file was created encrypted, so the reader must open it the same way.
  file.Encrypted = true;
  auto session = connect(file);
  auto cursor = openDocs(*session);
  cursor->InternalFirst();
  while (cursor->GetRecordBuffer(grmNext) == grrOK) {
    const Bytes value = readCurrent(*cursor);
    testsupport::Signal(std::to_string(idOf(*cursor)) + " " + std::to_string(value.size()) + " " +
                        std::to_string(crcOf(value)));
  }
  testsupport::Signal("end");
  return 0;
}

TEST_P(RoundTripTest, EveryValueReadsBackByteForByteHereAndInAnotherProcess) {
  File.Algorithm = GetParam().Algorithm;
  File.Mode = GetParam().Mode;
  File.Encrypted = true;
  open();
  const std::vector<size_t>& sizes = roundTripSizes();
  for (size_t i = 0; i < sizes.size(); ++i)
    insertDoc(*Cursor, static_cast<int32_t>(i), patterned(sizes[i], static_cast<uint32_t>(i)));
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const Bytes value = patterned(sizes[i], static_cast<uint32_t>(i));
    // The comparison is reduced to a bool so that a mismatch on multi-megabyte values does not
    // print them byte by byte.
    EXPECT_EQ(readDoc(*Cursor, static_cast<int32_t>(i)) == value, true) << sizes[i];
    expected.push_back(std::to_string(i) + " " + std::to_string(value.size()) + " " +
                       std::to_string(crcOf(value)));
  }
  // Cursor and session are closed so the helper process opens the file on its own.
  Cursor.reset();
  Session.reset();
  testsupport::THelperProcess reader("read_docs", {File.Path});
  std::vector<std::string> lines;
  // An empty line ends the loop too, so a helper that dies before "end" cannot hang the test.
  for (std::string line = reader.ReadLine(); !line.empty() && line != "end"; line = reader.ReadLine())
    lines.push_back(line);
  EXPECT_EQ(reader.Wait(), 0);
  // Both lists are sorted so that the order in which the helper visits rows does not matter.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, RoundTripTest,
                         ::testing::Values(TRoundTrip{acaNone, 0}, TRoundTrip{acaZLIB, 1},
                                           TRoundTrip{acaBZIP, 1}),
                         [](const auto& Info) {
                           return std::string(Info.param.Algorithm == acaNone   ? "None"
                                              : Info.param.Algorithm == acaZLIB ? "ZLIB"
                                                                                : "BZIP");
                         });

TEST_F(BlobStorageTest, AReadAtAPositionDecompressesOnlyTheBlocksItTouches) {
  File.Algorithm = acaZLIB;
  File.Mode = 1;
  open();
  const Bytes value = patterned(20 * 1048576, 5);
  insertDoc(*Cursor, 1, value);
  ASSERT_TRUE(gotoDoc(*Cursor, 1));
  TABSLocalBLOBStream* stream =
      Cursor->InternalCreateBlobStream(kDoc, bomRead, {.CanDoGetRecordBuffer = true});
  // A position 15 MiB into the 20 MiB value, off any block boundary by 17 bytes.
  const int64_t position = 15 * 1048576 + 17;
  stream->SetPosition(position);
  uint8_t bytes[100];
  stream->ReadBuffer(bytes, sizeof bytes);
  EXPECT_TRUE(std::equal(bytes, bytes + sizeof bytes, value.begin() + position));
  // Reading 100 bytes at that position decompresses a single block rather than every block before
  // it.
  EXPECT_EQ(stream->CompressedStream().DecompressedBlockCount(), 1);
  Cursor->InternalCloseBLOB(kDoc);
}

// --- Many changes ---------------------------------------------------------------------------------

TEST_F(BlobStorageTest, AfterManyRandomChangesEveryBlobPageIsReachedAndEveryValueReadsBack) {
  File.Algorithm = acaZLIB;
  File.Mode = 1;
  open();
  // RunRandomBlobChanges returns the seed and size of each row left, from which patterned rebuilds
  // the expected value.
  const TRandomRows rows = RunRandomBlobChanges(*Cursor, D, ZEV_BLOB_RANDOM_OPERATIONS);
  // After a failure inside the random run the table's state is unknown, so the checks below would
  // only add noise.
  if (HasFailure()) return;
  // Compared with the ascending scan of the file: every BLOB page in use must be reached from some
  // value, and no value may reach a page outside the file's BLOB pages.
  EXPECT_EQ(docsTable(*Session).BlobManager().CollectTablePages(Session->SessionID()),
            blobPagesInFile(*Session));
  Cursor->InternalFirst();
  size_t seen = 0;
  while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
    const int32_t id = idOf(*Cursor);
    // Every row in the table must be one the run says it left.
    ASSERT_EQ(rows.Seeds.count(id), 1u);
    EXPECT_EQ(readCurrent(*Cursor) == patterned(rows.Sizes.at(id), rows.Seeds.at(id)), true) << id;
    ++seen;
  }
  // Together with the check above, the table holds exactly the rows the run kept.
  EXPECT_EQ(seen, rows.Seeds.size());
  Cursor->EmptyTable();
  // Emptying the table must free every BLOB page in the file.
  EXPECT_TRUE(blobPagesInFile(*Session).empty());
}

}  // namespace
