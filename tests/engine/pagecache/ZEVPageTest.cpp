/*
 * Tests the page cache piece by piece against an in-memory page manager whose Reads, Writes, Frees
 * and StateReads fields record the file traffic. The checks run from the on-disk header layout and
 * stamp arithmetic, through a page's own buffer and per-session table states, to the sorted page
 * list with its LRU walk and growth steps. They end with the manager's pinning, eviction,
 * synchronisation and per-session change sets. Most tests put bytes into the fake file, go through
 * GetPage, PutPage, AddPage, RemovePage, ApplyChanges or CancelChanges, and compare the first data
 * byte and the recorded traffic. Errors are compared as the full text errorOf returns, which is
 * empty when nothing was raised.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/ZEVExcept.h"
#include "engine/pagecache/ZEVPage.h"
#include "tests/engine/base/EngineErrorOf.h"
#include "tests/engine/pagecache/MemoryPageManager.h"

namespace {

using namespace zev;
using namespace pagetest;

// --- Header, page types, stamps -------------------------------------------------------------

TEST(PageHeader, FieldsAtTheirOffsets) {
  // Every field gets a distinct value, so a swapped or misplaced field shows up as a wrong byte in
  // the comparison below.
  TABSDiskPageHeader header;
  header.State = 0x11223344;
  header.PageType = 0x5566;
  header.NextPageNo = -2;
  header.CRC32 = 0xA1B2C3D4;
  header.CRCType = 1;
  header.HashType = 2;
  header.Cipherype = 3;
  header.MACType = 4;
  header.ObjectID = 0x01020304;
  header.RecordID = {0x0A0B0C0D, 0x0E0F};
  // The 0xEE fill shows that Store writes all Size bytes, including the zero tail after RecordID,
  // and not only the fields that were set.
  TBytes bytes(TABSDiskPageHeader::Size, 0xEE);
  header.Store(bytes.data());

  // After the four leading bytes, integers go lowest byte first: State 0x11223344 lands as 44 33
  // 22 11 and NextPageNo -2 as FE FF FF FF. RecordID is its 4-byte PageNo followed by a 2-byte
  // part, which is why TABSPageItemID::Size is 6.
  const TBytes expected = {'A',  'B',  'S',  'P',  0x44, 0x33, 0x22, 0x11, 0x66, 0x55,
                           0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 1,    2,
                           3,    4,    0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
                           0x0F, 0x0E, 0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(TABSPageItemID::Size, 6u);

  // Loading and then storing again must give the same bytes, so Load has to read back every field
  // that Store wrote.
  TABSDiskPageHeader loaded;
  loaded.Load(bytes.data());
  TBytes again(TABSDiskPageHeader::Size);
  loaded.Store(again.data());
  EXPECT_EQ(again, expected);
}

TEST(PageHeader, PageTypeNamesAndChecks) {
  const std::vector<std::pair<uint16_t, std::string>> names = {
      {ptUnknown, "Unknown Page"},
      {ptEmpty, "Empty Page"},
      {ptEAM, "EAM Page"},
      {ptPFS, "PFS Page"},
      {ptFileSystemDirectory, "FileSystemDirectory Page"},
      {ptActiveSessionList, "ActiveSessionList Page"},
      {ptTableList, "TableList Page"},
      {ptTableLocks, "TableLocks Page"},
      {ptTableMetaData, "TableMetaData Page"},
      {ptTableMostUpdated, "TableMostUpdated Page"},
      {ptTableRecord, "TableRecord Page"},
      {ptTableBlob, "TableBlob Page"},
      {ptTableIndex, "TableIndex Page"}};
  for (const auto& [code, name] : names) EXPECT_EQ(PageTypeName(code), name) << code;
  // 13 has no entry in the table above, so PageTypeName raises and puts the code in brackets
  // instead of answering a name.
  EXPECT_EQ(errorOf([] { PageTypeName(13); }), "Unknown Page Type: (13) - Native error: 30382");

  // CheckPageType takes the found type first and the expected one second. A match raises nothing;
  // a mismatch raises the error number passed as the third argument.
  EXPECT_EQ(errorOf([] { CheckPageType(ptPFS, ptPFS, 30424); }), "");
  EXPECT_EQ(errorOf([] { CheckPageType(ptPFS, ptEAM, 30424); }),
            "Wrong page type. Found 'PFS Page', but expecting: 'EAM Page' - Native error: 30424");
}

TEST(PageHeader, NextPageStateWrapsBeforeTheReservedStamps) {
  // 0x7FFFFFFB steps to 0x7FFFFFFC, but 0x7FFFFFFC and 0x7FFFFFFD wrap to 0, as do
  // kInvalidPageState and -5; every other value simply counts up by one.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 1},          {0x3FFFFFFE, 0x3FFFFFFF}, {0x7FFFFFFB, 0x7FFFFFFC},
      {0x7FFFFFFC, 0}, {0x7FFFFFFD, 0},          {kInvalidPageState, 0},
      {-5, 0}};
  for (const auto& [state, next] : cases) EXPECT_EQ(NextPageState(state), next) << state;
}

// --- TABSPage --------------------------------------------------------------------------------

TEST(Page, NewBufferIsZeroedWithAnInitialisedHeader) {
  TMemoryPageManager manager;
  // A new page has no number and no buffer but counts as owning one, so AllocPageBuffer gives it a
  // buffer of its own.
  TABSPage page(&manager);
  EXPECT_EQ(page.PageNo(), -1);
  EXPECT_EQ(page.PageBuffer(), nullptr);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_TRUE(page.EncryptionEnabled());
  EXPECT_FALSE(page.Reloaded());

  // The allocated buffer is the default header followed by zeros. The header defaults give -1 for
  // the next page, the object and the record's page number.
  page.AllocPageBuffer();
  TBytes bytes(page.PageBuffer(), page.PageBuffer() + kPageSize);
  TBytes expected(kPageSize, 0);
  TABSDiskPageHeader().Store(expected.data());
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(page.GetNextPageNo(), -1);
  EXPECT_EQ(page.GetObjectID(), -1);
  EXPECT_EQ(page.LoadHeader().RecordID.PageNo, -1);
  // Data starts right after the kHeader header bytes, so the usable size is kPageSize - kHeader.
  EXPECT_EQ(page.PageData(), page.PageBuffer() + kHeader);
  EXPECT_EQ(page.PageDataSize(), kPageSize - kHeader);

  // Clearing zeroes the header as well, unlike allocation, which stores a default header.
  page.ClearPageBuffer();
  EXPECT_EQ(TBytes(page.PageBuffer(), page.PageBuffer() + kPageSize), TBytes(kPageSize, 0));
}

TEST(Page, EnlargePageBuffer) {
  TMemoryPageManager manager;
  TABSPage page(&manager);
  // Enlarging needs an existing buffer to copy from; with none, it raises before anything else is
  // checked.
  EXPECT_EQ(errorOf([&] { page.EnlargePageBuffer(2 * kPageSize); }),
            "Invalid page buffer. Buffer is Nil - Native error: 20038");

  page.AllocPageBuffer();
  page.PageData()[5] = 0x5A;
  // A size below kPageSize counts as an invalid modification and is refused.
  EXPECT_EQ(errorOf([&] { page.EnlargePageBuffer(kPageSize - 1); }),
            "Invalid page modification - Native error: 20039");
  // Growing keeps the old bytes and zero-fills the new ones: data byte 5 stays 0x5A, and the last
  // byte of the doubled buffer is 0.
  page.EnlargePageBuffer(2 * kPageSize);
  EXPECT_EQ(page.PageBufferSize(), 2u * kPageSize);
  EXPECT_EQ(page.PageData()[5], 0x5A);
  EXPECT_EQ(page.PageBuffer()[2 * kPageSize - 1], 0);

  // A borrowed buffer is copied, and the original stays as it was.
  TBytes borrowed(kPageSize, 0x33);
  TABSPage view(&manager);
  // SetPageBuffer borrows the caller's memory, so OwnBuffer turns false until EnlargePageBuffer
  // copies it into a buffer the page owns.
  view.SetPageBuffer(borrowed.data());
  EXPECT_FALSE(view.OwnBuffer());
  view.EnlargePageBuffer(kPageSize + 10);
  EXPECT_TRUE(view.OwnBuffer());
  EXPECT_NE(view.PageBuffer(), borrowed.data());
  EXPECT_EQ(view.PageBuffer()[kPageSize - 1], 0x33);
  EXPECT_EQ(view.PageBuffer()[kPageSize], 0);
  view.PageBuffer()[0] = 0;
  EXPECT_EQ(borrowed[0], 0x33);
}

TEST(Page, TableStatesPerSession) {
  TMemoryPageManager manager;
  TABSPage page(&manager);
  TABSTableVersion state;
  EXPECT_FALSE(page.GetTableState(kSystemSessionID, state));
  // Setting session 3's state grows the per-session array to hold index 3. GetTableState answers
  // false for any entry never set and for any session past the array's end.
  page.SetTableState(3, {12, 42, 1});
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, (TABSTableVersion{12, 42, 1}));
  // The entries the array grew by are unassigned; sessions beyond it have none.
  EXPECT_FALSE(page.GetTableState(kSystemSessionID, state));
  EXPECT_FALSE(page.GetTableState(1, state));
  EXPECT_FALSE(page.GetTableState(4, state));
  // The second value of the triple is what TableState reads back.
  page.SetTableState(kSystemSessionID, {12, 7, 0});
  EXPECT_TRUE(page.GetTableState(kSystemSessionID, state));
  EXPECT_EQ(state.TableState, 7);
}

// --- TABSSortedPageList ----------------------------------------------------------------------

struct TPagePool {
  // Builds Count pages on one shared test manager, with page i numbered i, so pool[n] is the page
  // numbered n. The pool owns the pages; the lists under test only point at them.
  explicit TPagePool(int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      Pages.push_back(std::make_unique<TABSPage>(&Manager));
      Pages.back()->SetPageNo(i);
    }
  }
  TABSPage* operator[](int32_t PageNo) { return Pages[static_cast<size_t>(PageNo)].get(); }
  TMemoryPageManager Manager;
  std::vector<std::unique_ptr<TABSPage>> Pages;
};

TEST(SortedPageList, FindsByBinarySearchAndKeepsPageNumberOrder) {
  TPagePool pool(40);
  TABSSortedPageList list;
  // The numbers are inserted out of order and with gaps, so Find must miss the numbers in between
  // and Item must still come out ascending.
  const std::vector<int32_t> inserted = {17, 3, 39, 0, 25, 8, 31, 12, 20, 5};
  for (int32_t pageNo : inserted) list.Insert(pool[pageNo]);
  ASSERT_EQ(list.Count(), 10);
  for (int32_t i = 1; i < list.Count(); ++i)
    EXPECT_LT(list.Item(i - 1)->PageNo(), list.Item(i)->PageNo());
  for (int32_t pageNo = 0; pageNo < 40; ++pageNo) {
    const bool present = std::find(inserted.begin(), inserted.end(), pageNo) != inserted.end();
    EXPECT_EQ(list.Find(pageNo), present ? pool[pageNo] : nullptr) << pageNo;
  }
  list.Delete(17);
  list.Delete(0);
  list.Delete(39);
  EXPECT_EQ(list.Find(17), nullptr);
  EXPECT_EQ(list.Find(0), nullptr);
  EXPECT_EQ(list.Find(25), pool[25]);
  EXPECT_EQ(list.Count(), 7);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.AllocItemCount(), 0);
  // Clear empties the list and releases its entries, but the pages stay owned by the pool and keep
  // their numbers.
  EXPECT_EQ(pool[25]->PageNo(), 25);  // pages are not freed
}

TEST(SortedPageList, MisuseErrors) {
  TPagePool pool(8);
  TABSSortedPageList list;
  // An empty list and a missing number raise different errors. The second reports the key and the
  // current count, which drops from 2 to 1 once 6 is deleted.
  EXPECT_EQ(errorOf([&] { list.Delete(1); }),
            "TSortedPageList.Delete - no elements in array! - Native error: 20165");
  EXPECT_EQ(errorOf([&] { list.UpdateLRU(pool[1]); }), "Page not found - Native error: 20167");
  list.Insert(pool[2]);
  list.Insert(pool[6]);
  EXPECT_EQ(errorOf([&] { list.Delete(4); }),
            "TSortedPageList.Delete - element not found, key = 4, itemCount = 2 - Native error: "
            "20166");
  list.Delete(6);
  EXPECT_EQ(errorOf([&] { list.Delete(4); }),
            "TSortedPageList.Delete - element not found, key = 4, itemCount = 1 - Native error: "
            "20166");
  EXPECT_EQ(list.Find(2), pool[2]);
  // Another object with a listed number is not the listed page.
  TABSPage other(&pool.Manager);
  other.SetPageNo(2);
  EXPECT_EQ(errorOf([&] { list.UpdateLRU(&other); }), "Page not found - Native error: 20167");
}

TEST(SortedPageList, WalksInStampOrderAndSurvivesDeletionDuringTheWalk) {
  TPagePool pool(10);
  TABSSortedPageList list;
  // FirstByLRU on an empty list gives null, which ends any walk at once.
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  for (int32_t pageNo : {5, 1, 9, 3, 7}) list.Insert(pool[pageNo]);
  list.UpdateLRU(pool[1]);
  list.UpdateLRU(pool[5]);
  // Stamp order now: 9, 3, 7, 1, 5.
  std::vector<int32_t> walked;
  // NextByLRU carries on from the list's own walk position, so deleting the page just visited (3)
  // does not break the walk; it goes on to 7.
  for (TABSPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) {
    walked.push_back(page->PageNo());
    if (page->PageNo() == 3) list.Delete(3);
  }
  EXPECT_EQ(walked, (std::vector<int32_t>{9, 3, 7, 1, 5}));
  EXPECT_EQ(list.Count(), 4);
  // Deleting 3 leaves the stamp order of the other pages as it was, with 9 still first.
  EXPECT_EQ(list.FirstByLRU(), pool[9]);
}

// A page stamped again during the walk comes again at its end; pages stamped or added after
// the walk ran out are what it finds next; a cleared list's pages chain anew in another list.
TEST(SortedPageList, StampsTakenDuringOrAfterTheWalkFollowTheStampOrder) {
  TPagePool pool(5);
  TABSSortedPageList list;
  for (int32_t pageNo : {1, 2, 3}) list.Insert(pool[pageNo]);
  // Null becomes -1 so that an ended walk shows up in the recorded sequence.
  auto number = [](TABSPage* Page) { return Page ? Page->PageNo() : -1; };
  std::vector<int32_t> walked = {number(list.FirstByLRU())};
  // After FirstByLRU gives 1, stamping 1 again moves it behind 3, leaving the order 2, 3, 1, so
  // the walk gives 2 next.
  list.UpdateLRU(pool[1]);  // the page just walked: after 3 now
  walked.push_back(number(list.NextByLRU()));
  // The order is now 2, 1, 3. Standing on 2, the walk gives 1, then 3, then runs out.
  list.UpdateLRU(pool[3]);  // the walk's next page: after 1 now
  walked.push_back(number(list.NextByLRU()));
  walked.push_back(number(list.NextByLRU()));
  walked.push_back(number(list.NextByLRU()));
  // Inserted after the walk ran out, page 4 is the next one the walk gives. Later, stamping 2
  // again makes 2 the next page after another end.
  list.Insert(pool[4]);
  walked.push_back(number(list.NextByLRU()));
  walked.push_back(number(list.NextByLRU()));
  list.UpdateLRU(pool[2]);
  walked.push_back(number(list.NextByLRU()));
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 1, 3, -1, 4, -1, 2}));

  // After Clear, the pages can join another list, whose order 1, 3 comes only from that list's own
  // inserts and stamps; the cleared list stays empty.
  list.Clear();
  TABSSortedPageList other;
  other.Insert(pool[3]);
  other.Insert(pool[1]);
  other.UpdateLRU(pool[3]);
  EXPECT_EQ(number(other.FirstByLRU()), 1);
  EXPECT_EQ(number(other.NextByLRU()), 3);
  EXPECT_EQ(number(other.NextByLRU()), -1);
  EXPECT_EQ(list.FirstByLRU(), nullptr);
}

// Removals and insertions near either end, in the middle, in runs (a scan evicting the lowest
// page numbers while reading higher ones) and at random, checked against an ordered set: the
// entries stay sorted, each is found, a number removed or never inserted is not (numbers that
// share a place of the direct map come and go), and the LRU walk visits each once.
TEST(SortedPageList, StaysSortedUnderInsertionsAndRemovalsAnywhere) {
  constexpr int32_t kPages = 3000;
  TPagePool pool(kPages);
  TABSSortedPageList list;
  std::set<int32_t> model;
  // The fixed seed 15 makes every run take the same 20000 steps, so a failure at a given step
  // repeats.
  std::mt19937 random(15);
  int32_t nextScanPage = 0;
  // check compares Item order and Find with the set and makes sure no number outside the set is
  // found. It also counts the LRU walk against the set's size.
  auto check = [&](int Step) {
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size())) << Step;
    int32_t i = 0;
    for (int32_t pageNo : model) {
      ASSERT_EQ(list.Item(i++), pool[pageNo]) << Step;
      ASSERT_EQ(list.Find(pageNo), pool[pageNo]) << Step;
    }
    for (int32_t pageNo = 0; pageNo < kPages; ++pageNo) {
      if (!model.count(pageNo)) {
        ASSERT_EQ(list.Find(pageNo), nullptr) << Step << " " << pageNo;
      }
    }
    size_t walked = 0;
    for (TABSPage* page = list.FirstByLRU(); page; page = list.NextByLRU()) ++walked;
    ASSERT_EQ(walked, model.size()) << Step;
  };
  for (int step = 0; step < 20000; ++step) {
    const int kind = static_cast<int>(random() % 4);
    // Scan steps are taken only below 1200 entries. Each adds the next number in turn, wrapping at
    // kPages, and once there are more than 1000 entries it removes the lowest.
    if (kind == 0 && model.size() < 1200) {  // a scan: the next page in, the lowest out
      const int32_t pageNo = nextScanPage++ % kPages;
      if (!model.count(pageNo)) {
        list.Insert(pool[pageNo]);
        model.insert(pageNo);
      }
      if (model.size() > 1000) {
        const int32_t lowest = *model.begin();
        list.Delete(lowest);
        model.erase(model.begin());
        ASSERT_EQ(list.Find(lowest), nullptr) << step;
      }
    } else if (kind == 1 || model.empty()) {
      const int32_t pageNo = static_cast<int32_t>(random() % kPages);
      if (!model.count(pageNo)) {
        list.Insert(pool[pageNo]);
        model.insert(pageNo);
      }
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(random() % model.size()));
      const int32_t pageNo = *it;
      ASSERT_EQ(list.Find(pageNo), pool[pageNo]) << step;
      list.Delete(pageNo);
      model.erase(it);
      ASSERT_EQ(list.Find(pageNo), nullptr) << step;
    }
    // The full check runs every 997 steps and once at the end. The clear at step 12000 makes the
    // rest of the run start from an emptied list.
    if (step % 997 == 0) check(step);
    if (step == 12000) {
      list.Clear();
      model.clear();
    }
  }
  check(20000);
}

TEST(SortedPageList, GrowsAndShrinksInDoublingSteps) {
  // 15001 pages are enough to pass the 15000-entry mark and trigger the growth to 25000.
  constexpr int32_t kPages = 15001;
  TPagePool pool(kPages);
  TABSSortedPageList list;
  // Count reached -> entries allocated: 1000 entries, then +2000, +4000, +8000, +10000 (cap).
  const std::vector<std::pair<int32_t, int32_t>> growth = {
      {1, 1000},    {1000, 1000},  {1001, 3000},   {3000, 3000},  {3001, 7000},
      {7000, 7000}, {7001, 15000}, {15000, 15000}, {15001, 25000}};
  int32_t next = 0;
  for (const auto& [count, allocated] : growth) {
    while (next < count) list.Insert(pool[next++]);
    // Allocation grows only on the insert that overflows it: 1000 entries hold counts 1 to 1000,
    // and the 1001st insert adds 2000 to make 3000. The step then doubles up to a cap of 10000:
    // 7001 adds 8000 to make 15000, and 15001 adds 10000 to make 25000.
    EXPECT_EQ(list.AllocItemCount(), allocated) << "count " << count;
  }
  EXPECT_EQ(list.AllocByStep(), 10000);

  // Shrinking reallocates to the exact count once more than deAllocBy (1000, 2000, 4000,
  // 8000, then 10000) entries would be unused.
  const std::vector<std::pair<int32_t, int32_t>> shrink = {
      {15000, 15000}, {13000, 15000}, {12999, 12999}, {8999, 12999},
      {8998, 8998},   {998, 8998},    {997, 997},     {1, 997}};
  // Deleting from the top: at 13000 there are 2000 unused entries and 15000 are kept, while 12999
  // leaves 2001 unused and shrinks to 12999. Likewise 8999 keeps 12999 with 4000 unused, 8998
  // shrinks, and 997 shrinks from 8998 with 8001 unused.
  for (const auto& [count, allocated] : shrink) {
    while (list.Count() > count) list.Delete(list.Item(list.Count() - 1)->PageNo());
    EXPECT_EQ(list.AllocItemCount(), allocated) << "count " << count;
  }
  // Shrinking keeps the entries that remain, so pages 0 to 996 are still found. The final delete
  // empties the list and frees its entries altogether.
  for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Find(i), pool[i]);
  list.Delete(0);
  EXPECT_EQ(list.AllocItemCount(), 0);
}

// --- TABSPageManager: capacity and eviction --------------------------------------------------

TEST(PageManager, CacheCapacityFromAvailableMemory) {
  // Capacity is the whole number of 65536-byte units in the memory given, capped at 1000. So 65535
  // bytes give 0, 10 units plus 65535 bytes give 10, and both 1001 units and 64 GiB give 1000.
  const std::vector<std::pair<uint64_t, int32_t>> cases = {{0, 0},
                                                           {65535, 0},
                                                           {65536, 1},
                                                           {65536ull * 10 + 65535, 10},
                                                           {65536ull * 1000, 1000},
                                                           {65536ull * 1001, 1000},
                                                           {64ull << 30, 1000}};
  for (const auto& [memory, capacity] : cases)
    EXPECT_EQ(TABSPageManager::CacheCapacityFor(memory), capacity) << memory;
  // The default depends on the machine's memory, so only its range is checked.
  const int32_t defaultCapacity = DefaultCacheCapacity();
  EXPECT_GE(defaultCapacity, 0);
  EXPECT_LE(defaultCapacity, kMaxCacheCapacity);
}

TEST(PageManager, FullCacheEvictsThePageReleasedFirst) {
  // With capacity 1000, 1001 pages are read and released in turn, so the 1001st read evicts page
  // 2, the first one released.
  TMemoryPageManager manager(1000);
  for (int32_t pageNo = 2; pageNo < 1003; ++pageNo) manager.PutInFile(pageNo, ptTableRecord, 1);
  for (int32_t pageNo = 2; pageNo < 1003; ++pageNo) manager.PutPage(manager.GetPage(0, pageNo));
  EXPECT_EQ(manager.SharedPages().Count(), 1000);
  EXPECT_EQ(manager.SharedPages().Find(2), nullptr);
  EXPECT_NE(manager.SharedPages().Find(3), nullptr);
  EXPECT_NE(manager.SharedPages().Find(1002), nullptr);
  manager.Reads.clear();
  // Getting 3 again takes it from the cache and stamps it afresh, so when 2 is read back in, 4 is
  // the least recently released page.
  manager.PutPage(manager.GetPage(0, 3));  // cached: no read
  manager.PutPage(manager.GetPage(0, 2));  // evicted: read again, and now 4 goes
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{2}));
  EXPECT_EQ(manager.SharedPages().Find(4), nullptr);
  EXPECT_NE(manager.SharedPages().Find(3), nullptr);
}

TEST(PageManager, EvictionFollowsReleaseOrderAndSkipsPinnedPages) {
  TMemoryPageManager manager(2);
  for (int32_t pageNo = 11; pageNo < 15; ++pageNo) manager.PutInFile(pageNo, ptTableRecord, 1);
  const TABSSortedPageList& shared = manager.SharedPages();
  TABSPage* p11 = manager.GetPage(0, 11);
  TABSPage* p12 = manager.GetPage(0, 12);
  // Eviction follows release order, so reading 13 into the full cache of 2 evicts 12 rather than
  // 11.
  manager.PutPage(p12);  // released first, although read last
  manager.PutPage(p11);
  manager.PutPage(manager.GetPage(0, 13));
  EXPECT_EQ(shared.Count(), 2);
  EXPECT_EQ(shared.Find(12), nullptr);
  EXPECT_NE(shared.Find(11), nullptr);

  TABSPinnedPage held(manager.GetPage(0, 11));  // the least recently released, but pinned
  // Reading 14 must evict a page: 11 is skipped because it is pinned, 13 goes, and the held object
  // stays in place.
  manager.PutPage(manager.GetPage(0, 14));
  EXPECT_EQ(shared.Count(), 2);
  EXPECT_EQ(shared.Find(13), nullptr);
  EXPECT_EQ(shared.Find(11), held.Get());
  EXPECT_NE(shared.Find(14), nullptr);
}

// --- Getting pages --------------------------------------------------------------------------

TEST(PageManager, GetPageReadsOncePinsAndReleases) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x41);
  // The first get reads the file once and pins the page for session 3. Reloaded marks the page as
  // freshly read while it is pinned.
  TABSPage* page = manager.GetPage(3, 5, ptTableRecord);
  EXPECT_EQ(page->PageNo(), 5);
  EXPECT_EQ(page->UseCount(), 1);
  EXPECT_EQ(page->SessionID(), 3);
  EXPECT_TRUE(page->Reloaded());
  EXPECT_FALSE(page->IsDirty());
  EXPECT_EQ(page->PageData()[0], 0x41);
  EXPECT_EQ(page->ParentList(), &manager.SharedPages());
  // The same object comes back with no read, so two releases are now needed.
  EXPECT_EQ(manager.GetPage(3, 5), page);  // a second pin of the same session
  EXPECT_EQ(page->UseCount(), 2);
  manager.PutPage(page);
  EXPECT_TRUE(page->Reloaded());
  // Only the last release clears Reloaded. After that, session 4 pins the same cached object
  // without a read, so Reads holds 5 only once.
  manager.PutPage(page);
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_FALSE(page->Reloaded());
  EXPECT_EQ(manager.GetPage(4, 5), page);
  manager.PutPage(page);
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{5}));
}

TEST(PageManager, PageTypeChecks) {
  struct TCase {
    uint16_t Expected;
    bool IgnoreCRCErrors;
    std::string Error;
  };
  // kAnyPageType skips the type check and IgnoreCRCErrors lets a mismatch pass. Only the last case
  // raises, naming the expected 12 and the found 10.
  const std::vector<TCase> cases = {
      {ptTableRecord, false, ""},
      {kAnyPageType, false, ""},
      {ptTableIndex, true, ""},
      {ptTableIndex, false,
       "Invalid page type. Possible data corruption. Expecting type 12, but found 10 - "
       "Native error: 20153"}};
  for (const TCase& c : cases) {
    TMemoryPageManager manager;
    manager.PutInFile(5, ptTableRecord, 1);
    manager.SetIgnoreCRCErrors(c.IgnoreCRCErrors);
    // Even when GetPage raises, the page read stays in the shared list with a use count of 0, so
    // the error leaves no pin behind.
    EXPECT_EQ(errorOf([&] { manager.PutPage(manager.GetPage(0, 5, c.Expected)); }), c.Error)
        << c.Expected;
    // Either way the page is cached as read and not pinned.
    ASSERT_NE(manager.SharedPages().Find(5), nullptr);
    EXPECT_EQ(manager.SharedPages().Find(5)->UseCount(), 0);
  }
}

TEST(PageManager, FailedReadRaisesAndIsTriedAgain) {
  TMemoryPageManager manager;
  manager.PutInFile(9, ptTableRecord, 0x17);
  // Pages in Unreadable make the test manager's read fail, and the failure leaves the shared list
  // empty. Once the set is cleared, the next request reads 9 afresh, so Reads shows two reads.
  manager.Unreadable.insert(9);
  EXPECT_EQ(errorOf([&] { manager.GetPage(0, 9, ptTableRecord); }),
            "Error reading database file page. Page No: 9, type 10 - Native error: 20299");
  EXPECT_EQ(manager.SharedPages().Count(), 0);
  manager.Unreadable.clear();
  EXPECT_EQ(dataSeenBy(manager, 0, 9), 0x17);
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{9, 9}));
}

// A read that raises after filling the buffer (a checksum failure: the bytes are what the
// failed check left, a torn page decrypted) keeps no page: every later request reads and
// raises again, and the page is given as stored once it reads well. The failure met on the
// first read, or on the read again of a cached page whose stored State moved (multi-user).
TEST(PageManager, PageWhoseCheckFailedIsNotKept) {
  // The test runs once with the page never cached, and once with a copy cached at stamp 7 that the
  // multi-user check finds stale against stamp 8.
  for (const bool cached : {false, true}) {
    TMemoryPageManager manager;
    manager.SetMultiUser(true);
    manager.PutInFile(9, ptTableRecord, 0x17, 7);
    if (cached) {
      EXPECT_EQ(dataSeenBy(manager, 0, 9), 0x17);
    }
    manager.PutInFile(9, ptTableRecord, 0x18, 8);  // written again by another process
    manager.FailingCheck.insert(9);
    // Two rounds show that a failed check leaves nothing behind for a later request to take.
    for (int request = 0; request < 2; ++request) {
      EXPECT_EQ(errorOf([&] { manager.PutPage(manager.GetPage(0, 9, ptTableRecord)); }),
                "Decrypt page error. Check CRC failed. PageNo: 9 - Native error: 30446")
          << cached << " " << request;
      EXPECT_EQ(manager.SharedPages().Find(9), nullptr);
    }
    manager.FailingCheck.clear();
    EXPECT_EQ(dataSeenBy(manager, 0, 9), 0x18);
  }
}

TEST(PageManager, PageFromAnotherSessionIsRefusedUntilReleased) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 1);
  TABSPinnedPage owner(manager.GetPage(0, 5));
  // The refusal happens with or without synchronising, and it leaves the owner's session and its
  // single pin untouched.
  for (bool synchronize : {true, false}) {
    EXPECT_EQ(errorOf([&] { manager.GetPage(1, 5, kAnyPageType, synchronize); }),
              "Page is used by other session - Native error: 20090");
  }
  EXPECT_EQ(owner->SessionID(), 0);
  EXPECT_EQ(owner->UseCount(), 1);
  owner.Release();
  TABSPage* page = manager.GetPage(1, 5);
  EXPECT_EQ(page->SessionID(), 1);
  manager.PutPage(page);
}

TEST(PageManager, InvalidSessionNumbers) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 1);
  const std::string error = "Invalid Session ID - Native error: 20186";
  // Each entry point refuses the negative numbers before any file access, while kSystemSessionID
  // is accepted.
  for (int32_t session : {-1, -3}) {
    EXPECT_EQ(errorOf([&] { manager.GetPage(session, 5); }), error);
    EXPECT_EQ(errorOf([&] { manager.AddPage(session, ptTableRecord); }), error);
    EXPECT_EQ(errorOf([&] { manager.RemovePage(session, 5); }), error);
    EXPECT_EQ(errorOf([&] { manager.ApplyChanges(session); }), error);
    EXPECT_EQ(errorOf([&] { manager.CancelChanges(session); }), error);
  }
  EXPECT_TRUE(manager.Reads.empty());
  EXPECT_EQ(dataSeenBy(manager, kSystemSessionID, 5), 1);
}

TEST(PageManager, EachSessionSeesItsOwnChanges) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  // The change moves the page out of the shared list into session 0's dirty list, so session 1
  // must read the file for its own clean copy.
  changePage(manager, 0, 5, 0xA0);
  EXPECT_EQ(manager.SharedPages().Find(5), nullptr);
  EXPECT_NE(manager.SessionDirtyPages(0)->Find(5), nullptr);
  EXPECT_EQ(dataSeenBy(manager, 1, 5), 0x10);  // read from the file for session 1
  changePage(manager, 2, 5, 0xB0);
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0xA0);
  EXPECT_EQ(dataSeenBy(manager, 2, 5), 0xB0);
  EXPECT_EQ(dataSeenBy(manager, 1, 5), 0x10);
  EXPECT_EQ(manager.FileData(5), 0x10);

  // Applying writes 0xA0 to the file and puts the written page in the shared list in place of
  // session 1's older copy. Session 2 keeps its own change until it cancels, and then sees the
  // applied data.
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.FileData(5), 0xA0);
  // Session 1's copy, read before the write, gave way to the written page.
  manager.Reads.clear();
  EXPECT_EQ(dataSeenBy(manager, 1, 5), 0xA0);
  EXPECT_TRUE(manager.Reads.empty());
  EXPECT_EQ(dataSeenBy(manager, 2, 5), 0xB0);
  manager.CancelChanges(2);
  EXPECT_EQ(dataSeenBy(manager, 2, 5), 0xA0);
}

TEST(PageManager, ApplyLeavesACopyPinnedByAnotherSessionToItsHolder) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  changePage(manager, 0, 5, 0xA0);
  // Session 1 pins a clean copy before session 0 applies. Its pinned bytes stay 0x10, and only a
  // get after the release sees 0xA0.
  TABSPinnedPage reader(manager.GetPage(1, 5));
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.FileData(5), 0xA0);
  EXPECT_EQ(reader->PageData()[0], 0x10);  // the holder's copy does not change under it
  reader.Release();
  EXPECT_EQ(dataSeenBy(manager, 1, 5), 0xA0);
}

TEST(PageManager, SynchronizeRereadsOnlyPagesChangedInTheFile) {
  TMemoryPageManager manager;
  manager.SetMultiUser(true);
  manager.PutInFile(5, ptTableRecord, 0x10, 100);
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x10);
  // Same stamp in the file: one 4-byte state read, no page read.
  manager.File[5][kHeader] = 0x20;
  manager.Reads.clear();
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x10);
  EXPECT_EQ(manager.StateReads, 1);
  EXPECT_TRUE(manager.Reads.empty());
  // A new stamp: the page is read again.
  manager.PutInFile(5, ptTableRecord, 0x30, 101);
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x30);
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{5}));
  // No look at the file when not allowed or when the page is known to be current.
  manager.PutInFile(5, ptTableRecord, 0x40, 102);
  // Passing false as the synchronise flag skips the look, and UpToDate makes the next get skip it
  // too. StateReads therefore stays at 2 from the two earlier looks, and 0x30 is still given
  // although the file holds 0x40.
  manager.PutPage(manager.GetPage(0, 5, kAnyPageType, false));
  manager.UpToDate = true;
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x30);
  EXPECT_EQ(manager.StateReads, 2);
  // A freed page's stamp is taken over without a read.
  manager.UpToDate = false;
  // A kInvalidPageState stamp in the file is copied onto the cached page without reading it, so
  // the data stays 0x30 and Reads still holds only the earlier read of 5.
  manager.PutInFile(5, ptTableRecord, 0x50, kInvalidPageState);
  TABSPinnedPage page(manager.GetPage(0, 5));
  EXPECT_EQ(page->PageData()[0], 0x30);
  EXPECT_EQ(page->GetPageState(), kInvalidPageState);
  EXPECT_EQ(manager.Reads, (std::vector<int32_t>{5}));
}

TEST(PageManager, SingleUserPagesAreNotSynchronized) {
  TMemoryPageManager manager;
  // Without multi-user mode a new stamp in the file goes unnoticed: the cached 0x10 stays and no
  // state is read.
  manager.PutInFile(5, ptTableRecord, 0x10, 100);
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x10);
  manager.PutInFile(5, ptTableRecord, 0x30, 101);
  EXPECT_EQ(dataSeenBy(manager, 0, 5), 0x10);
  EXPECT_EQ(manager.StateReads, 0);
}

// --- Adding, applying, cancelling -----------------------------------------------------------

TEST(PageManager, AddPageGivesAPinnedDirtyPageOfTheSession) {
  TMemoryPageManager manager;
  // The test manager hands out 2 first. The new page is pinned once, dirty, owned by session 4 and
  // listed in its dirty list, with a starting stamp between 0 and kMaxInitialPageState.
  TABSPage* page = manager.AddPage(4, ptTableIndex);
  EXPECT_EQ(page->PageNo(), 2);
  EXPECT_EQ(page->UseCount(), 1);
  EXPECT_TRUE(page->IsDirty());
  EXPECT_FALSE(page->Reloaded());
  EXPECT_EQ(page->SessionID(), 4);
  EXPECT_EQ(page->GetPageType(), ptTableIndex);
  EXPECT_GE(page->GetPageState(), 0);
  EXPECT_LE(page->GetPageState(), kMaxInitialPageState);
  EXPECT_EQ(page->GetObjectID(), -1);
  EXPECT_EQ(page->ParentList(), manager.SessionDirtyPages(4));
  EXPECT_EQ(manager.GetPage(4, 2), page);  // its own change, no read
  EXPECT_TRUE(manager.Reads.empty());
  // Two releases are needed: one for the get above and one for AddPage's own pin.
  manager.PutPage(page);
  manager.PutPage(page);
  EXPECT_TRUE(manager.HasChanges(4));
  // Another session does not see it: it reads the file, where the page does not exist yet.
  EXPECT_NE(errorOf([&] { manager.GetPage(5, 2); }), "");

  // Applying writes the page with its stamp advanced by one and the page type in the low 16 bits
  // of the int32 at PageTypeOffset, after which no changes remain.
  const int32_t state = page->GetPageState();
  manager.ApplyChanges(4);
  EXPECT_EQ(manager.Writes, (std::vector<int32_t>{2}));
  EXPECT_EQ(manager.FileState(2), state + 1);
  EXPECT_EQ(int32At(manager.File[2], TABSDiskPageHeader::PageTypeOffset) & 0xFFFF, ptTableIndex);
  EXPECT_FALSE(manager.HasChanges(4));
}

TEST(PageManager, AddPageWithoutAPageNumber) {
  TMemoryPageManager manager;
  // GiveNoNumber makes the test manager hand out no page number, so AddPage raises and records
  // nothing for session 0.
  manager.GiveNoNumber = true;
  EXPECT_EQ(errorOf([&] { manager.AddPage(0, ptTableRecord); }),
            "Invalid page number - Native error: 20064");
  EXPECT_FALSE(manager.HasChanges(0));
}

TEST(PageManager, AddedPageReplacesAStaleCachedCopyOfItsNumber) {
  TMemoryPageManager manager;
  manager.PutInFile(2, ptTableRecord, 0x10);
  EXPECT_EQ(dataSeenBy(manager, 1, 2), 0x10);  // cached, then the number is freed elsewhere
  // AddPage gets number 2, drops session 1's cached copy from the shared list, and starts the new
  // page's data zeroed instead of holding 0x10.
  TABSPinnedPage added(manager.AddPage(0, ptTableBlob));
  EXPECT_EQ(added->PageNo(), 2);
  EXPECT_EQ(manager.SharedPages().Find(2), nullptr);
  EXPECT_EQ(added->PageData()[0], 0);
}

TEST(PageManager, CancelledAddedPageIsHandedOutAgain) {
  TMemoryPageManager manager;
  manager.PutInFile(7, ptTableRecord, 0x10);
  manager.PutPage(manager.AddPage(0, ptTableRecord));
  changePage(manager, 0, 7, 0x99);
  manager.RemovePage(0, 7);
  // Cancel undoes all of session 0's changes: the added page 2 is freed, the change to 7 and its
  // removal are dropped, 7 reads as stored, and 2 is handed out again.
  manager.CancelChanges(0);
  EXPECT_EQ(manager.Frees, (std::vector<int32_t>{2}));  // the added page; the removal is forgotten
  EXPECT_FALSE(manager.HasChanges(0));
  EXPECT_TRUE(manager.Writes.empty());
  EXPECT_EQ(dataSeenBy(manager, 0, 7), 0x10);
  TABSPinnedPage again(manager.AddPage(0, ptTableRecord));
  EXPECT_EQ(again->PageNo(), 2);
}

TEST(PageManager, ApplyWritesChangedPagesInPageNumberOrder) {
  TMemoryPageManager manager;
  for (int32_t pageNo : {3, 6, 9}) manager.PutInFile(pageNo, ptTableRecord, 1);
  // Changes made in the order 9, 3, 6 are written as 3, 6, 9, and each written page ends up clean
  // in the shared list.
  for (int32_t pageNo : {9, 3, 6}) changePage(manager, 0, pageNo, 0x70);
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.Writes, (std::vector<int32_t>{3, 6, 9}));
  for (int32_t pageNo : {3, 6, 9}) {
    EXPECT_EQ(manager.FileData(pageNo), 0x70);
    const TABSPage* cached = manager.SharedPages().Find(pageNo);
    ASSERT_NE(cached, nullptr);
    EXPECT_FALSE(cached->IsDirty());
  }
  EXPECT_EQ(manager.SessionDirtyPages(0)->Count(), 0);
}

TEST(PageManager, ApplyBeyondTheCapacityFreesTheWrittenPages) {
  // With capacity 1, only the first written page stays cached. Page 6 has to be read back, which
  // shows the write reached the file.
  TMemoryPageManager manager(1);
  for (int32_t pageNo : {3, 6}) manager.PutInFile(pageNo, ptTableRecord, 1);
  for (int32_t pageNo : {3, 6}) changePage(manager, 0, pageNo, 0x70);
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.SharedPages().Count(), 1);
  EXPECT_NE(manager.SharedPages().Find(3), nullptr);
  EXPECT_EQ(dataSeenBy(manager, 0, 6), 0x70);
}

TEST(PageManager, ApplyWithAPinnedPageWritesNothing) {
  struct TCase {
    const char* Name;
    bool PinAddedPage;
  };
  for (const TCase& c : {TCase{"pinned from the cache", false}, TCase{"pinned added", true}}) {
    TMemoryPageManager manager;
    manager.PutInFile(3, ptTableRecord, 0x10);
    manager.PutInFile(8, ptTableRecord, 0x10);
    changePage(manager, 0, 3, 0x55);
    manager.RemovePage(0, 8);
    // Either kind of pinned page in the change set makes ApplyChanges refuse before any write or
    // free, leaving the file exactly as it was.
    TABSPinnedPage pinned(c.PinAddedPage ? manager.AddPage(0, ptTableRecord)
                                         : manager.GetPage(0, 8));
    const auto fileBefore = manager.File;
    EXPECT_EQ(errorOf([&] { manager.ApplyChanges(0); }),
              "Some session pages not released - Native error: 20152")
        << c.Name;
    EXPECT_EQ(manager.File, fileBefore);
    EXPECT_TRUE(manager.Writes.empty());
    EXPECT_TRUE(manager.Frees.empty());
    EXPECT_EQ(dataSeenBy(manager, 0, 3), 0x55);
    // Released, the same change set applies in full.
    pinned.Release();
    manager.ApplyChanges(0);
    EXPECT_EQ(manager.FileData(3), 0x55);
    EXPECT_EQ(manager.Frees, (std::vector<int32_t>{8}));
  }
}

TEST(PageManager, EmptyChangeSetWritesNothing) {
  TMemoryPageManager manager;
  manager.PutInFile(3, ptTableRecord, 0x10);
  // Applying or cancelling a session with no changes writes and frees nothing, whether the session
  // never touched a page or only read one.
  manager.ApplyChanges(0);                     // never used
  EXPECT_EQ(dataSeenBy(manager, 0, 3), 0x10);  // used, nothing changed
  EXPECT_FALSE(manager.HasChanges(0));
  const auto fileBefore = manager.File;
  manager.ApplyChanges(0);
  manager.CancelChanges(0);
  EXPECT_EQ(manager.File, fileBefore);
  EXPECT_TRUE(manager.Writes.empty());
  EXPECT_TRUE(manager.Frees.empty());
}

TEST(PageManager, RemovePageFreesItWhenApplied) {
  TMemoryPageManager manager(10);
  for (int32_t pageNo : {3, 4}) manager.PutInFile(pageNo, ptTableRecord, 0x10);
  // The removal of 3 overrides its pending change, so applying frees 3 and 4, in that order, and
  // writes neither.
  changePage(manager, 0, 3, 0x20);             // a change that the removal drops
  EXPECT_EQ(dataSeenBy(manager, 1, 4), 0x10);  // a clean copy in the cache
  manager.RemovePage(0, 3);
  manager.RemovePage(0, 4);
  // Removing 3 twice still frees it only once.
  manager.RemovePage(0, 3);  // recorded once
  EXPECT_TRUE(manager.HasChanges(0));
  EXPECT_EQ(dataSeenBy(manager, 0, 3), 0x20);  // still there until applied
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.Frees, (std::vector<int32_t>{3, 4}));
  EXPECT_TRUE(manager.Writes.empty());
  EXPECT_EQ(manager.SharedPages().Count(), 0);
  EXPECT_EQ(manager.SessionDirtyPages(0)->Count(), 0);
  // A freed page's stamp in the file becomes kInvalidPageState, and a second apply frees nothing
  // more.
  EXPECT_EQ(manager.FileState(3), kInvalidPageState);
  manager.ApplyChanges(0);
  EXPECT_EQ(manager.Frees.size(), 2u);
}

TEST(PageManager, ApplyStopsAtAPageThatIsNoLongerDirty) {
  TMemoryPageManager manager;
  TABSPage* first = manager.AddPage(0, ptTableRecord);
  TABSPage* second = manager.AddPage(0, ptTableRecord);
  manager.PutPage(first);
  second->SetIsDirty(false);
  manager.PutPage(second);
  // Apply goes in page-number order: page 2 is written and moved to the shared list, then the page
  // marked clean stops it with an error. That page stays in session 0's dirty list, where
  // CancelChanges raises on it too.
  EXPECT_EQ(errorOf([&] { manager.ApplyChanges(0); }), "Invalid page - Native error: 20085");
  EXPECT_EQ(manager.Writes, (std::vector<int32_t>{2}));
  EXPECT_NE(manager.SharedPages().Find(2), nullptr);
  EXPECT_EQ(manager.SessionDirtyPages(0)->Count(), 1);
  EXPECT_EQ(errorOf([&] { manager.CancelChanges(0); }), "Invalid index page - Native error: 20087");
}

TEST(PageManager, CancelRefusesAPinnedPage) {
  TMemoryPageManager manager;
  // A pinned added page blocks CancelChanges entirely; once the page is released, cancelling frees
  // it.
  TABSPinnedPage page(manager.AddPage(0, ptTableRecord));
  EXPECT_EQ(errorOf([&] { manager.CancelChanges(0); }),
            "Cannot remove used page - Native error: 20088");
  EXPECT_TRUE(manager.Frees.empty());
  page.Release();
  manager.CancelChanges(0);
  EXPECT_EQ(manager.Frees, (std::vector<int32_t>{2}));
}

TEST(PageManager, FreeAllPagesRefusesUncommittedPages) {
  TMemoryPageManager manager;
  manager.PutInFile(3, ptTableRecord, 0x10);
  manager.PutInFile(4, ptTableRecord, 0x10);
  changePage(manager, 2, 3, 0x20);
  EXPECT_EQ(dataSeenBy(manager, 1, 4), 0x10);
  // FreeAllPages raises while any session holds unapplied changes, and the refusal leaves session
  // 2's change readable. After the apply, it empties the shared list and drops session 2's dirty
  // list, which then reads as null.
  EXPECT_EQ(errorOf([&] { manager.FreeAllPages(); }),
            "Cannot free non-commited pages - Native error: 20097");
  EXPECT_EQ(dataSeenBy(manager, 2, 3), 0x20);
  manager.ApplyChanges(2);
  manager.FreeAllPages();
  EXPECT_EQ(manager.SharedPages().Count(), 0);
  EXPECT_EQ(manager.SessionDirtyPages(2), nullptr);
}

// --- Views and guards -----------------------------------------------------------------------

TEST(PageController, ForwardsToThePageAndTheGuardGivesThePinBack) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  TABSPinnedPage pinned(manager.GetPage(0, 5));
  TABSPage* page = pinned.Get();
  // The controller forwards each call to the page it wraps, so marking the page dirty or enlarging
  // it through the controller changes the page itself.
  TABSPageController view(page);
  EXPECT_EQ(view.PageNo(), 5);
  EXPECT_EQ(view.PageSize(), kPageSize);
  EXPECT_EQ(view.PageData(), page->PageData());
  EXPECT_EQ(view.PageDataSize(), kPageSize - kHeader);
  EXPECT_EQ(view.PageManager(), &manager);
  EXPECT_EQ(view.UseCount(), 1);
  view.SetIsDirty(true);
  EXPECT_TRUE(page->IsDirty());
  view.EnlargePageBuffer(kPageSize * 2);
  EXPECT_EQ(page->PageBufferSize(), kPageSize * 2u);

  // Moving a guard hands over its single pin and leaves the source empty. Only the destruction of
  // the last guard releases the pin.
  TABSPinnedPage moved(std::move(pinned));
  EXPECT_FALSE(pinned);
  EXPECT_EQ(page->UseCount(), 1);
  { TABSPinnedPage last(std::move(moved)); }
  // Released dirty: now a change of session 0, and written back as PageSize bytes.
  EXPECT_EQ(page->UseCount(), 0);
  EXPECT_EQ(manager.SessionDirtyPages(0)->Find(5), page);
  manager.ApplyChanges(0);
  // The page was enlarged to twice kPageSize through the view, yet it is written back as kPageSize
  // bytes.
  EXPECT_EQ(manager.File[5].size(), kPageSize);
}

TEST(PageManager, PinnedPagesCheck) {
  TMemoryPageManager manager;
  manager.PutInFile(5, ptTableRecord, 0x10);
  // The check works per session: session 0 holds nothing and passes, while session 1 holds page 5
  // and raises.
  TABSPinnedPage page(manager.GetPage(1, 5));
  EXPECT_EQ(errorOf([&] { manager.CheckSessionPagesReleased(0); }), "");
  EXPECT_EQ(errorOf([&] { manager.CheckSessionPagesReleased(1); }),
            "Some session pages not released - Native error: 20152");
}

}  // namespace
